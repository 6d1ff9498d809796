#include "home/routes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "base/files.h"
#include "base/process.h"
#include "home/fake_testing.h"
#include "studio/studio.h"
#include "studio/watch_testing.h"

namespace fw::home {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using studio::testing::WSClient;
using testing::Canned;
using testing::FakeHome;

// A real studio on loopback with the account routes wired as the program wires them, over a data
// folder and an app-hub folder of its own, talking to the stand-in.
struct AccountStudio {
  // Declared first and so destroyed last, after the client and the studio that send requests to
  // it.
  FakeHome fake;
  fs::path home, hub;
  std::shared_ptr<PageBell> bell = std::make_shared<PageBell>();
  std::shared_ptr<const Client> client;
  std::shared_ptr<SignIns> offers;
  // Null until the studio has started, and for good when there are no offers.
  std::shared_ptr<AppsCard> card;
  std::unique_ptr<studio::Studio> s;
  // Atomic because a test moves it while the offers' clock may be read on a request's task.
  std::atomic<int> later{0};  // minutes the offers' clock runs ahead

  // `configured` false: no account service is set (no HOME_BASE_URL, no CLOUD_BASE_URL).
  explicit AccountStudio(const std::string& name, bool withOffers, bool configured = true) {
    // The hub lies inside the data folder, so the one remove_all in the destructor clears both.
    home = studio::testing::TempDir("home-routes-" + name);
    hub = home / "hub";
    std::string base = configured ? fake.origin() : "";
    // Settings are passed in, so the environment of whoever runs the tests plays no part. Dir
    // stays empty and becomes `home`, which is why session.json is looked for there.
    client = newHomeClient(Config{.HomeBase = base, .CloudBase = base, .OEM = "drell"}, home, bell);
    // The clock is the real one plus `later` minutes, so a test can pass the limits of an offer by
    // setting a number instead of waiting.
    if (withOffers)
      offers = std::make_shared<SignIns>(
          [this] { return SignIns::Clock::now() + std::chrono::minutes(later.load()); });
    // Port 0 lets the system pick a free port, so the real one is known only from `s` after the
    // start.
    studio::StartOptions o{.Port = 0, .Advertise = false, .Library = studio::testing::LibraryIn(home)};
    // The bell exists before the studio because the client needs it for OnExpired; here it gets
    // the functions that reach the sockets. Until this runs, a ring goes nowhere.
    o.Routes.push_back([this](route::Router::Group& api, const routehost::RouteHost& h) {
      bell->wire(h.TellPages, h.OpenPages);
      AddRoutes(
          api,
          {.Home = client, .Root = h.Root, .Bell = bell, .Key = h.Key, .Offers = offers, .CardSync = [this] {
             // Looks `card` up through `this` at each call, since it is still null when the routes
             // are added and is set only after the start.
             if (card) (void)card->sync();
           }});
    });
    s = std::move(*studio::Start(o));
    // The card carries the studio's address and key, so it cannot be made before Start has
    // returned.
    if (withOffers) {
      // A copy for the Phone function, which then shares ownership of the client and does not
      // reach through the fixture.
      auto c = client;
      // Only write() is called here, not watch(), so a new account gets onto the card through
      // CardSync. That lets a test take a changed card as proof that the request itself synced it.
      card = std::make_shared<AppsCard>(CardDeps{.Dir = hub,
                                                 .Endpoint = s->Origin,
                                                 .Secret = s->Key,
                                                 .Version = "0.4.0",
                                                 .PID = static_cast<int>(::getpid()),
                                                 .Phone = [c] { return c->Status().Phone.value_or(""); },
                                                 .Every = 100ms});
      (void)card->write();
    }
  }
  ~AccountStudio() {
    // The card goes first, while its folder still exists, then the studio closes, and the folders
    // are deleted last, when neither has a use for them.
    if (card) card->remove();
    (void)s->Close();
    fs::remove_all(home);
  }
  std::uint16_t port() const { return static_cast<std::uint16_t>(s->Port); }
  route::testing::Reply call(const std::string& method, const std::string& target,
                             const std::string& body = "",
                             std::vector<std::pair<std::string, std::string>> extra = {}) const {
    // The key and the studio's own origin, as one of its pages would send them; tests of the key
    // guard use curl() instead, which adds no such headers.
    std::vector<std::pair<std::string, std::string>> h = {
        {"x-studio-key", s->Key}, {"Origin", s->Origin}, {"Content-Type", "application/json"}};
    // Added after the standard headers, so a name given again is sent besides the first and does
    // not replace it.
    h.insert(h.end(), extra.begin(), extra.end());
    return route::testing::request(port(), method, "/api" + target, h, body);
  }
  // curl, as a person's tool sends it: the status, a line feed, the body.
  std::string curl(const std::string& method, const std::string& target, const std::string& body,
                   const std::vector<std::string>& headers, const std::vector<std::string>& more = {}) const {
    // The -w text is printed after the body, so the output is the body, a line feed, then the
    // status: `{"ok":true}`, a line feed and 200 for a sign-out. Tests check the status by the
    // ending and the body by the start.
    std::vector<std::string> argv = {"curl",          "-s", "-X", method,
                                     "--data-binary", body, "-w", "\n%{http_code}"};
    argv.insert(argv.end(), more.begin(), more.end());
    for (const auto& h : headers) {
      argv.push_back("-H");
      argv.push_back(h);
    }
    argv.push_back(s->Origin + target);
    // A failed run gives an empty string, which has neither a status nor a body for a test to
    // match.
    auto r = Run({.argv = argv});
    return r ? r->out : "";
  }
  std::unique_ptr<WSClient> page() const { return std::make_unique<WSClient>(port(), "/api/events", s->Key); }
};

TEST(AccountRoutesTest, SignInCallsThroughARealStudio) {
  AccountStudio st("calls", false);
  st.fake.account("138", "pw");
  auto r = st.call("GET", "/home/status");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"required":true,"logged_in":false,"oem":"drell","phone":null})");
  // Order matters here: the reset token is asked for before it is used, and the reset changes "pw"
  // to "pw2", which the final login needs. An array and a numeric phone get the same answer as
  // missing fields, while "{" fails earlier as bad JSON. The last case sends " 138 " and gets
  // "138" back, so blanks around a phone are trimmed.
  struct Case {
    std::string path, body;
    int status;
    std::string answer;
  } cases[] = {
      {"/home/login", "[1,2]", 400, R"({"error":"请输入手机号和密码"})"},
      {"/home/login", R"({"phone":138,"password":"pw"})", 400, R"({"error":"请输入手机号和密码"})"},
      {"/home/login", R"({"phone":"138","password":"no"})", 400, R"({"error":"手机号或密码错误"})"},
      {"/home/login", "{", 400, R"({"error":"the body is not JSON"})"},
      {"/home/sms/send", R"({"phone":" 138 ","scene":"login"})", 200, R"({"ok":true})"},
      {"/home/password-reset/verify", R"({"phone":"138","code":"123456"})", 200,
       R"({"ok":true,"reset_token":"rt-138"})"},
      {"/home/password-reset", R"({"phone":"138","reset_token":"rt-138","new_password":"pw2"})", 200,
       R"({"ok":true})"},
      {"/home/register", R"({"phone":"150","password":"p","code":"1"})", 400, R"({"error":"验证码错误"})"},
      {"/home/login", R"({"phone":" 138 ","password":"pw2"})", 200, R"({"ok":true,"phone":"138"})"},
  };
  for (const auto& c : cases) {
    auto got = st.call("POST", c.path, c.body);
    EXPECT_EQ(got.status, c.status) << c.path << " " << c.body;
    EXPECT_EQ(got.body, c.answer) << c.path << " " << c.body;
  }
  // The refused logins left nothing behind that matters; the last case alone makes this true.
  EXPECT_EQ(st.call("GET", "/home/status").body,
            R"({"required":true,"logged_in":true,"oem":"drell","phone":"138"})");
  // The session file holds the token, so no one but its owner may read or write it.
  struct stat sb {};
  ASSERT_EQ(::stat((st.home / "session.json").c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0600u);

  // The account with its credits, members by name; without credits when the summary fails.
  auto acc = st.call("GET", "/home/account");
  // The request count is 2^53 + 1, which a double cannot hold: it would come back ending in 992.
  // The match shows the number passes through as an integer.
  EXPECT_EQ(
      acc.body,
      R"({"billing":"ledger","credits":"1234.50","debt":"0.00","display_name":"Ann","email":"ann@example.com",)"
      R"("logged_in":true,"quota":500,"request_count":9007199254740993,"used_quota":12,"username":"u138"})");
  // A failed summary costs only the credits; the rest of the account is still answered.
  st.fake.script("GET", "/api/v1/credit/summary", {.Status = 500, .Body = "x"});
  EXPECT_EQ(st.call("GET", "/home/account").body.find("credits"), std::string::npos);
  // Here the service reports its failure in the body, with HTTP status 200 and code -1. Its
  // message is passed on and the person stays signed in, unlike with an expired token.
  st.fake.script("GET", "/api/v1/model-gateway/self", {.Status = 200, .Body = R"({"code":-1,"msg":"停用"})"});
  // Clears the recorded requests, as the two account reads above already asked for the summary.
  // What is found below then belongs to the next call alone.
  st.fake.forget();
  EXPECT_EQ(st.call("GET", "/home/account").body, R"({"error":"停用","logged_in":true})");
  EXPECT_TRUE(st.fake.to("/api/v1/credit/summary").empty());
  // A model without capabilities counts as text, one with "image" goes to the image list, and the
  // id serves as the label when no name is given.
  st.fake.catalog(R"({"data":[{"id":"qwen-max"},{"id":"img","capabilities":["image"]}]})");
  EXPECT_EQ(
      st.call("GET", "/home/models").body,
      R"({"text":[{"id":"qwen-max","label":"qwen-max"}],"image":[{"id":"img","label":"img"}],"video":[],"audio":[]})");

  // Sign-out with an empty body, twice; and the key guard in front of all of it.
  std::string out =
      st.curl("POST", "/api/home/logout", "", {"x-studio-key: " + st.s->Key, "Origin: " + st.s->Origin});
  EXPECT_EQ(out, "{\"ok\":true}\n200");
  // Signing out when already signed out is no error, so a page may repeat it.
  EXPECT_EQ(st.call("POST", "/home/logout").body, R"({"ok":true})");
  EXPECT_EQ(st.curl("GET", "/api/home/status", "", {}).substr(0, 1), "{");
  EXPECT_TRUE(st.curl("GET", "/api/home/status", "", {}).ends_with("\n401"));
  // The right origin does not make up for a missing key, even with a correct password.
  EXPECT_TRUE(
      st.curl("POST", "/api/home/login", R"({"phone":"138","password":"pw2"})", {"Origin: " + st.s->Origin})
          .ends_with("\n401"));
  EXPECT_FALSE(fs::exists(st.home / "session.json"));
}

// Without an account service nothing asks for a sign-in, nothing is sent anywhere, and every call
// that needs the account answers the one refusal that names HOME_BASE_URL.
// A sign-in whose caller hangs up ends its call to the account service then, rather than waiting
// for the service's answer on nobody's behalf.
TEST(AccountRoutesTest, ACallEndsWhenItsCallerHangsUp) {
  AccountStudio st("hangup", false);
  // The service sends "{" and then pauses for 30 seconds, so the login cannot finish while curl
  // waits its one second.
  st.fake.script("POST", "/api/v1/auth/login/password",
                 {.Pieces = {"{", R"("code":0,"msg":"ok","data":null})"}, .Gap = std::chrono::seconds(30)});
  // curl gives up after a second, while the service holds its answer back.
  (void)st.curl(
      "POST", "/api/home/login", R"({"phone":"138","password":"pw"})",
      {"x-studio-key: " + st.s->Key, "Origin: " + st.s->Origin, "Content-Type: application/json", "Expect:"},
      {"--max-time", "1"});
  // The 8 second limit is far below the 30 second pause, so the wait cannot succeed merely because
  // the service got to the end of its answer.
  EXPECT_TRUE(st.fake.waitStreamed(1, 1, std::chrono::seconds(8)))
      << "the studio went on waiting for the account service after its caller left";
  // The abandoned request must not take the studio down or block the next one.
  EXPECT_EQ(st.call("GET", "/home/status").status, 200);
}

TEST(AccountRoutesTest, WithoutAServiceNothingIsRequiredAndEveryCallSaysWhy) {
  AccountStudio st("none", false, false);
  // A session stored for some service earlier does not count here, and is kept for it.
  ASSERT_TRUE(WriteFileAtomic(st.home / "session.json",
                              R"({"token":"t","phone":"138","home":"","oem":"drell"})", 0600));
  EXPECT_EQ(st.call("GET", "/home/status").body,
            R"({"required":false,"logged_in":false,"oem":"drell","phone":null,"configured":false})");
  // Built from the same constant the routes use, so a reworded refusal does not break the test.
  std::string refusal =
      R"({"error":")" + std::string(kNoAccountService) + R"(","code":"no-account-service"})";
  // Each body is complete on purpose: fields are checked before the service, so a missing one
  // would give 400 instead of the refusal.
  struct Case {
    std::string method, path, body;
  } cases[] = {
      {"POST", "/home/login", R"({"phone":"138","password":"pw"})"},
      {"POST", "/home/login/sms", R"({"phone":"138","code":"1"})"},
      {"POST", "/home/sms/send", R"({"phone":"138","scene":"login"})"},
      {"POST", "/home/register", R"({"phone":"138","password":"p","code":"1"})"},
      {"POST", "/home/password-reset/send", R"({"phone":"138"})"},
      {"POST", "/home/password-reset/verify", R"({"phone":"138","code":"1"})"},
      {"POST", "/home/password-reset", R"({"phone":"138","reset_token":"r","new_password":"p"})"},
      {"GET", "/home/account", ""},
  };
  for (const auto& c : cases) {
    auto got = st.call(c.method, c.path, c.body);
    EXPECT_EQ(got.status, 503) << c.path;
    EXPECT_EQ(got.body, refusal) << c.path;
  }
  // An empty field is still named first: the person fixes what they typed before anything else.
  EXPECT_EQ(st.call("POST", "/home/login", R"({"phone":""})").body, R"({"error":"请输入手机号和密码"})");
  // The model list is the exception to the refusal: it answers empty lists, so a page can show its
  // pickers without an account.
  EXPECT_EQ(st.call("GET", "/home/models").body, R"({"text":[],"image":[],"video":[],"audio":[]})");
  EXPECT_TRUE(st.fake.to("/api/v1/auth/login/password").empty());
  EXPECT_TRUE(st.fake.to("/api/pricing").empty());
  EXPECT_TRUE(fs::exists(st.home / "session.json"));
}

TEST(AccountRoutesTest, ExpiredSessionTellsEveryOpenPage) {
  AccountStudio st("expiry", false);
  st.fake.account("138", "pw");
  ASSERT_EQ(st.call("POST", "/home/login", R"({"phone":"138","password":"pw"})").status, 200);
  // Both pages must be connected before the token is revoked, since the event goes to the pages
  // open at that moment.
  auto a = st.page();
  auto b = st.page();
  ASSERT_TRUE(a->open && b->open);
  // Taken from the session file, so that exactly the studio's own token is revoked. The studio
  // learns of it only on its next call to the service.
  std::string token = jsval::Parse(*ReadFile(st.home / "session.json"))->Get("token").Str();
  st.fake.revoke(token);
  EXPECT_EQ(st.call("GET", "/home/account").body, R"({"logged_in":false})");
  EXPECT_EQ(a->nextOf("home-auth-expired", 10s), R"({"type":"home-auth-expired"})");
  EXPECT_EQ(b->nextOf("home-auth-expired", 10s), R"({"type":"home-auth-expired"})");
  EXPECT_FALSE(fs::exists(st.home / "session.json"));
  // Signed out already: the next read tells no one.
  EXPECT_EQ(st.call("GET", "/home/account").body, R"({"logged_in":false})");
  // nextOf gives an empty string when its time runs out, so this check waits the full 300 ms.
  EXPECT_EQ(a->nextOf("home-auth-expired", 300ms), "");
}

}  // namespace
}  // namespace fw::home

namespace fw::home {
namespace {

// The sibling program's request: its bearer, its account header and body.
route::testing::Reply signIn(const AccountStudio& st, const std::string& body, const std::string& account,
                             std::vector<std::pair<std::string, std::string>> extra = {},
                             const std::string& bearer = "") {
  // An empty `bearer` stands for the studio's real key, so a case that wants a bad header must
  // pass a non-empty one.
  std::vector<std::pair<std::string, std::string>> h = {
      {"Authorization", bearer.empty() ? "Bearer " + st.s->Key : bearer},
      {"X-Quenlark-Account", account},
      {"Content-Type", "application/json"}};
  h.insert(h.end(), extra.begin(), extra.end());
  // The target has no /api prefix and no x-studio-key goes along: this route is outside the key
  // group and checks the bearer itself.
  return route::testing::request(st.port(), "POST", "/sign-in", h, body);
}

std::string tokenBody(const std::string& token, const std::string& account,
                      const std::string& tokenKey = "token", const std::string& accountKey = "account") {
  // Joined without escaping, so the arguments must hold no quotes or backslashes. The member names
  // can be changed to try other letter cases.
  return "{\"" + tokenKey + "\":\"" + token + "\",\"" + accountKey + "\":\"" + account + "\"}";
}

std::string cardAccount(const AccountStudio& st) {
  auto text = ReadFile(st.hub / "drell.json");
  if (!text) return "<none>";
  return jsval::Parse(*text)->Get("account").Str();
}

TEST(SignInRoutesTest, GuardsOfTheSiblingRoute) {
  AccountStudio st("guards", true);
  std::string phone = "13812345678", digest = AccountDigest(phone);
  std::string token = st.fake.tokenFor(phone);
  std::string body = tokenBody(token, digest);
  // The requests are sent while this array is being filled, top to bottom, and the loop below only
  // compares. Malformed or unauthorised requests get an error status; once the request itself is
  // in order, a token that the service rejects or that belongs to another account gives 200 with
  // "failed". The oversized body is padded with blanks to 16,385 bytes, so it is still valid JSON
  // and only its length is wrong.
  struct Case {
    std::string name;
    route::testing::Reply got;
    int status;
    std::string answer;
  } cases[] = {
      {"lower-case scheme", signIn(st, body, digest, {}, "bearer " + st.s->Key), 401,
       R"({"error":"unauthorized"})"},
      {"no bearer", signIn(st, body, digest, {}, "Basic x"), 401, R"({"error":"unauthorized"})"},
      {"wrong key", signIn(st, body, digest, {}, "Bearer " + std::string(48, 'z')), 401,
       R"({"error":"unauthorized"})"},
      {"from a page", signIn(st, body, digest, {{"Origin", "http://evil.example"}}), 403,
       R"({"error":"local programs only"})"},
      {"fetch metadata", signIn(st, body, digest, {{"Sec-Fetch-Site", "cross-site"}}), 403,
       R"({"error":"local programs only"})"},
      {"one byte over", signIn(st, body + std::string(16385 - body.size(), ' '), digest), 400,
       R"({"error":"bad request"})"},
      {"header differs", signIn(st, body, digest + "0"), 400, R"({"error":"bad request"})"},
      {"empty token", signIn(st, tokenBody("", digest), digest), 400, R"({"error":"bad request"})"},
      {"number token", signIn(st, R"({"token":5,"account":")" + digest + "\"}", digest), 400,
       R"({"error":"bad request"})"},
      {"array", signIn(st, "[]", digest), 400, R"({"error":"bad request"})"},
      {"unknown token", signIn(st, tokenBody("nope", digest), digest), 200,
       R"({"status":"failed","message":"登录凭据无效或已过期"})"},
      {"other account",
       signIn(st, tokenBody(token, AccountDigest("13900000000")), AccountDigest("13900000000")), 200,
       R"({"status":"failed","message":"登录凭据与账号对不上"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got.status, c.status) << c.name;
    EXPECT_EQ(c.got.body, c.answer) << c.name;
  }
  // Must hold before the next request too: with someone signed in, that one could be offered
  // instead of adopted at once.
  EXPECT_FALSE(fs::exists(st.home / "session.json"));
  // Exactly 16,384 bytes is read and judged; member names in any letter case.
  std::string upper = tokenBody(token, digest, "TOKEN", "Account");
  auto exact = signIn(st, upper + std::string(16384 - upper.size(), ' '), digest);
  EXPECT_EQ(exact.body, R"({"status":"signed-in","message":""})");
}

TEST(SignInRoutesTest, AdoptOfferDeclineAndLapse) {
  AccountStudio st("offers", true);
  // Written with a country code, a blank and dashes, to show that the digest depends on the number
  // and not on how it is typed.
  std::string ann = "13812345678", bob = "+86 139-0000-1111";
  EXPECT_EQ(cardAccount(st), "");
  // Nobody signed in: adopted at once, the card follows within the request, pages hear of it.
  auto page = st.page();
  ASSERT_TRUE(page->open);
  auto r = signIn(st, tokenBody(st.fake.tokenFor(ann), AccountDigest(ann)), AccountDigest(ann));
  EXPECT_EQ(r.body, R"({"status":"signed-in","message":""})");
  // Read right after the reply with no waiting, so the sync must be done before the request is
  // answered.
  EXPECT_EQ(cardAccount(st), AccountDigest(ann));
  EXPECT_EQ(page->nextOf("home-changed", 10s), R"({"type":"home-changed"})");
  EXPECT_EQ(st.call("GET", "/home/status").body.find(R"("phone":"13812345678")") != std::string::npos, true);

  // Another account with no page open: 503 and no offer.
  page->close();
  // The studio notices a closed socket a little later, so this waits up to 2 seconds (200 times 10
  // ms). Otherwise the next request could still count a page and make an offer.
  for (int i = 0; i < 200 && st.s->state().Pages() > 0; i++) std::this_thread::sleep_for(10ms);
  std::string bobDigest = AccountDigest(bob);
  EXPECT_EQ(bobDigest, AccountDigest("13900001111"));
  r = signIn(st, tokenBody(st.fake.tokenFor(bob), bobDigest), bobDigest);
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, R"({"error":"Studio 的界面还没有打开"})");
  EXPECT_EQ(st.call("GET", "/home/signin").body, R"({"pending":null})");

  // With a page: offered, the page is told and shows the masked phone.
  page = st.page();
  ASSERT_TRUE(page->open);
  r = signIn(st, tokenBody(st.fake.tokenFor(bob), bobDigest), bobDigest);
  EXPECT_EQ(r.body, R"({"status":"pending","message":""})");
  EXPECT_NE(page->nextOf("home-signin", 10s), "");
  // The first three and last four characters stay and each one between becomes a star, blank and
  // dashes included.
  EXPECT_EQ(st.call("GET", "/home/signin").body, R"({"pending":{"phone":"+86**********1111"}})");

  // A failed login of the person keeps the offer; a successful one drops it and tells the pages.
  st.fake.account("150", "pw");
  // Account 150 is not the one on offer: any successful login of the person settles the question.
  EXPECT_EQ(st.call("POST", "/home/login", R"({"phone":"150","password":"bad"})").status, 400);
  EXPECT_NE(st.call("GET", "/home/signin").body, R"({"pending":null})");
  EXPECT_EQ(st.call("POST", "/home/login", R"({"phone":"150","password":"pw"})").status, 200);
  EXPECT_EQ(st.call("GET", "/home/signin").body, R"({"pending":null})");
  EXPECT_NE(page->nextOf("home-signin", 10s), "");

  // Declined (an empty answer declines), then offered again within 10 minutes: declined unasked.
  r = signIn(st, tokenBody(st.fake.tokenFor(bob), bobDigest), bobDigest);
  EXPECT_EQ(r.body, R"({"status":"pending","message":""})");
  EXPECT_EQ(st.call("POST", "/home/signin/answer", "").body, R"({"ok":true})");
  // With the offer already declined, "yes" still gives "bad request" and not the answer for a
  // missing offer, so the type of `accept` is checked first.
  EXPECT_EQ(st.call("POST", "/home/signin/answer", R"({"accept":"yes"})").body, R"({"error":"bad request"})");
  EXPECT_EQ(st.call("POST", "/home/signin/answer", R"({"accept":true})").body,
            R"({"error":"没有待确认的登录"})");
  // The clock has not been moved yet, so the refusal is still remembered and no page is asked
  // again.
  r = signIn(st, tokenBody(st.fake.tokenFor(bob), bobDigest), bobDigest);
  EXPECT_EQ(r.body, R"({"status":"declined","message":""})");
  // After 10 minutes it is offered again; answered after 5 more it has lapsed.
  st.later = 11;
  r = signIn(st, tokenBody(st.fake.tokenFor(bob), bobDigest), bobDigest);
  EXPECT_EQ(r.body, R"({"status":"pending","message":""})");
  // The offer was made at minute 11, so it is now 6 minutes old, past its limit of 5.
  st.later = 17;
  auto late = st.call("POST", "/home/signin/answer", R"({"accept":true})");
  EXPECT_EQ(late.status, 409);
  EXPECT_EQ(late.body, R"({"error":"没有待确认的登录"})");
  // Accepted in time: the sibling's account becomes the session and the card follows.
  r = signIn(st, tokenBody(st.fake.tokenFor(bob), bobDigest), bobDigest);
  EXPECT_EQ(st.call("POST", "/home/signin/answer", R"({"accept":true})").body, R"({"ok":true})");
  EXPECT_EQ(cardAccount(st), bobDigest);
  // The session keeps the phone as it was written, blank and dashes included; only the digest
  // normalises it.
  EXPECT_EQ(st.client->Status().Phone.value_or(""), bob);
}

TEST(SignInRoutesTest, WithoutOffersTheRoutesAreAbsent) {
  AccountStudio st("nooffers", false);
  // The bearer is right here, so the 404 comes from the missing route and not from the key check.
  auto r = signIn(st, "{}", "x");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, R"({"error":"not found"})");
  // This one still answers without offers, so a page can ask for a pending sign-in without knowing
  // whether the feature is on.
  EXPECT_EQ(st.call("GET", "/home/signin").body, R"({"pending":null})");
  EXPECT_EQ(st.call("POST", "/home/signin/answer", "{}").status, 404);
}

TEST(AppsCardTest, OneLinePrivateAndLeftWhenAnotherStudioWroteIt) {
  fs::path dir = studio::testing::TempDir("home-card");
  std::string phone;
  // Guards `phone`, which the test changes while the card's watch may be reading it.
  std::mutex mu;
  auto phoneFn = [&] {
    std::lock_guard<std::mutex> l(mu);
    return phone;
  };
  {
    AppsCard card({.Dir = dir / "hub",
                   .Endpoint = "http://127.0.0.1:4747",
                   .Secret = "k",
                   .Version = "0.4.0",
                   .PID = 42,
                   .Phone = phoneFn,
                   .Program = [] { return Result<fs::path>(fs::path("/opt/fw/frindlewick")); },
                   .Every = 50ms});
    ASSERT_TRUE(card.write());
    auto text = *ReadFile(card.file());
    // Compared byte for byte: one line, members in this order, a line feed at the end. The account
    // is empty because `phone` is.
    EXPECT_EQ(
        text,
        R"({"app":"drell","name":"Quenlark Drell","version":"0.4.0","capabilityVersion":1,"pid":42,)"
        R"("endpoint":"http://127.0.0.1:4747","secret":"k","account":"","command":"/opt/fw/frindlewick"})"
        "\n");
    struct stat sb {};
    ASSERT_EQ(::stat(card.file().c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0600u);
    // The card holds the studio's key, so the folder is closed to other users as well as the file.
    ASSERT_EQ(::stat((dir / "hub").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0700u);
    // The resync follows a sign-in.
    card.watch();
    {
      std::lock_guard<std::mutex> l(mu);
      phone = "138 1234 5678";
    }
    std::string want = AccountDigest("13812345678");
    // Polls for up to 4 seconds (400 times 10 ms), ample for a watch that looks every 50 ms.
    for (int i = 0; i < 400 && ReadFile(card.file())->find(want) == std::string::npos; i++)
      std::this_thread::sleep_for(10ms);
    EXPECT_NE(ReadFile(card.file())->find(want), std::string::npos);
    // Another studio took the card over: closing leaves it.
    ASSERT_TRUE(
        WriteFileAtomic(card.file(), R"({"app":"drell","pid":43,"endpoint":"http://127.0.0.1:4747"})", 0600));
    // The endpoint in the file is the same as this card's and only the pid differs, 43 against 42,
    // so a matching address is not enough to count the card as one's own.
    card.remove();
    EXPECT_TRUE(fs::exists(card.file()));
  }
  // No Phone function is given, and the card can still be written. write() also replaces the card
  // left by pid 43: ownership is checked on removal, not on writing.
  AppsCard own({.Dir = dir / "hub", .Endpoint = "http://127.0.0.1:1", .PID = 7, .Program = [] {
                  return Result<fs::path>(fs::path("/x"));
                }});
  ASSERT_TRUE(own.write());
  own.remove();
  EXPECT_FALSE(fs::exists(own.file()));
  // Success is reported although no file appears, so a late write during shutdown is no error and
  // cannot bring the card back.
  EXPECT_TRUE(own.write());  // after removal nothing is written again
  EXPECT_FALSE(fs::exists(own.file()));
  fs::remove_all(dir);
}

TEST(AppsCardTest, DigestAndHubFolder) {
  // Text that holds no phone number has an empty digest, the same value a card shows when nobody
  // is signed in.
  EXPECT_EQ(AccountDigest("abc"), "");
  EXPECT_EQ(AccountDigest("+86 138-1234-5678"), AccountDigest("13812345678"));
  EXPECT_EQ(AccountDigest("13812345678").size(), 64u);
  // Stands in for the environment; a name not in the map reads as an empty string.
  auto env = [](std::map<std::string, std::string> m) {
    return [m](const char* n) {
      auto it = m.find(n);
      return it == m.end() ? std::string() : it->second;
    };
  };
  // The explicit folder wins over APPDATA and is used as it is, while the others get Quenlark/apps
  // added below them.
  EXPECT_EQ(AppsHubDir(env({{"QUENLARK_APPS_DIR", "/hub"}, {"APPDATA", "/ad"}})), fs::path("/hub"));
  EXPECT_EQ(AppsHubDir(env({{"APPDATA", "/ad"}})), fs::path("/ad/Quenlark/apps"));
  EXPECT_EQ(AppsHubDir(env({{"HOME", "/home/ann"}})), fs::path("/home/ann/.config/Quenlark/apps"));
  // With none of the variables set the result is a relative path, so it depends on the working
  // directory.
  EXPECT_EQ(AppsHubDir(env({})), fs::path("Quenlark/apps"));
}

}  // namespace
}  // namespace fw::home
