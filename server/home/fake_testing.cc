/*
 * Runs an HTTP server on a system-picked port and answers account and model-gateway requests from
 * in-memory tables of users, tokens and scripted answers. A request is read into a record before
 * the mutex is taken; under it the record is logged, then goes to the gateway branch or on through
 * scripted answers, sign-in calls and account routes. Tokens issued by a sign-in are what the
 * later routes look up. Streamed answers leave this path: they write to the raw socket after the
 * handler returns and report through counters with their own mutex.
 */
#include "home/fake_testing.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

#include <boost/asio/write.hpp>

#include "httpserve/server.h"
#include "jsval/object.h"
#include "jsval/raw.h"

namespace fw::home::testing {

FakeHome::FakeHome() {
  srv_ = std::move(*httpserve::Server::Listen(0));
  srv_->Serve([this](httpserve::Exchange& x) { serve(x); });
}

FakeHome::~FakeHome() {
  // The handler captures this and makes clips in media_, so the server is shut down before the
  // directory and the members go.
  srv_->Shutdown(std::chrono::milliseconds(500));
  // With an error_code a failed removal cannot throw out of the destructor; a directory that was
  // never created is no error.
  std::error_code ec;
  std::filesystem::remove_all(media_, ec);
}

std::string FakeHome::origin() const { return "http://127.0.0.1:" + std::to_string(srv_->Port()); }

bool FakeHome::canSpeak() { return LookPath("espeak-ng").has_value(); }

std::string FakeHome::drawPNG(int w, int h) {
  return tool({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
               "testsrc2=s=" + std::to_string(w) + "x" + std::to_string(h), "-frames:v", "1", "-f",
               "image2pipe", "-c:v", "png", "-"});
}

std::string FakeHome::speechWAV(const std::string& text) {
  if (canSpeak()) return tool({"espeak-ng", "--stdout", text});
  return tool(
      {"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-f", "wav", "-"});
}

std::string FakeHome::makeMP4(const std::filesystem::path& dir, double seconds) {
  std::filesystem::create_directories(dir);
  // The random part keeps two calls sharing a directory from writing the same file. A file is
  // used, not a pipe as for the PNG, because ffmpeg's mp4 output needs to seek.
  auto out = dir / ("clip-" + RandomHex(4) + ".mp4");
  std::string d = std::to_string(seconds);
  (void)tool({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=s=64x36:r=10:d=" + d, "-f", "lavfi",
              "-i", "sine=frequency=330:duration=" + d, "-shortest", "-pix_fmt", "yuv420p", "-c:v", "libx264",
              "-c:a", "aac", out.string()});
  auto bytes = ReadFile(out);
  std::error_code ec;
  std::filesystem::remove(out, ec);
  return bytes ? *bytes : "";
}

// Each setter replaces what was there, so a later call overrides an earlier one; canned relies on
// this to turn a prepared answer into a 500.
void FakeHome::answer(httpserve::Exchange& x, int status, const std::string& body, const std::string& type) {
  x.Res().result(static_cast<boost::beast::http::status>(status));
  x.Res().set(boost::beast::http::field::content_type, type);
  x.Res().body().text = body;
}

// `data` must already be JSON text, since it is spliced in raw: the default gives a bare null, and
// a plain string would have to arrive with its quotes.
std::string FakeHome::envelope(int code, const std::string& msg, const std::string& data) {
  return jsval::StringifyWithRaw(jsval::Object({{"code", code}, {"msg", msg}}), {{"data", data}});
}

// The caller must hold mu_, which is not recursive. The serial makes repeated sign-ins of one
// phone distinct, as tok-138-1 and then tok-138-2, and the earlier token stays valid.
std::string FakeHome::tokenLocked(const std::string& phone) {
  std::string t = "tok-" + phone + "-" + std::to_string(++serial_);
  tokens_[t] = phone;
  return t;
}

Received FakeHome::record(httpserve::Exchange& x) {
  Received r{.Method = x.Method(), .Path = x.Path(), .Query = x.RawQuery(), .RawPath = x.RawPath()};
  for (const auto& f : x.header())
    r.Headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  // The cap is 64 << 20 = 67108864 bytes. The read's result and the flag are dropped, so a request
  // is logged and answered whatever came of reading its body.
  bool tooLarge = false;
  (void)x.ReadBody(64 << 20, &r.Body, &tooLarge);
  if (auto v = jsval::Parse(r.Body); v && v->Kind() == jsval::kObject)
    for (const auto& k : v->InsertionKeys()) r.Keys.push_back(k);
  return r;
}

std::optional<Canned> FakeHome::scripted(const std::string& key) {
  auto it = scripts_.find(key);
  if (it == scripts_.end() || it->second.empty()) return std::nullopt;
  // Copied before the count goes down, because pop_front destroys the entry. With Times = 2 the
  // first request leaves 1 and the second reaches 0 and pops it; a negative Times is not counted
  // down, so entries queued behind it are not reached.
  Canned c = it->second.front();
  if (c.Times > 0 && --it->second.front().Times == 0) it->second.pop_front();
  return c;
}

void FakeHome::serve(httpserve::Exchange& x) {
  // Done before locking, so a client slow to send its body does not hold up other requests.
  Received r = record(x);
  std::lock_guard<std::mutex> l(mu_);
  log_.push_back(r);
  // Tested before the scripts because gateway looks them up itself, after its token check; for the
  // other routes a script answers even without a token.
  if (r.Path.starts_with(kGatewayPrefix)) return gateway(x, r);
  if (auto c = scripted(r.Method + " " + r.Path)) return canned(x, *c);
  if (r.Method == "POST" && r.Path.starts_with("/api/v1/auth/")) return auth(x, r, r.Path.substr(13));
  std::string bearer = r.header("Authorization");
  std::string phone;
  // count comes first because operator[] would add an unknown token to the table. 7 is the length
  // of "Bearer ".
  if (bearer.starts_with("Bearer ") && tokens_.count(bearer.substr(7))) phone = tokens_[bearer.substr(7)];
  // Placed above the phone check, so the price list needs no token.
  if (r.Path == "/api/pricing") return answer(x, 200, pricing_);
  if (phone.empty()) return answer(x, 401, envelope(401, "token invalid"));
  if (r.Path == "/api/v1/user/detail")
    return answer(
        x, 200,
        envelope(0, "ok", jsval::Stringify(jsval::Object({{"user", jsval::Object({{"phone", phone}})}}))));
  // Written as literal text to keep the digits: 9007199254740993 is 2^53 + 1, which a double would
  // round to 9007199254740992.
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

void FakeHome::canned(httpserve::Exchange& x, const Canned& c) {
  if (!c.Pieces.empty()) return streamed(x, c);
  for (const auto& [k, v] : c.Headers) x.Res().set(k, v);
  // Runs after the scripted headers, so Type wins over a Content-Type among them.
  answer(x, c.Status, c.Body, c.Type);
  if (c.File.empty()) return;
  int fd = ::open(c.File.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return answer(x, 500, "cannot open " + c.File, "text/plain");
  // The file takes the place of the text that answer has just set; the length comes from fstat on
  // the same descriptor that is served.
  x.Res().body().text.clear();
  x.Res().body().file = std::make_shared<httpserve::OpenFile>(fd);
  x.Res().body().offset = 0;
  x.Res().body().length = static_cast<std::uint64_t>(st.st_size);
}

void FakeHome::streamed(httpserve::Exchange& x, const Canned& c) {
  // Captures copies of the script and of the shared counters, not this: the callback runs after
  // serve has returned and its Canned is gone.
  x.TakeOver([c, streams = streams_](boost::asio::ip::tcp::socket&& sock, const httpserve::Header&) {
    auto count = [&](int Streams::*field) {
      std::lock_guard<std::mutex> l(streams->mu);
      ++((*streams).*field);
      streams->cv.notify_all();
    };
    count(&Streams::begun);
    boost::asio::ip::tcp::socket s(std::move(sock));
    // No Content-Length is sent, so the closing of the connection marks the end of the body.
    std::string head = "HTTP/1.1 " + std::to_string(c.Status) + " Scripted\r\nContent-Type: " + c.Type +
                       "\r\nConnection: close\r\n";
    for (const auto& [k, v] : c.Headers) head += k + ": " + v + "\r\n";
    boost::system::error_code ec;
    boost::asio::write(s, boost::asio::buffer(head + "\r\n"), ec);
    for (std::size_t i = 0; i < c.Pieces.size() && !ec; i++) {
      // No pause before the first piece: three pieces with a Gap of 100 ms go out at about 0, 100
      // and 200 ms. Without a Gap no cut is counted, and a failed write ends the loop uncounted
      // too.
      if (i > 0 && c.Gap.count() > 0) {
        // The gap is waited out on the socket, so a client that gives up is seen at once.
        pollfd p{s.native_handle(), POLLRDHUP, 0};
        // A result of 0 means the whole gap passed quietly. POLLHUP and POLLERR are reported
        // without being asked for.
        if (::poll(&p, 1, static_cast<int>(c.Gap.count())) > 0 &&
            (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
          count(&Streams::cut);
          break;
        }
      }
      boost::asio::write(s, boost::asio::buffer(c.Pieces[i]), ec);
    }
    s.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
  });
}

void FakeHome::gateway(httpserve::Exchange& x, const Received& r) {
  std::string bearer = r.header("Authorization");
  if (!bearer.starts_with("Bearer ") || !tokens_.count(bearer.substr(7)))
    return answer(x, 401, R"({"error":{"message":"invalid token","type":"auth"}})");
  if (auto c = scripted(r.Method + " " + r.Path)) return canned(x, *c);
  // These events go out as one ordinary body, so they do not count as a streamed answer in
  // waitStreamed; the deltas join to "Hello".
  if (r.Method == "POST" && r.Path == std::string(kGatewayPrefix) + "chat/completions")
    return answer(x, 200,
                  "data: {\"choices\":[{\"delta\":{\"content\":\"Hel\"}}]}\n\n"
                  "data: {\"choices\":[{\"delta\":{\"content\":\"lo\"}}]}\n\n"
                  "data: [DONE]\n\n",
                  "text/event-stream");
  if (media(x, r)) return;
  answer(x, 404, R"({"error":{"message":"no such model route"}})");
}

std::string FakeHome::tool(std::vector<std::string> argv) {
  // Called from media this runs under mu_, so other requests wait for the tool, up to its
  // 60-second limit. A failed run's partial output is discarded.
  auto run = Run({.argv = std::move(argv)}, {}, std::chrono::milliseconds(60000));
  return run && run->code == 0 ? run->out : "";
}

// The path must start with kGatewayPrefix, which serve has checked. answer returns void, so the
// comma form sends it and yields true.
bool FakeHome::media(httpserve::Exchange& x, const Received& r) {
  std::string call = r.Path.substr(kGatewayPrefix.size());
  auto body = jsval::Parse(r.Body);
  if (r.Method == "POST" && call == "images/generations") {
    if (!pictureURL_.empty()) {
      jsval::Value item = jsval::Object({{"url", pictureURL_}});
      return answer(x, 200, jsval::Stringify(jsval::Object({{"data", jsval::Value::NewArray({item})}}))),
             true;
    }
    int w = 1024, h = 1024;
    std::string size = body ? body->Get("size").Str() : "";
    // For "512x256" the first stoi stops at the x and gives 512, the second reads 256; a size
    // without an x keeps 1024 by 1024.
    if (auto at = size.find('x'); at != std::string::npos)
      w = std::stoi(size), h = std::stoi(size.substr(at + 1));
    jsval::Value item = jsval::Object({{"b64_json", Base64(drawPNG(w, h))}});
    return answer(
               x, 200,
               jsval::Stringify(jsval::Object({{"created", 1}, {"data", jsval::Value::NewArray({item})}}))),
           true;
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
    return answer(x, 200, jsval::Stringify(jsval::Object({{"id", videoID_}, {"status", "queued"}}))), true;
  // Only the current videoID_ matches, so after it changes the old task's paths fall through to
  // the gateway's 404.
  if (r.Method == "GET" && call == tasks + videoID_ + "/content") {
    std::string mp4 = makeMP4(media_, 1.0);
    return answer(x, mp4.empty() ? 500 : 200, mp4, "video/mp4"), true;
  }
  if (r.Method == "GET" && call == tasks + videoID_)
    return answer(x, 200, jsval::Stringify(jsval::Object({{"id", videoID_}, {"status", "completed"}}))), true;
  return false;
}

// Refused credentials still come with HTTP 200; the refusal is the envelope's non-zero code.
void FakeHome::auth(httpserve::Exchange& x, const Received& r, const std::string& call) {
  std::string phone = r.field("phone");
  auto signIn = [&] {
    answer(x, 200, envelope(0, "ok", jsval::Stringify(jsval::Object({{"token", tokenLocked(phone)}}))));
  };
  if (call == "login/password") {
    if (users_.count(phone) && users_[phone] == r.field("password")) return signIn();
    return answer(x, 200, envelope(1001, "手机号或密码错误"));
  }
  if (call == "sms/send" || call == "password-reset/sms/send") return answer(x, 200, envelope(0, "ok"));
  if (call == "login/sms" || call == "register") {
    if (r.field("code") != kCode) return answer(x, 200, envelope(1002, "验证码错误"));
    // Registering a known phone overwrites its password, while login/sms issues a token without
    // adding a user.
    if (call == "register") users_[phone] = r.field("password");
    return signIn();
  }
  if (call == "password-reset/sms/verify") {
    if (r.field("code") != kCode) return answer(x, 200, envelope(1002, "验证码错误"));
    return answer(x, 200,
                  envelope(0, "ok", jsval::Stringify(jsval::Object({{"reset_token", "rt-" + phone}}))));
  }
  if (call == "password-reset") {
    // The reset token is derived from the phone, so nothing is stored between verify and reset.
    // Resetting changes the password but issues and revokes no tokens.
    if (r.field("reset_token") != "rt-" + phone) return answer(x, 200, envelope(1003, "重置凭据无效"));
    users_[phone] = r.field("new_password");
    return answer(x, 200, envelope(0, "ok"));
  }
  answer(x, 404, envelope(404, "not found"));
}

}  // namespace fw::home::testing
