// The client of the maker's account service: sign-in by phone with a password or an SMS code,
// registration, password reset, the stored session (session.json in the data folder), and whether a
// usable session exists. The session file is the only session state: every call reads it anew, so
// every client and process of one data folder shares it. Texts for the person are Chinese.
//
// No service is built in: with `HOME_BASE_URL` unset or empty the client is not Configured(),
// sign-in is not asked for, and every call that needs the account refuses at once with
// NoAccountService(). `CLOUD_BASE_URL` names the public price list, `HOME_OEM` the product code
// (default "drell"), and `FRINDLEWICK_LOGIN=off` switches the sign-in requirement off. Passwords
// and codes are sent only to an https base (or a loopback one). The service cannot be reached from
// this build's machines: every account test runs against the loopback stand-in
// `home/fake_testing.h`, written from what the client sends and relies on (the editor's Chromium
// tests run it as the program `server/home/fake_home_server`), not against the real service.
//
//   home::Config cfg = home::FromEnv(dirs.Data);
//   home::Client client = home::New(cfg);
//   auto r = client.Login(ctx, "13812345678", "pw");   // r->Get("phone"), or r.error().text()
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "httpclient/http.h"
#include "jsval/value.h"

namespace fw::home {

// Every failure of the client: its text is the Message for the person and its HTTP status the
// Status the studio answers with (Error::HttpStatus). RetryAfter rides as the detail record.
inline constexpr ErrorId ErrAccount{"account"};
struct Retry {
  int After = 0;  // seconds; 0 when none
};
// The account error of `status` and `message`.
Error AccountError(int status, std::string message, int retryAfter = 0);
// The Retry-After seconds of an account error (0 when none or when it is another error).
int RetryAfterOf(const Error& e);

// The client's settings.
struct Config {
  std::string HomeBase;       // the account service (and its model gateway), without a trailing "/"
  std::string CloudBase;      // the public price list's site
  std::string OEM;            // the product code sent with every sign-in call and stored in the session
  std::filesystem::path Dir;  // the data folder holding session.json
  // The client of account calls; absent: one with a 30 s limit. Either way the client's copy
  // never follows a redirect.
  std::optional<httpclient::HttpClient> HTTP;
  // Called when the stored session was found expired (a 401 for its token), on the task that saw it.
  std::function<void()> OnExpired;
  bool LoginOff = false;  // sign-in switched off for this installation
};

// The one refusal of everything that needs the account when no account service is configured
// (HOME_BASE_URL unset or empty): this build ships without one, so the studio names what to set
// instead of a failed look-up of a host that is not there. Status 503, code word below.
inline constexpr std::string_view kNoAccountService =
    "没有设置账号服务：启动 Studio 前用环境变量 HOME_BASE_URL 指定账号服务的地址";
inline constexpr std::string_view kNoAccountServiceCode = "no-account-service";
// The account error of kNoAccountService (503, code "no-account-service").
Error NoAccountService();

// The settings for data folder `dir` from HOME_BASE_URL, CLOUD_BASE_URL, HOME_OEM and
// FRINDLEWICK_LOGIN (read through `env`, the process environment when null). No base is built in:
// an unset or empty HOME_BASE_URL leaves HomeBase empty (no account service), and the same for
// CLOUD_BASE_URL and CloudBase (no price list). Never fails.
Config FromEnv(const std::filesystem::path& dir,
               const std::function<std::string(const char*)>& env = nullptr);

// The stored session: session.json, keys in this order.
struct Session {
  std::string Token;
  std::string Phone;
  std::string Home;
  std::string OEM;
};

// The sign-in state the editor shows.
struct SignInStatus {
  bool Configured = false;  // an account service is configured (HomeBase not empty)
  bool Required = false;    // configured and sign-in not switched off
  bool LoggedIn = false;
  std::string OEM;
  std::optional<std::string> Phone;  // the session's phone while a valid session exists
};

// The credit summary, each text exactly as the service wrote it ("" when missing or no text).
struct CreditSummary {
  std::string Billing, Available, Debt;
};

// The account's details as the gateway's account record gives them.
struct AccountDetails {
  bool LoggedIn = false;
  std::optional<std::string> Trouble;  // signed in, but the details could not be read
  std::string Username, DisplayName, Email;
  std::int64_t RequestCount = 0, Quota = 0, UsedQuota = 0;
};

// One model of the account's catalog.
struct CatalogEntry {
  std::string ID;
  std::string Label;  // "" when the service gave none
  std::string Category;
  std::vector<std::string> Capabilities;
  std::vector<std::string> Tiers;
  std::string DefaultVariant;
  bool HasLabel = false;  // the service gave a label text, even an empty one
};
// Its JSON: id, label, category, capabilities, tiers, default_variant (empty ones left out but
// capabilities).
jsval::Value CatalogJSON(const CatalogEntry& e);

struct ModelEntry {
  std::string ID, Label;
};
// The editor's model lists by kind.
struct ModelLists {
  std::vector<ModelEntry> Text, Image, Video, Audio;
};
// {"text": [{"id","label"}...], "image", "video", "audio"}.
jsval::Value ModelsJSON(const ModelLists& m);

// Whether a model's name, tags or description holds a word of the picture, video or sound list.
bool IsImageName(std::string_view s);
bool IsVideoName(std::string_view s);
bool IsAudioName(std::string_view s);

// A call's result: a small object of text keys (and "ok" true), written in key order.
using Reply = std::map<std::string, jsval::Value>;

struct Got;  // an answer of the service (wire.h)

class Client {
 public:
  explicit Client(Config cfg) : cfg_(std::move(cfg)) {}
  const Config& config() const { return cfg_; }

  // Whether an account service is configured; without one every call that needs it answers
  // NoAccountService at once, before any traffic.
  bool Configured() const { return !cfg_.HomeBase.empty(); }
  std::string APIv1() const { return cfg_.HomeBase + "/api/v1"; }
  std::string GatewayBase() const { return APIv1() + "/model-gateway/v1"; }

  // The sign-in state; reads session.json (and may drop a session of another product code), no
  // network call. Sign-in is required only when a service is configured and it is not switched off.
  SignInStatus Status() const;
  // The stored session when it is valid for this base and product code; none otherwise (see
  // tokenAllowed). A session of another product code is deleted; one of another base stays.
  std::optional<Session> session() const;
  // The session file as it is, of any base or product code, nothing dropped (what must never be
  // shown in clear); none when it is missing or damaged.
  std::optional<Session> storedSession() const;

  // The sign-in calls. Each gives its result object or an account error: 400 for an empty required
  // field or a refusal of the service (its msg, else the call's default text), 502 when the service
  // cannot be reached, 500 when the session cannot be stored. Phones are trimmed, passwords never.
  // Password and code calls go only to a base that tokenAllowed accepts.
  Result<Reply> Login(const Context& ctx, std::string_view phone, std::string_view password) const;
  Result<Reply> SMSSend(const Context& ctx, std::string_view phone, std::string_view scene) const;
  Result<Reply> Register(const Context& ctx, std::string_view phone, std::string_view password,
                         std::string_view code, std::string_view registerCode) const;
  Result<Reply> LoginSMS(const Context& ctx, std::string_view phone, std::string_view code) const;
  Result<Reply> ResetSend(const Context& ctx, std::string_view phone) const;
  Result<Reply> ResetVerify(const Context& ctx, std::string_view phone, std::string_view code) const;
  Result<Reply> ResetCommit(const Context& ctx, std::string_view phone, std::string_view resetToken,
                            std::string_view newPassword) const;

  // Stores a session made elsewhere (a sibling program's sign-in) as a sign-in stores it. Errors:
  // the failing step of the write.
  fw::Status Use(const std::string& token, const std::string& phone) const {
    return saveSession(token, phone);
  }
  // Deletes session.json; a missing file is success. Errors: the removal's.
  fw::Status Logout() const { return clearSession(); }
  // The phone of the account `token` belongs to: 401 "登录凭据无效或已过期" when the service refuses
  // it, 502 when it cannot be reached or names no phone. The stored session is left alone.
  Result<std::string> Whose(const Context& ctx, const std::string& token) const;

  // The stored file's path.
  std::filesystem::path sessionPath() const { return cfg_.Dir / "session.json"; }
  fw::Status saveSession(const std::string& token, const std::string& phone) const;
  fw::Status clearSession() const;
  // Deletes session.json when it still holds `token` (a newer sign-in is left alone).
  void dropSession(const std::string& token) const;
  // dropSession, then OnExpired: the service answered 401 for the stored token.
  void expired(const std::string& token) const;

  // The account's details: not signed in (also after a 401, which ends the session), else signed
  // in with the details or the trouble's text. Never fails.
  AccountDetails Account(const Context& ctx) const;
  // The credit summary: 401 signed out or after a 401 of the service, 502 unreachable, else the
  // service's msg with 503 (or its own non-2xx status), "积分查询暂不可用" when it gives none.
  Result<CreditSummary> Credits(const Context& ctx) const;
  // The account's model catalog in the service's order: 401 and 502 as Credits, another status
  // with the service's msg or "模型目录获取失败".
  Result<std::vector<CatalogEntry>> Catalog(const Context& ctx) const;
  // The editor's model lists: the catalog grouped, or the public price list when signed out or the
  // catalog gives nothing; four empty lists when both fail. Never fails.
  ModelLists Models(const Context& ctx) const;

 private:
  Result<Got> signedInGet(const Context& ctx, const std::string& path) const;
  Result<Reply> loginWith(const Context& ctx, const std::string& path, const jsval::Value& body,
                          const std::string& phone, std::string_view fallback) const;
  Result<Reply> simpleOK(const Context& ctx, const std::string& path, const jsval::Value& body,
                         std::string_view fallback) const;
  std::string authPath(std::string_view path) const;
  Config cfg_;
};

// The client for `cfg`: a copy of its HTTP client (or one with a 30 s limit) that never follows a
// redirect. The caller's client is not changed.
Client New(const Config& cfg);

}  // namespace fw::home
