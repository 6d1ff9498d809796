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

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>

#include <boost/asio/write.hpp>
#include <chrono>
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
#include "httpserve/server.h"
#include "jsval/value.h"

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

  FakeHome() {
    srv_ = std::move(*httpserve::Server::Listen(0));
    srv_->Serve([this](httpserve::Exchange& x) { serve(x); });
  }
  ~FakeHome() {
    srv_->Shutdown(std::chrono::milliseconds(500));
    std::error_code ec;
    std::filesystem::remove_all(media_, ec);
  }
  FakeHome(const FakeHome&) = delete;
  FakeHome& operator=(const FakeHome&) = delete;

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(srv_->Port()); }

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
  static bool canSpeak() { return LookPath("espeak-ng").has_value(); }
  // A PNG of w x h that ffmpeg draws, "" when it cannot.
  static std::string drawPNG(int w, int h) {
    return tool({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                 "testsrc2=s=" + std::to_string(w) + "x" + std::to_string(h), "-frames:v", "1", "-f",
                 "image2pipe", "-c:v", "png", "-"});
  }
  // A WAV of `text` spoken, or a second of sine at 440 Hz without espeak-ng.
  static std::string speechWAV(const std::string& text) {
    if (canSpeak()) return tool({"espeak-ng", "--stdout", text});
    return tool(
        {"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-f", "wav", "-"});
  }
  // A small mp4 of `seconds` with picture and sound, made by ffmpeg in `dir`.
  static std::string makeMP4(const std::filesystem::path& dir, double seconds) {
    std::filesystem::create_directories(dir);
    auto out = dir / ("clip-" + RandomHex(4) + ".mp4");
    std::string d = std::to_string(seconds);
    (void)tool({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=s=64x36:r=10:d=" + d, "-f", "lavfi",
                "-i", "sine=frequency=330:duration=" + d, "-shortest", "-pix_fmt", "yuv420p", "-c:v",
                "libx264", "-c:a", "aac", out.string()});
    auto bytes = ReadFile(out);
    std::error_code ec;
    std::filesystem::remove(out, ec);
    return bytes ? *bytes : "";
  }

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

 private:
  static void answer(httpserve::Exchange& x, int status, const std::string& body,
                     const std::string& type = "application/json") {
    x.Res().result(static_cast<boost::beast::http::status>(status));
    x.Res().set(boost::beast::http::field::content_type, type);
    x.Res().body().text = body;
  }
  static std::string envelope(int code, const std::string& msg, const std::string& data = "null") {
    return R"({"code":)" + std::to_string(code) + R"(,"msg":")" + msg + R"(","data":)" + data + "}";
  }
  std::string tokenLocked(const std::string& phone) {
    std::string t = "tok-" + phone + "-" + std::to_string(++serial_);
    tokens_[t] = phone;
    return t;
  }

  Received record(httpserve::Exchange& x) {
    Received r{.Method = x.Method(), .Path = x.Path(), .Query = x.RawQuery(), .RawPath = x.RawPath()};
    for (const auto& f : x.header())
      r.Headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    bool tooLarge = false;
    (void)x.ReadBody(64 << 20, &r.Body, &tooLarge);
    if (auto v = jsval::Parse(r.Body); v && v->Kind() == jsval::kObject)
      for (const auto& k : v->InsertionKeys()) r.Keys.push_back(k);
    return r;
  }

  std::optional<Canned> scripted(const std::string& key) {
    auto it = scripts_.find(key);
    if (it == scripts_.end() || it->second.empty()) return std::nullopt;
    Canned c = it->second.front();
    if (c.Times > 0 && --it->second.front().Times == 0) it->second.pop_front();
    return c;
  }

  void serve(httpserve::Exchange& x) {
    Received r = record(x);
    std::lock_guard<std::mutex> l(mu_);
    log_.push_back(r);
    if (r.Path.starts_with(kGatewayPrefix)) return gateway(x, r);
    if (auto c = scripted(r.Method + " " + r.Path)) return canned(x, *c);
    if (r.Method == "POST" && r.Path.starts_with("/api/v1/auth/")) return auth(x, r, r.Path.substr(13));
    std::string bearer = r.header("Authorization");
    std::string phone;
    if (bearer.starts_with("Bearer ") && tokens_.count(bearer.substr(7))) phone = tokens_[bearer.substr(7)];
    if (r.Path == "/api/pricing") return answer(x, 200, pricing_);
    if (phone.empty()) return answer(x, 401, envelope(401, "token invalid"));
    if (r.Path == "/api/v1/user/detail")
      return answer(x, 200, envelope(0, "ok", R"({"user":{"phone":")" + phone + R"("}})"));
    if (r.Path == "/api/v1/model-gateway/self")
      return answer(x, 200,
                    envelope(0, "ok",
                             R"({"username":"u)" + phone +
                                 R"(","display_name":"Ann","email":"ann@example.com",)"
                                 R"("request_count":9007199254740993,"quota":500,"used_quota":12.9})"));
    if (r.Path == "/api/v1/credit/summary") return answer(x, 200, credits_);
    if (r.Path == "/api/v1/model-gateway/catalog") return answer(x, 200, catalog_);
    answer(x, 404, envelope(404, "not found"));
  }

  static void canned(httpserve::Exchange& x, const Canned& c) {
    if (!c.Pieces.empty()) return streamed(x, c);
    for (const auto& [k, v] : c.Headers) x.Res().set(k, v);
    answer(x, c.Status, c.Body, c.Type);
    if (c.File.empty()) return;
    int fd = ::open(c.File.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return answer(x, 500, "cannot open " + c.File, "text/plain");
    x.Res().body().text.clear();
    x.Res().body().file = std::make_shared<httpserve::OpenFile>(fd);
    x.Res().body().offset = 0;
    x.Res().body().length = static_cast<std::uint64_t>(st.st_size);
  }

  // Writes the answer's head and then each piece by itself on the socket, the request's lock
  // released: the connection is taken over once the handler returns.
  static void streamed(httpserve::Exchange& x, const Canned& c) {
    x.TakeOver([c](boost::asio::ip::tcp::socket&& sock, const httpserve::Header&) {
      boost::asio::ip::tcp::socket s(std::move(sock));
      std::string head = "HTTP/1.1 " + std::to_string(c.Status) + " Scripted\r\nContent-Type: " + c.Type +
                         "\r\nConnection: close\r\n";
      for (const auto& [k, v] : c.Headers) head += k + ": " + v + "\r\n";
      boost::system::error_code ec;
      boost::asio::write(s, boost::asio::buffer(head + "\r\n"), ec);
      for (std::size_t i = 0; i < c.Pieces.size() && !ec; i++) {
        if (i > 0 && c.Gap.count() > 0) std::this_thread::sleep_for(c.Gap);
        boost::asio::write(s, boost::asio::buffer(c.Pieces[i]), ec);
      }
      s.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
    });
  }

  // The model gateway: a known token first (OpenAI-style refusal otherwise), then the scripted
  // answers; unscripted, a chat completion streams three server-sent events and anything else is 404.
  void gateway(httpserve::Exchange& x, const Received& r) {
    std::string bearer = r.header("Authorization");
    if (!bearer.starts_with("Bearer ") || !tokens_.count(bearer.substr(7)))
      return answer(x, 401, R"({"error":{"message":"invalid token","type":"auth"}})");
    if (auto c = scripted(r.Method + " " + r.Path)) return canned(x, *c);
    if (r.Method == "POST" && r.Path == std::string(kGatewayPrefix) + "chat/completions")
      return answer(x, 200,
                    "data: {\"choices\":[{\"delta\":{\"content\":\"Hel\"}}]}\n\n"
                    "data: {\"choices\":[{\"delta\":{\"content\":\"lo\"}}]}\n\n"
                    "data: [DONE]\n\n",
                    "text/event-stream");
    if (media(x, r)) return;
    answer(x, 404, R"({"error":{"message":"no such model route"}})");
  }

  static std::string tool(std::vector<std::string> argv) {
    auto run = Run({.argv = std::move(argv)}, {}, std::chrono::milliseconds(60000));
    return run && run->code == 0 ? run->out : "";
  }

  // The unscripted media answers; false for a route it does not know.
  bool media(httpserve::Exchange& x, const Received& r) {
    std::string call = r.Path.substr(kGatewayPrefix.size());
    auto body = jsval::Parse(r.Body);
    if (r.Method == "POST" && call == "images/generations") {
      if (!pictureURL_.empty()) return answer(x, 200, R"({"data":[{"url":")" + pictureURL_ + R"("}]})"), true;
      int w = 1024, h = 1024;
      std::string size = body ? body->Get("size").Str() : "";
      if (auto at = size.find('x'); at != std::string::npos)
        w = std::stoi(size), h = std::stoi(size.substr(at + 1));
      std::string b64 = Base64(drawPNG(w, h));
      return answer(x, 200, R"({"created":1,"data":[{"b64_json":")" + b64 + R"("}]})"), true;
    }
    if (r.Method == "POST" && call == "audio/speech")
      return answer(x, 200, speechWAV(body ? body->Get("input").Str() : "hello"), "audio/wav"), true;
    if (r.Method == "POST" && call == "audio/transcriptions")
      return answer(x, 200,
                    R"({"text":"Hello from the stand-in.","duration":1.5004,"language":"english","words":[)"
                    R"({"word":"Hello","start":0.1,"end":0.5},{"word":"from","start":0.5,"end":0.7},)"
                    R"({"word":"the","start":0.7},{"word":"stand-in.","start":0.8,"end":1.4}]})"),
             true;
    std::string tasks = "videos/";
    if (r.Method == "POST" && call == "videos")
      return answer(x, 200,
                    R"({"id":)" + jsval::Stringify(jsval::Value::NewString(videoID_)) +
                        R"(,"status":"queued"})"),
             true;
    if (r.Method == "GET" && call == tasks + videoID_ + "/content") {
      std::string mp4 = makeMP4(media_, 1.0);
      return answer(x, mp4.empty() ? 500 : 200, mp4, "video/mp4"), true;
    }
    if (r.Method == "GET" && call == tasks + videoID_)
      return answer(x, 200,
                    R"({"id":)" + jsval::Stringify(jsval::Value::NewString(videoID_)) +
                        R"(,"status":"completed"})"),
             true;
    return false;
  }

  void auth(httpserve::Exchange& x, const Received& r, const std::string& call) {
    std::string phone = r.field("phone");
    auto signIn = [&] { answer(x, 200, envelope(0, "ok", R"({"token":")" + tokenLocked(phone) + R"("})")); };
    if (call == "login/password") {
      if (users_.count(phone) && users_[phone] == r.field("password")) return signIn();
      return answer(x, 200, envelope(1001, "手机号或密码错误"));
    }
    if (call == "sms/send" || call == "password-reset/sms/send") return answer(x, 200, envelope(0, "ok"));
    if (call == "login/sms" || call == "register") {
      if (r.field("code") != kCode) return answer(x, 200, envelope(1002, "验证码错误"));
      if (call == "register") users_[phone] = r.field("password");
      return signIn();
    }
    if (call == "password-reset/sms/verify") {
      if (r.field("code") != kCode) return answer(x, 200, envelope(1002, "验证码错误"));
      return answer(x, 200, envelope(0, "ok", R"({"reset_token":"rt-)" + phone + R"("})"));
    }
    if (call == "password-reset") {
      if (r.field("reset_token") != "rt-" + phone) return answer(x, 200, envelope(1003, "重置凭据无效"));
      users_[phone] = r.field("new_password");
      return answer(x, 200, envelope(0, "ok"));
    }
    answer(x, 404, envelope(404, "not found"));
  }

  std::unique_ptr<httpserve::Server> srv_;
  mutable std::mutex mu_;                      // guards everything below; each request is answered under it
  std::map<std::string, std::string> users_;   // phone to password
  std::map<std::string, std::string> tokens_;  // token to phone
  std::map<std::string, std::deque<Canned>> scripts_;
  std::vector<Received> log_;
  int serial_ = 0;
  std::string pictureURL_;
  std::string videoID_ = "vid-1";
  std::filesystem::path media_ = std::filesystem::temp_directory_path() / ("fw-fakehome-" + RandomHex(6));
  std::string catalog_ = R"({"data":[]})";
  std::string pricing_ = R"({"data":[]})";
  std::string credits_ =
      R"({"code":0,"msg":"ok","data":{"billing_backend":"ledger","available_credits":"1234.50","debt_credits":"0.00"}})";
};

}  // namespace fw::home::testing
