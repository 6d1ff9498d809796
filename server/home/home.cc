/*
 * Reads the account settings, keeps the signed-in session in one private file and makes the
 * sign-in calls that fill it. A sign-in call checks its input, refuses an address a password must
 * not go to, posts a JSON envelope and judges the decoded answer; loginWith then stores the token.
 * The session is read from the file again at each check, so a sign-in or sign-out takes effect
 * without any state in memory. Clients have to come from New, because the calls use cfg_.HTTP
 * without testing whether it is set.
 */
#include "home/home.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/ascii.h"
#include "base/files.h"
#include "base/utf16.h"
#include "home/internal.h"
#include "home/wire.h"
#include "home/wire_internal.h"
#include "jsval/object.h"
#include "route/web.h"

namespace fw::home {

namespace fs = std::filesystem;

// The Retry detail is attached for positive values alone: 7 is stored as Retry{7}, while 0 or less
// leaves a plain account error, which RetryAfterOf reads as 0 again.
Error AccountError(int status, std::string message, int retryAfter) {
  if (retryAfter > 0) return Error::WithDetail(std::move(message), ErrAccount, status, Retry{retryAfter});
  return Error(std::move(message), ErrAccount, status);
}

// The code in the error's detail separates this 503 from one sent by a server.
Error NoAccountService() {
  return Error(std::string(kNoAccountService), ErrAccount, 503, std::string(kNoAccountServiceCode));
}

int RetryAfterOf(const Error& e) {
  const Retry* r = e.Detail<Retry>();
  return r ? r->After : 0;
}

namespace {

// Request paths are appended with a leading slash, so trailing ones must go. It also makes the
// address comparable: session() matches it as plain text, and a setting with and without a final
// slash must count as the same service.
std::string trimBase(std::string_view raw) {
  std::string_view v = JSTrimView(raw);
  while (!v.empty() && v.back() == '/') v.remove_suffix(1);
  return std::string(v);
}

// Returns the unexpected part by itself, so one helper serves functions with different Result
// types.
std::unexpected<Error> failWith(int status, std::string message) {
  return std::unexpected(AccountError(status, std::move(message)));
}

std::string trimmed(std::string_view s) { return JSTrim(s); }

jsval::Value str(std::string_view s) { return jsval::Value::NewString(std::string(s)); }

}  // namespace

Config FromEnv(const fs::path& dir, const std::function<std::string(const char*)>& env) {
  auto get = [&](const char* name) -> std::string {
    // A given env replaces the process environment completely; a name it leaves empty is not
    // looked up with getenv.
    if (env) return env(name);
    const char* v = std::getenv(name);
    return v ? v : "";
  };
  Config c;
  c.HomeBase = trimBase(get("HOME_BASE_URL"));
  c.CloudBase = trimBase(get("CLOUD_BASE_URL"));
  c.OEM = JSTrim(get("HOME_OEM"));
  if (c.OEM.empty()) c.OEM = "drell";
  // Blanks and letter case do not matter, so " OFF " turns the login off, but other words such as
  // "false" or "0" leave it on.
  c.LoginOff = AsciiLower(JSTrim(get("FRINDLEWICK_LOGIN"))) == "off";
  c.Dir = dir;
  return c;
}

// Works on a copy of the settings. A supplied HTTP client keeps its other options, yet its
// redirect rule is replaced; without one, a client with a 30 second timeout is made.
Client New(const Config& cfg) {
  Config own = cfg;
  httpclient::HttpClient http = cfg.HTTP ? *cfg.HTTP : httpclient::HttpClient{.Timeout = std::chrono::seconds(30)};
  // A redirect answer is the answer: a token or password must never follow it somewhere else.
  http.FollowRedirect = [](int, const std::string&, const std::string&) { return false; };
  own.HTTP = http;
  return Client(std::move(own));
}

namespace {

// The scheme and host of an address as curl, which makes the connection, reads them.
bool schemeAndHost(std::string_view address, std::string* scheme, std::string* host) {
  std::unique_ptr<CURLU, void (*)(CURLU*)> u(curl_url(), curl_url_cleanup);
  // With no flags set, curl does not guess a scheme, so an address without one fails here, and so
  // does an empty address.
  if (!u || curl_url_set(u.get(), CURLUPART_URL, std::string(address).c_str(), 0) != CURLUE_OK) return false;
  char* part = nullptr;
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &part, 0) != CURLUE_OK) return false;
  *scheme = part;
  // curl allocated this string, so it is released once copied; part is then reused for the host.
  curl_free(part);
  if (curl_url_get(u.get(), CURLUPART_HOST, &part, 0) != CURLUE_OK) return false;
  *host = part;
  curl_free(part);
  return !host->empty();
}

}  // namespace

// Decides whether a token or password may be sent to an address: https to any host, plain http
// just to this machine. An address that cannot be parsed is refused.
bool tokenAllowed(std::string_view address) {
  std::string scheme, host;
  if (!schemeAndHost(address, &scheme, &host)) return false;
  scheme = AsciiLower(scheme);
  if (scheme == "https") return true;
  if (scheme != "http") return false;
  if (AsciiLower(host) == "localhost") return true;
  // curl keeps the brackets around an IPv6 host, but inet_pton wants them gone: "[::1]" has five
  // characters, and substr(1, 3) gives "::1". That loopback address is the one IPv6 address
  // accepted.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    in6_addr a6{};
    return ::inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &a6) == 1 &&
           std::memcmp(&a6, &in6addr_loopback, sizeof a6) == 0;
  }
  in_addr a4{};
  // Only the dotted form counts: curl would read "127.1" or "2130706433" as addresses too, but an
  // address that needs reading twice is not worth the doubt.
  if (::inet_pton(AF_INET, host.c_str(), &a4) != 1) return false;
  return (ntohl(a4.s_addr) >> 24) == 127;
}

// The session file.

namespace {

// A file that is missing, too large, malformed or without a token gives the same empty result, so
// callers treat damage as not being signed in.
std::optional<Session> readSessionFile(const fs::path& path) {
  auto text = ReadFileAtMost(path, kAnswerCap);
  if (!text) return std::nullopt;
  auto v = jsval::Parse(*text);
  if (!v || v->Kind() != jsval::kObject) return std::nullopt;
  for (const char* k : {"token", "phone", "home", "oem"}) {
    jsval::Value m = v->Get(k);
    // A missing member is let through, but one of another type rejects the whole file. A record
    // without "home" is turned away later by session().
    if (!m.IsUndefined() && m.Kind() != jsval::kString) return std::nullopt;
  }
  Session s{textOf(*v, "token"), textOf(*v, "phone"), textOf(*v, "home"), textOf(*v, "oem")};
  if (s.Token.empty()) return std::nullopt;
  return s;
}

}  // namespace

// Gives the record as it stands in the file, without the address and OEM checks that session()
// adds.
std::optional<Session> Client::storedSession() const { return readSessionFile(sessionPath()); }

// Gives the stored session if it may be used with the current settings. The address is compared
// first, so a record of another service is left alone; a record of this service with another OEM
// is deleted. Reading the session can therefore change the disk, even though the method is const.
std::optional<Session> Client::session() const {
  auto s = readSessionFile(sessionPath());
  if (!s) return std::nullopt;
  // Made for another account service: dormant, it counts again when that address comes back.
  if (s->Home.empty() || s->Home != cfg_.HomeBase) return std::nullopt;
  if (!tokenAllowed(cfg_.HomeBase)) return std::nullopt;
  if (s->OEM != cfg_.OEM) {
    // Passes the token along so that a session stored since the read above is not the one deleted.
    dropSession(s->Token);
    return std::nullopt;
  }
  return s;
}

// LoginOff affects Required alone; a stored session is still reported. Since this goes through
// session(), asking for the status can also delete a record with another OEM.
SignInStatus Client::Status() const {
  SignInStatus st{.Configured = Configured(), .Required = Configured() && !cfg_.LoginOff, .OEM = cfg_.OEM};
  if (auto s = session()) {
    st.LoggedIn = true;
    st.Phone = s->Phone;
  }
  return st;
}

// Stores the address and OEM beside the token, because session() needs both to tell whether the
// record still applies. The file is replaced as a whole and readable by its owner alone; an
// earlier session is overwritten.
fw::Status Client::saveSession(const std::string& token, const std::string& phone) const {
  if (auto st = makeDirsPrivate(cfg_.Dir); !st) return st;
  jsval::Value rec = jsval::Value::NewObject();
  rec.Set("token", str(token));
  rec.Set("phone", str(phone));
  rec.Set("home", str(cfg_.HomeBase));
  rec.Set("oem", str(cfg_.OEM));
  return WriteFileAtomic(sessionPath(), jsval::Stringify(rec), 0600);
}

fw::Status Client::clearSession() const {
  std::error_code ec;
  fs::remove(sessionPath(), ec);
  // A file that is already gone counts as cleared, so calling this twice is no error.
  if (ec && ec != std::errc::no_such_file_or_directory) return Fail(Error("remove session: " + ec.message()));
  return {};
}

// Removes the session if it still holds this token, without calling OnExpired; expired() is the
// variant that tells the application.
void Client::dropSession(const std::string& token) const {
  if (token.empty()) return;
  auto s = readSessionFile(sessionPath());
  if (!s || s->Token != token) return;
  (void)clearSession();  // a file that cannot go stays; the next check finds it again
}

// Called with the token a request was sent with, not the one stored now. The file goes before
// OnExpired runs, so the callback already sees the signed-out state. Once the file is gone, a
// further 401 for the same token returns early and does not notify again.
void Client::expired(const std::string& token) const {
  auto s = readSessionFile(sessionPath());
  // A 401 for a token a newer sign-in replaced tells nothing about the stored session.
  if (token.empty() || !s || s->Token != token) return;
  (void)clearSession();
  if (cfg_.OnExpired) cfg_.OnExpired();
}

// The sign-in calls.

std::string Client::authPath(std::string_view path) const {
  // The result already holds a "?", so further parameters have to be added with "&", as SMSSend
  // does.
  return std::string(path) + "?code=" + route::QueryEscape(cfg_.OEM);
}

namespace {

// POSTs the envelope; the HTTP status is not consulted. Errors: 502 with the transport's reason.
Result<Decoded> postEnvelope(const Context& ctx, const Config& cfg, const std::string& path,
                             const jsval::Value& body) {
  httpclient::HttpRequest req{.Method = "POST",
                         .Url = cfg.HomeBase + "/api/v1/" + path,
                         .Headers = {{"Content-Type", "application/json"}, {"Accept-Language", "zh-CN"}},
                         .Body = jsval::Stringify(body)};
  auto got = exchange(ctx, *cfg.HTTP, req);
  if (!got) return failWith(502, "无法连接服务器：" + reason(got.error()));
  return std::move(got->Body);
}

// Passwords and codes go only where a token may: a plain-http base elsewhere would read them in the clear.
// No service at all is said as such first.
std::optional<Error> refuseInsecure(const Config& cfg) {
  // Has to come before tokenAllowed, which refuses an empty address too and would turn a missing
  // service into a complaint about https.
  if (cfg.HomeBase.empty()) return NoAccountService();
  if (tokenAllowed(cfg.HomeBase)) return std::nullopt;
  return AccountError(502, "无法连接服务器：账号服务地址不安全（需要 https）");
}

}  // namespace

// Shared end of the three calls that sign a person in. The session file is written after the
// service has accepted and given a token, so a failed attempt leaves an earlier session in place.
// The reply names the phone but leaves the token out.
Result<Reply> Client::loginWith(const Context& ctx, const std::string& path, const jsval::Value& body,
                                const std::string& phone, std::string_view fallback) const {
  if (auto no = refuseInsecure(cfg_)) return Fail(*no);
  auto d = postEnvelope(ctx, cfg_, authPath(path), body);
  if (!d) return Fail(d.error());
  std::string token = textOf(d->V.Get("data"), "token");
  // Success needs both a good envelope and a token; an accepted answer with no token in its data
  // is reported as 400 as well.
  if (!envelopeOK(*d) || token.empty()) return failWith(400, envelopeMsg(*d, fallback));
  // The service has accepted the sign-in at this point, but without the stored file the person
  // would not count as signed in, so it is reported as a failure.
  if (!saveSession(token, phone)) return failWith(500, "保存登录状态失败");
  return Reply{{"ok", jsval::Value::NewBool(true)}, {"phone", str(phone)}};
}

// For calls whose answer carries nothing but success. Unlike loginWith it takes the finished path,
// so callers apply authPath themselves.
Result<Reply> Client::simpleOK(const Context& ctx, const std::string& path, const jsval::Value& body,
                               std::string_view fallback) const {
  if (auto no = refuseInsecure(cfg_)) return Fail(*no);
  auto d = postEnvelope(ctx, cfg_, path, body);
  if (!d) return Fail(d.error());
  if (!envelopeOK(*d)) return failWith(400, envelopeMsg(*d, fallback));
  return Reply{{"ok", jsval::Value::NewBool(true)}};
}

// The phone is trimmed, and the trimmed form is both sent and stored. The password is passed on
// unchanged, because blanks may belong to it.
Result<Reply> Client::Login(const Context& ctx, std::string_view phone, std::string_view password) const {
  std::string p = trimmed(phone);
  if (p.empty() || password.empty()) return failWith(400, "请输入手机号和密码");
  return loginWith(ctx, "auth/login/password",
                   jsval::Object({{"password", std::string(password)}, {"phone", p}}), p, "登录失败");
}

Result<Reply> Client::SMSSend(const Context& ctx, std::string_view phone, std::string_view scene) const {
  std::string p = trimmed(phone), sc = trimmed(scene);
  if (p.empty()) return failWith(400, "请输入手机号");
  std::string path = authPath("auth/sms/send");
  // With OEM "drell" and scene "reset" the path becomes "auth/sms/send?code=drell&scene=reset"; a
  // blank scene adds nothing.
  if (!sc.empty()) path += "&scene=" + route::QueryEscape(sc);
  return simpleOK(ctx, path, jsval::Object({{"phone", p}}), "验证码发送失败");
}

// A successful registration also signs the person in, through loginWith. The registerCode may be
// empty and is sent as given.
Result<Reply> Client::Register(const Context& ctx, std::string_view phone, std::string_view password,
                               std::string_view code, std::string_view registerCode) const {
  std::string p = trimmed(phone), c = trimmed(code);
  if (p.empty() || password.empty() || c.empty()) return failWith(400, "请输入手机号、密码和验证码");
  return loginWith(ctx, "auth/register",
                   jsval::Object({{"code", c},
                                  {"password", std::string(password)},
                                  {"phone", p},
                                  {"register_code", std::string(registerCode)}}),
                   p, "注册失败");
}

Result<Reply> Client::LoginSMS(const Context& ctx, std::string_view phone, std::string_view code) const {
  std::string p = trimmed(phone), c = trimmed(code);
  if (p.empty() || c.empty()) return failWith(400, "请输入手机号和验证码");
  return loginWith(ctx, "auth/login/sms", jsval::Object({{"code", c}, {"phone", p}}), p, "登录失败");
}

// First of three reset steps: this sends the code, ResetVerify trades the code for a reset_token,
// and ResetCommit spends that token on the new password.
Result<Reply> Client::ResetSend(const Context& ctx, std::string_view phone) const {
  std::string p = trimmed(phone);
  if (p.empty()) return failWith(400, "请输入手机号");
  return simpleOK(ctx, authPath("auth/password-reset/sms/send"), jsval::Object({{"phone", p}}),
                  "验证码发送失败");
}

// Posts by itself instead of using simpleOK, because the reply has to carry the reset_token out of
// the answer's data.
Result<Reply> Client::ResetVerify(const Context& ctx, std::string_view phone, std::string_view code) const {
  std::string p = trimmed(phone), c = trimmed(code);
  if (p.empty() || c.empty()) return failWith(400, "请输入手机号和验证码");
  if (auto no = refuseInsecure(cfg_)) return Fail(*no);
  auto d = postEnvelope(ctx, cfg_, authPath("auth/password-reset/sms/verify"),
                        jsval::Object({{"code", c}, {"phone", p}}));
  if (!d) return Fail(d.error());
  if (!envelopeOK(*d)) return failWith(400, envelopeMsg(*d, "验证码校验失败"));
  return Reply{{"ok", jsval::Value::NewBool(true)},
               {"reset_token", str(textOf(d->V.Get("data"), "reset_token"))}};
}

// Does not touch the session file: the new password signs nobody in, and a stored session stays as
// it was.
Result<Reply> Client::ResetCommit(const Context& ctx, std::string_view phone, std::string_view resetToken,
                                  std::string_view newPassword) const {
  std::string p = trimmed(phone);
  if (p.empty() || resetToken.empty() || newPassword.empty()) return failWith(400, "参数不完整");
  return simpleOK(ctx, authPath("auth/password-reset"),
                  jsval::Object({{"new_password", std::string(newPassword)},
                                 {"phone", p},
                                 {"reset_token", std::string(resetToken)}}),
                  "密码重置失败");
}

// Asks which phone a given token belongs to. The token need not be the stored one, so a 401 is
// returned as an error and does not go through expired(). Unlike the envelope calls, this one does
// look at the HTTP status.
Result<std::string> Client::Whose(const Context& ctx, const std::string& token) const {
  if (!Configured()) return Fail(NoAccountService());
  if (!tokenAllowed(cfg_.HomeBase)) return failWith(502, "无法连接服务器:账号服务地址不安全（需要 https）");
  httpclient::HttpRequest req{.Url = APIv1() + "/user/detail",
                         .Headers = {{"Accept-Language", "zh-CN"}, {"Authorization", "Bearer " + token}}};
  auto got = exchange(ctx, *cfg_.HTTP, req);
  if (!got) return failWith(502, "无法连接服务器:" + reason(got.error()));
  if (got->Status == 401) return failWith(401, "登录凭据无效或已过期");
  const jsval::Value& body = got->Body.V;
  if (got->Status >= 200 && got->Status < 300 && body.Kind() == jsval::kObject && codeIsOK(got->Body)) {
    // Accepts the user inside "data" or at the top level: {"data":{"user":{"phone":"138"}}} and
    // {"user":{"phone":"138"}} both give "138".
    jsval::Value data = body.Get("data").Kind() == jsval::kObject ? body.Get("data") : body;
    std::string phone = textOf(data.Get("user"), "phone");
    if (!phone.empty()) return phone;
  }
  // Reached by other statuses, by a refused envelope and by an answer without a phone, so an empty
  // phone is not returned as a success.
  return failWith(502, "用户中心没有给出这个账号的手机号");
}

std::string maskPhone(std::string_view phone) {
  // Below seven characters all are starred, which also keeps the subtraction of 7 from wrapping.
  // Eleven digits such as "12345678901" become "123****8901".
  if (phone.size() < 7) return std::string(phone.size(), '*');
  return std::string(phone.substr(0, 3)) + std::string(phone.size() - 7, '*') +
         std::string(phone.substr(phone.size() - 4));
}

// Shows the first four bytes and the length, enough to tell tokens apart in a message:
// "abcdefghij" becomes "abcd…(10)".
std::string maskToken(std::string_view token) {
  return std::string(token.substr(0, std::min<std::size_t>(4, token.size()))) + "…(" +
         std::to_string(token.size()) + ")";
}

}  // namespace fw::home
