// Test support: a stand-in for the maker's account service on loopback, written from what the client
// sends and relies on (the real service cannot be reached from the test machines). It answers the
// seven sign-in calls with {code,msg,data} envelopes, the user detail, the gateway's account record,
// the credit summary, the catalog and the public price list, from a small table of accounts, and the
// model gateway below /api/v1/model-gateway/v1/ (a known token, then scripted answers); each
// answer may be scripted instead (any status, body and header, for the next n requests, or pieces
// streamed with pauses between them, as a chat completion's server-sent events come). Unscripted,
// the gateway answers with real media: a PNG of the asked size that ffmpeg draws (or the address
// set by pictureAt), speech that espeak-ng says (a sine by ffmpeg where it is missing), a fixed
// timed transcript, and a video task that is completed at the first poll and downloads as an mp4
// ffmpeg makes. It records every request: method, target, header fields in order and the key order
// of a JSON body.
//   home::testing::FakeHome fake;
//   fake.account("13812345678", "pw");
//   fake.script("POST", "/api/v1/auth/login/password", {.Status = 200, .Body = "<html>"});
//   home::Config cfg{.HomeBase = fake.origin(), .CloudBase = fake.origin(), .OEM = "drell", .Dir = dir};
#pragma once

#include <strings.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/encode.h"
#include "base/files.h"
#include "base/process.h"
#include "base/random.h"
#include "jsval/value.h"

namespace fw::httpserve {
class Exchange;
class Server;
}  // namespace fw::httpserve

namespace fw::home::testing {

// A scripted answer.
struct Canned {
  int Status = 200;
  std::string Body;
  std::string Type = "application/json";
  std::vector<std::pair<std::string, std::string>> Headers;  // Retry-After, Location, ...
  int Times = 1;                                             // how many requests it answers; -1: all
  std::string File;  // when set, the body is this file's content, streamed from disk (Body unused)
  // When set, the answer is streamed: each piece goes out on its own, `Gap` after the one before it,
  // and the connection closes after the last (Body and File unused). A chat stream's events.
  std::vector<std::string> Pieces;
  std::chrono::milliseconds Gap{0};
};

// The server-sent event of one data frame.
inline std::string SSE(std::string_view data) { return "data: " + std::string(data) + "\n\n"; }

// The model gateway's place below the base address.
inline constexpr std::string_view kGatewayPrefix = "/api/v1/model-gateway/v1/";

// One request as the stand-in received it.
struct Received {
  std::string Method, Path, Query;
  std::string RawPath;                                       // as sent, escapes kept
  std::vector<std::pair<std::string, std::string>> Headers;  // in the order sent
  std::string Body;
  std::vector<std::string> Keys;  // a JSON object body's keys, in the order sent
  // The first header of the name (case as sent is ignored), "" when absent.
  std::string header(std::string_view name) const {
    for (const auto& [k, v] : Headers)
      if (k.size() == name.size() && strncasecmp(k.data(), name.data(), k.size()) == 0) return v;
    return "";
  }
  std::string field(std::string_view key) const {
    auto v = jsval::Parse(Body);
    return v ? v->Get(key).Str() : "";
  }
};

class FakeHome {
 public:
  // The verification code every SMS "sends".
  static constexpr const char* kCode = "123456";

  FakeHome();
  ~FakeHome();
  FakeHome(const FakeHome&) = delete;
  FakeHome& operator=(const FakeHome&) = delete;

  std::string origin() const;

  // Adds an account; gives the token a sign-in of it receives.
  std::string account(const std::string& phone, const std::string& password) {
    std::lock_guard<std::mutex> l(mu_);
    users_[phone] = password;
    return tokenLocked(phone);
  }
  // Makes the service forget a token: its next use answers 401.
  void revoke(const std::string& token) {
    std::lock_guard<std::mutex> l(mu_);
    tokens_.erase(token);
  }
  // Makes the service forget every token of `phone`, as when its sign-ins expire.
  void revokeAll(const std::string& phone) {
    std::lock_guard<std::mutex> l(mu_);
    std::erase_if(tokens_, [&](const auto& t) { return t.second == phone; });
  }
  // A token the service knows for `phone` without a sign-in (a sibling program's).
  std::string tokenFor(const std::string& phone) {
    std::lock_guard<std::mutex> l(mu_);
    std::string t = "tok-" + phone + "-" + std::to_string(++serial_);
    tokens_[t] = phone;
    return t;
  }
  // Puts `c` before the stand-in's own answer to `method` `path` (without the query).
  void script(const std::string& method, const std::string& path, Canned c) {
    std::lock_guard<std::mutex> l(mu_);
    scripts_[method + " " + path].push_back(std::move(c));
  }
  // The catalog's answer body and the price list's.
  void catalog(std::string body) {
    std::lock_guard<std::mutex> l(mu_);
    catalog_ = std::move(body);
  }
  void pricing(std::string body) {
    std::lock_guard<std::mutex> l(mu_);
    pricing_ = std::move(body);
  }
  void credits(std::string body) {
    std::lock_guard<std::mutex> l(mu_);
    credits_ = std::move(body);
  }

  // Pictures are answered by this address instead of inline Base64.
  void pictureAt(std::string url) {
    std::lock_guard<std::mutex> l(mu_);
    pictureURL_ = std::move(url);
  }
  // The id of the video tasks the gateway starts.
  void videoID(std::string id) {
    std::lock_guard<std::mutex> l(mu_);
    videoID_ = std::move(id);
  }
  // Whether speech is spoken by espeak-ng (else it is a sine).
  static bool canSpeak();
  // A PNG of w x h that ffmpeg draws, "" when it cannot.
  static std::string drawPNG(int w, int h);
  // A WAV of `text` spoken, or a second of sine at 440 Hz without espeak-ng.
  static std::string speechWAV(const std::string& text);
  // A small mp4 of `seconds` with picture and sound, made by ffmpeg in `dir`.
  static std::string makeMP4(const std::filesystem::path& dir, double seconds);

  std::vector<Received> requests() const {
    std::lock_guard<std::mutex> l(mu_);
    return log_;
  }
  // The requests to `path`, in order.
  std::vector<Received> to(const std::string& path) const {
    std::vector<Received> out;
    for (auto& r : requests())
      if (r.Path == path) out.push_back(r);
    return out;
  }
  void forget() {
    std::lock_guard<std::mutex> l(mu_);
    log_.clear();
  }
  // Waits until at least `begun` streamed answers have begun and at least `cut` of them were cut by
  // their client (it closed the connection during a gap); false when `limit` passed first.
  bool waitStreamed(int begun, int cut, std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> l(streams_->mu);
    return streams_->cv.wait_for(l, limit, [&] { return streams_->begun >= begun && streams_->cut >= cut; });
  }

 private:
  static void answer(httpserve::Exchange& x, int status, const std::string& body,
                     const std::string& type = "application/json");
  static std::string envelope(int code, const std::string& msg, const std::string& data = "null");
  std::string tokenLocked(const std::string& phone);
  Received record(httpserve::Exchange& x);
  std::optional<Canned> scripted(const std::string& key);
  void serve(httpserve::Exchange& x);
  void canned(httpserve::Exchange& x, const Canned& c);
  // Writes the answer's head and then each piece by itself on the socket, the request's lock
  // released: the connection is taken over once the handler returns.
  // A cut during a gap ends the answer and is counted in streams_.
  void streamed(httpserve::Exchange& x, const Canned& c);
  // The model gateway: a known token first (OpenAI-style refusal otherwise), then the scripted
  // answers; unscripted, a chat completion streams three server-sent events and anything else is 404.
  void gateway(httpserve::Exchange& x, const Received& r);
  static std::string tool(std::vector<std::string> argv);
  // The unscripted media answers; false for a route it does not know.
  bool media(httpserve::Exchange& x, const Received& r);
  void auth(httpserve::Exchange& x, const Received& r, const std::string& call);

  std::unique_ptr<httpserve::Server> srv_;
  mutable std::mutex mu_;                      // guards everything below; each request is answered under it
  std::map<std::string, std::string> users_;   // phone to password
  std::map<std::string, std::string> tokens_;  // token to phone
  std::map<std::string, std::deque<Canned>> scripts_;
  std::vector<Received> log_;
  int serial_ = 0;
  std::string pictureURL_;
  // What the streamed answers came to; shared with their connection threads, which may outlive a
  // request's lock.
  struct Streams {
    std::mutex mu;  // guards begun and cut
    std::condition_variable cv;
    int begun = 0, cut = 0;
  };
  std::shared_ptr<Streams> streams_ = std::make_shared<Streams>();
  std::string videoID_ = "vid-1";
  std::filesystem::path media_ = std::filesystem::temp_directory_path() / ("fw-fakehome-" + RandomHex(6));
  std::string catalog_ = R"({"data":[]})";
  std::string pricing_ = R"({"data":[]})";
  std::string credits_ =
      R"({"code":0,"msg":"ok","data":{"billing_backend":"ledger","available_credits":"1234.50","debt_credits":"0.00"}})";
};

}  // namespace fw::home::testing
