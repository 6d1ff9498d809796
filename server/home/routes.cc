/*
 * Serves the account client over HTTP to the studio's pages and takes over sign-ins from sibling
 * programs on the same machine. Page routes read the body's fields, call the client and turn its
 * result or account error into JSON. A sibling's token is checked with the service first, then
 * stored at once or, when another account is signed in, offered to the person, whose answer
 * arrives on a route of its own. Deciding on such an offer happens under the flow lock of the
 * shared offers. PageBell carries the news to open pages, and newHomeClient ties the client's
 * expiry callback to it.
 */
#include "home/routes.h"

#include <boost/asio/ip/address.hpp>
#include <cstdio>
#include <ctime>

#include "base/ascii.h"
#include "route/answer.h"
#include "runinfo/runinfo.h"

namespace fw::home {

namespace {

using route::Ctx;
using route::fail;
using route::JSONValue;
using route::Obj;
using route::writeJSON;

// A missing member and one that is no text both give "", so {"phone": 138} reaches the client as
// an empty phone and gets its 400 for a required field.
std::string field(const jsval::Value& body, std::string_view name) {
  jsval::Value v = body.Get(name);
  return v.Kind() == jsval::kString ? v.Str() : "";
}

// Writes the outcome of an account operation: 200 and the result in key order, an account error
// with its own status and text, anything else 500.
void homeReply(Ctx& c, const Result<Reply>& r) {
  if (!r) {
    // Only account errors carry a text meant for the person; other errors get a general one so
    // that internal details stay out of the answer.
    if (r.error().Is(ErrAccount)) return fail(c, r.error());
    return fail(c, 500, "操作失败");
  }
  Obj o;
  for (const auto& [k, v] : *r) o.Add(k, route::rawValue(v));
  writeJSON(c, 200, o);
}

void stderrLine(const std::string& line) {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  // The stamp takes 19 characters and the terminating zero, so 32 bytes are enough.
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &tm);
  std::fprintf(stderr, "%s %s\n", stamp, line.c_str());
}

// One object serves all the routes. Its dependencies are settled in the constructor and only read
// afterwards.
class Routes {
 public:
  // Log and Bell get defaults here so that the methods can use them without a check. Offers,
  // CardSync and Root may stay empty and are tested where they are used, but Home must be set.
  explicit Routes(RouteDeps d) : d_(std::move(d)) {
    if (!d_.Log) d_.Log = stderrLine;
    if (!d_.Bell) d_.Bell = std::make_shared<PageBell>();
  }

  // `self` must own this very object. Each handler keeps a copy of it, which is what keeps the
  // object alive once AddRoutes has returned.
  void add(route::Router::Group& api, const std::shared_ptr<Routes>& self) {
    auto on = [self](void (Routes::*fn)(Ctx&)) {
      return std::vector<route::HandlerFn>{[self, fn](Ctx& c) { ((*self).*fn)(c); }};
    };
    api.GET("/home/status", on(&Routes::status));
    api.POST("/home/login", on(&Routes::login));
    api.POST("/home/sms/send", on(&Routes::smsSend));
    api.POST("/home/register", on(&Routes::registerAccount));
    api.POST("/home/login/sms", on(&Routes::loginSMS));
    api.POST("/home/password-reset/send", on(&Routes::resetSend));
    api.POST("/home/password-reset/verify", on(&Routes::resetVerify));
    api.POST("/home/password-reset", on(&Routes::resetCommit));
    api.POST("/home/logout", on(&Routes::logout));
    api.GET("/home/account", on(&Routes::account));
    api.GET("/home/models", on(&Routes::models));
    api.GET("/home/signin", on(&Routes::signInPending));
    api.POST("/home/signin/answer", on(&Routes::signInAnswer));
    // The siblings' entry is registered on the root router, not in the api group with the page
    // routes, and is left out when there is no root.
    if (d_.Root) d_.Root->Handle("POST", "/sign-in", on(&Routes::signInFromApp));
  }

 private:
  // The body's fields: false when the body reader refused it (its answer stands).
  static bool fields(Ctx& c, jsval::Value* body) { return route::ObjectBody(c, body); }

  void status(Ctx& c) {
    SignInStatus st = d_.Home->Status();
    Obj o{{"required", st.Required}, {"logged_in", st.LoggedIn}, {"oem", st.OEM}};
    // The phone is written as null when nobody is signed in, so the member is present either way.
    o.Add("phone", st.Phone ? JSONValue(*st.Phone) : JSONValue(nullptr));
    // Said only where there is no service, so the record stays as it always was where one is set.
    if (!st.Configured) o.Add("configured", false);
    writeJSON(c, 200, o);
  }

  // The routes that sign in drop a sibling's pending offer once they succeeded.
  void sessionReply(Ctx& c, const Result<Reply>& r) {
    // Only a success drops the offer; after a mistyped password the person can still answer it.
    if (r) dropSignIn();
    homeReply(c, r);
  }

  void login(Ctx& c) {
    jsval::Value b;
    if (!fields(c, &b)) return;
    sessionReply(c, d_.Home->Login(c.Lifetime(), field(b, "phone"), field(b, "password")));
  }
  void registerAccount(Ctx& c) {
    jsval::Value b;
    if (!fields(c, &b)) return;
    sessionReply(c, d_.Home->Register(c.Lifetime(), field(b, "phone"), field(b, "password"), field(b, "code"),
                                      field(b, "register_code")));
  }
  void loginSMS(Ctx& c) {
    jsval::Value b;
    if (!fields(c, &b)) return;
    sessionReply(c, d_.Home->LoginSMS(c.Lifetime(), field(b, "phone"), field(b, "code")));
  }
  void smsSend(Ctx& c) {
    jsval::Value b;
    if (!fields(c, &b)) return;
    homeReply(c, d_.Home->SMSSend(c.Lifetime(), field(b, "phone"), field(b, "scene")));
  }
  void resetSend(Ctx& c) {
    jsval::Value b;
    if (!fields(c, &b)) return;
    homeReply(c, d_.Home->ResetSend(c.Lifetime(), field(b, "phone")));
  }
  void resetVerify(Ctx& c) {
    jsval::Value b;
    if (!fields(c, &b)) return;
    homeReply(c, d_.Home->ResetVerify(c.Lifetime(), field(b, "phone"), field(b, "code")));
  }
  void resetCommit(Ctx& c) {
    jsval::Value b;
    if (!fields(c, &b)) return;
    homeReply(c, d_.Home->ResetCommit(c.Lifetime(), field(b, "phone"), field(b, "reset_token"),
                                      field(b, "new_password")));
  }

  void logout(Ctx& c) {
    std::string body;
    // The content is not used, but a body that cannot be read ends the call before the session is
    // touched.
    if (!route::ReadBody(c, &body)) return;
    // A missing session file counts as success, so signing out twice answers 200 both times.
    if (!d_.Home->Logout()) return fail(c, 500, "退出登录失败");
    dropSignIn();
    writeJSON(c, 200, Obj{{"ok", true}});
  }

  // The account with its credits, members in the order of their names.
  void account(Ctx& c) {
    // Account() never fails and would merely report "not signed in", so the missing service has to
    // be refused before it is asked.
    if (!d_.Home->Configured()) return fail(c, NoAccountService());
    AccountDetails a = d_.Home->Account(c.Lifetime());
    std::optional<CreditSummary> credits;
    // Credits are asked for only when the details were readable. If they fail, the answer simply
    // lacks billing, credits and debt, and the rest still goes out.
    if (a.LoggedIn && !a.Trouble) {
      if (auto cr = d_.Home->Credits(c.Lifetime())) credits = *cr;
    }
    Obj o;
    // The members are added in alphabetical order through the blocks below, so a new one has to go
    // in at its place by name.
    if (credits)
      o.Add("billing", credits->Billing).Add("credits", credits->Available).Add("debt", credits->Debt);
    bool details = a.LoggedIn && !a.Trouble;
    if (details) o.Add("display_name", a.DisplayName).Add("email", a.Email);
    if (a.Trouble) o.Add("error", *a.Trouble);
    o.Add("logged_in", a.LoggedIn);
    if (details)
      o.Add("quota", a.Quota)
          .Add("request_count", a.RequestCount)
          .Add("used_quota", a.UsedQuota)
          .Add("username", a.Username);
    writeJSON(c, 200, o);
  }

  void models(Ctx& c) {
    jsval::Value m = ModelsJSON(d_.Home->Models(c.Lifetime()));
    Obj o;
    // The order is fixed and each kind is written even when its list is empty.
    for (const char* kind : {"text", "image", "video", "audio"}) o.Add(kind, route::rawValue(m.Get(kind)));
    writeJSON(c, 200, o);
  }

  // Sign-in from a sibling program.

  void tell(const std::string& type) const { d_.Bell->ring(type); }

  void dropSignIn() {
    // The pages are told only when clear() returns true, so a sign-in without Offers rings
    // nothing.
    if (d_.Offers && d_.Offers->clear()) tell("home-signin");
  }

  // Stores the sibling's token as the session, resyncs the card and tells the pages.
  Status adopt(const std::string& token, const std::string& phone) {
    // A failed write returns before the card sync and the bell, so neither acts on a sign-in that
    // was not stored.
    if (auto st = d_.Home->Use(token, phone); !st) return st;
    if (d_.CardSync) d_.CardSync();
    tell("home-changed");
    return {};
  }

  void log(const std::string& digest, const std::string& what, bool failed) const {
    // Only the first 8 characters of the account digest are logged, not the phone or the token.
    d_.Log(std::string(failed ? "studio: 代登录失败(账号 " : "studio: 代登录(账号 ") + digest.substr(0, 8) +
           "):" + what);
  }

  bool fromLocalProgram(const Ctx& c) const {
    boost::system::error_code ec;
    auto addr = boost::asio::ip::make_address(c.PeerAddress(), ec);
    if (ec) return false;
    bool loopback =
        addr.is_loopback() ||
        (addr.is_v6() && addr.to_v6().is_v4_mapped() &&
         boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, addr.to_v6()).is_loopback());
    // Browsers add Origin or Sec-Fetch-Site to requests made by pages, so either header means the
    // caller is a web page and not a local program.
    return loopback && c.Get("Origin").empty() && c.Get("Sec-Fetch-Site").empty();
  }

  // The body's token and account, member names in any letter case; false for a bad request.
  static bool signInBody(Ctx& c, std::string* token, std::string* account) {
    std::string body;
    bool tooLarge = false;
    // Bodies above 16384 bytes are refused.
    if (!c.ReadBody(16384, &body, &tooLarge) || tooLarge) return false;
    auto v = jsval::Parse(body);
    if (!v || v->Kind() != jsval::kObject) return false;
    // Other members are ignored. Names that differ only in case fill the same field and the last
    // one wins: "Token" followed by "token" leaves the second value.
    for (const auto& m : v->Members()) {
      std::string name = AsciiLower(m.key);
      if (name != "token" && name != "account") continue;
      if (m.val.Kind() != jsval::kString) return false;
      (name == "token" ? *token : *account) = m.val.Str();
    }
    // The account is named twice, in the body and in the header, and the two must be identical.
    return !token->empty() && !account->empty() && c.Get("X-Quenlark-Account") == *account;
  }

  // The checks run from cheap to costly: feature present, key, local caller, body, and only then
  // the call to the account service. From there on, most outcomes answer 200 with a status word
  // that the sibling reads.
  void signInFromApp(Ctx& c) {
    if (!d_.Offers) return fail(c, 404, "not found");
    std::string auth = c.Get("Authorization");
    // An empty Key refuses every caller, since "Bearer " with nothing after it would otherwise
    // compare equal to it. The 7 is the length of that prefix.
    if (!auth.starts_with("Bearer ") || d_.Key.empty() || !runinfo::ConstantTimeEqual(auth.substr(7), d_.Key))
      return fail(c, 401, "unauthorized");
    if (!fromLocalProgram(c)) return fail(c, 403, "local programs only");
    std::string token, account;
    if (!signInBody(c, &token, &account)) return fail(c, 400, "bad request");
    auto failed = [&](const std::string& message) {
      writeJSON(c, 200, Obj{{"status", "failed"}, {"message", message}});
    };
    // The lambda ends the 20 s limit together with the look-up. The call is made before the flow
    // lock is taken, so a slow service does not hold up a person's answer to an offer.
    Result<std::string> phone = [&] {
      TimeLimit limit(c.Lifetime(), std::chrono::seconds(20));
      return d_.Home->Whose(limit.Ctx(), token);
    }();
    if (!phone) {
      log(account, "核对凭据未通过", true);
      return failed(phone.error().Is(ErrAccount) ? phone.error().text() : "登录凭据核对失败");
    }
    // The sibling only claims an account; the phone the service gives for the token decides
    // whether the claim is true.
    if (AccountDigest(*phone) != account) {
      log(account, "凭据属于另一个账号", true);
      return failed("登录凭据与账号对不上");
    }
    // Held from reading the current session until it is replaced or an offer is made. signInAnswer
    // takes the same lock, so an answer cannot change the session in between.
    std::lock_guard<std::mutex> flow(d_.Offers->flow);
    std::optional<std::string> current = d_.Home->Status().Phone;
    // Nobody signed in, or the same account, needs no question: the token is stored directly. Only
    // a different account goes to the person.
    if (current && AccountDigest(*current) != account) return offerToPerson(c, token, *phone, account);
    if (!adopt(token, *phone)) {
      log(account, "保存登录状态失败", true);
      return failed("保存登录状态失败");
    }
    dropSignIn();
    log(account, "signed-in", false);
    writeJSON(c, 200, Obj{{"status", "signed-in"}, {"message", ""}});
  }

  // Another account is signed in: the person decides in an open page. Runs under the flow lock.
  void offerToPerson(Ctx& c, const std::string& token, const std::string& phone, const std::string& account) {
    // An account recorded as declined is answered at once, without asking the person again.
    if (d_.Offers->wasDeclined(account)) {
      log(account, "declined", false);
      return writeJSON(c, 200, Obj{{"status", "declined"}, {"message", ""}});
    }
    // Without an open page nobody could answer, so no offer is made and the caller gets a 503.
    if (d_.Bell->pages() <= 0) return fail(c, 503, "Studio 的界面还没有打开");
    std::string r = d_.Offers->offer(token, phone);
    // Only a pending offer gives the pages something to show; any other word just goes back to the
    // caller.
    if (r == "pending") tell("home-signin");
    log(account, r, false);
    writeJSON(c, 200, Obj{{"status", r}, {"message", ""}});
  }

  void signInPending(Ctx& c) {
    // The page gets only what pendingPhone() returns and never the token. No Offers and no pending
    // offer both read as null.
    std::optional<std::string> masked = d_.Offers ? d_.Offers->pendingPhone() : std::nullopt;
    if (!masked) return writeJSON(c, 200, Obj{{"pending", nullptr}});
    writeJSON(c, 200, Obj{{"pending", Obj{{"phone", *masked}}}});
  }

  void signInAnswer(Ctx& c) {
    if (!d_.Offers) return fail(c, 404, "not found");
    jsval::Value body;
    if (!route::JsonBody(c, &body)) return;
    // Declining is the default: a null body, a missing accept and a null accept all decline, and
    // only a true boolean accepts. Any other kind, such as the text "true", is a 400.
    bool accept = false;
    if (body.Kind() == jsval::kObject) {
      jsval::Value a = body.Get("accept");
      if (a.Kind() == jsval::kBoolean) {
        accept = a.Bool();
      } else if (!a.IsUndefined() && a.Kind() != jsval::kNull) {
        return fail(c, 400, "bad request");
      }
    } else if (body.Kind() != jsval::kNull) {
      return fail(c, 400, "bad request");
    }
    // The same lock as in signInFromApp, so taking the offer and storing its session cannot mix
    // with a sibling's sign-in.
    std::lock_guard<std::mutex> flow(d_.Offers->flow);
    SignIns::Taken t = d_.Offers->take(accept);
    if (!t.Had) return fail(c, 409, "没有待确认的登录");
    tell("home-signin");
    if (accept && !adopt(t.Token, t.Phone)) {
      log(AccountDigest(t.Phone), "同意后保存登录状态失败", true);
      return fail(c, 500, "保存登录状态失败");
    }
    writeJSON(c, 200, Obj{{"ok", true}});
  }

  RouteDeps d_;
};

}  // namespace

void PageBell::wire(std::function<void(const std::string&)> send, std::function<int()> pages) {
  // Both functions change under one lock, so a reader never finds the new one of the pair beside a
  // half-written other.
  std::lock_guard<std::mutex> l(mu_);
  send_ = std::move(send);
  pages_ = std::move(pages);
}

void PageBell::ring(const std::string& type) const {
  std::function<void(const std::string&)> send;
  {
    // Only the copy is made under the lock. The call happens outside, so a send function that
    // comes back to this bell does not block on the mutex.
    std::lock_guard<std::mutex> l(mu_);
    send = send_;
  }
  if (send) send(type);
}

int PageBell::pages() const {
  std::function<int()> pages;
  {
    std::lock_guard<std::mutex> l(mu_);
    pages = pages_;
  }
  // Counts as 0 until wired, and offerToPerson then answers 503 instead of leaving an offer nobody
  // sees.
  return pages ? pages() : 0;
}

std::shared_ptr<const Client> newHomeClient(const std::optional<Config>& given,
                                            const std::filesystem::path& home,
                                            std::shared_ptr<PageBell> bell) {
  Config cfg = given ? *given : FromEnv(home);
  if (cfg.Dir.empty()) cfg.Dir = home;
  // Replaces the callback of a given config too. The bell is captured as a shared pointer and so
  // lives at least as long as the client; it may be null, and then an expiry rings nothing.
  cfg.OnExpired = [bell] {
    if (bell) bell->ring("home-auth-expired");
  };
  return std::make_shared<const Client>(New(cfg));
}

void AddRoutes(route::Router::Group& api, const RouteDeps& d) {
  auto r = std::make_shared<Routes>(d);
  // The local pointer ends here; the copies in the registered handlers own the object from now on.
  r->add(api, r);
}

}  // namespace fw::home
