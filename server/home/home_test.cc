/*
 * Tests the account client end to end against FakeHome, a loopback service that records requests
 * and can be scripted with canned answers. The HomeTest fixture gives each test its own data
 * folder and fake. A test usually signs in or writes session.json by hand, then checks the result,
 * the requests the fake received and the file left on disk. Because the session lives only in that
 * file, clients made one after another from cfg() see the same sign-in. Settings, the address rule
 * for secrets and phone masking are checked as plain functions without the fixture.
 */
#include "home/home.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "base/files.h"
#include "home/fake_testing.h"
#include "home/internal.h"

namespace fw::home {
namespace {

namespace fs = std::filesystem;
using testing::Canned;
using testing::FakeHome;

// Clients made from cfg() hold a callback that captures the fixture, so they must not outlive the
// test body.
class HomeTest : public ::testing::Test {
 protected:
  // The process id keeps parallel test runs apart and the counter keeps the tests of one process
  // apart, for example fw-home-4711-0 and then fw-home-4711-1. The folder is only cleared, not
  // created: a test that writes files before any sign-in has to create it first.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("fw-home-" + std::to_string(::getpid()) + "-" + std::to_string(n_++));
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Dir is a subfolder that does not exist yet, so the first stored session must create it; the
  // login test checks the mode it gets. Both bases point at the one fake.
  Config cfg() const {
    return Config{.HomeBase = fake_.origin(),
                  .CloudBase = fake_.origin(),
                  .OEM = "drell",
                  .Dir = dir_ / "data",
                  .OnExpired = [this] { expiredCalls_++; }};
  }
  Client client() const { return New(cfg()); }
  // A missing file and an empty one both read as "", so comparing with "" is how the tests say
  // that no session is stored.
  std::string stored() const {
    auto t = ReadFile(dir_ / "data" / "session.json");
    return t ? *t : "";
  }
  static inline int n_ = 0;
  fs::path dir_;
  FakeHome fake_;
  // Mutable because cfg() is const and its OnExpired callback still has to count.
  mutable std::atomic<int> expiredCalls_{0};
};

TEST(FromEnvTest, TrimsBasesReadsProductAndSwitch) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string home, cloud, oem;
    bool off;
  } cases[] = {
      {{{"HOME_BASE_URL", " https://h.example///"}, {"CLOUD_BASE_URL", "https://c.example/ "}},
       "https://h.example",
       "https://c.example",
       "drell",
       false},
      {{{"HOME_OEM", "  acme "}, {"FRINDLEWICK_LOGIN", "  OFF "}},
       "",
       "",
       "acme",
       true},
      {{{"FRINDLEWICK_LOGIN", "no"}},
       "",
       "",
       "drell",
       false},
      {{{"FRINDLEWICK_LOGIN", "0"}, {"HOME_BASE_URL", "  "}},
       "",
       "",
       "drell",
       false},
      {{{"FRINDLEWICK_LOGIN", "false"}},
       "",
       "",
       "drell",
       false},
  };
  for (const auto& c : cases) {
    // An unset name reads as "", the same as a variable set to nothing, so the lookup cannot tell
    // the two apart.
    Config cfg = FromEnv("/d", [&](const char* n) {
      auto it = c.env.find(n);
      return it == c.env.end() ? std::string() : it->second;
    });
    EXPECT_EQ(cfg.HomeBase, c.home);
    EXPECT_EQ(cfg.CloudBase, c.cloud);
    EXPECT_EQ(cfg.OEM, c.oem);
    EXPECT_EQ(cfg.LoginOff, c.off);
    EXPECT_EQ(cfg.Dir, fs::path("/d"));
  }
}

TEST(TokenAllowedTest, HttpsOrLoopbackOnly) {
  struct Case {
    const char* url;
    bool ok;
  } cases[] = {
      {"https://home.example", true},
      {"HTTPS://home.example:8443", true},
      {"http://localhost:9", true},
      {"http://LocalHost", true},
      {"http://127.0.0.1:80", true},
      {"http://127.9.8.7", true},
      {"http://[::1]:5000", true},
      {"http://home.example", false},
      {"http://128.0.0.1", false},
      {"http://localhost.evil.com", false},
      {"ftp://127.0.0.1", false},
      {"https://", false},
      {"not a url", false},
      {"http://[::2]", false},
      {"http://127.0.0.1.nip.io", false},
      {"http://127.0.0.1@evil.example", false},
      {"http://evil.example#@127.0.0.1", false},
      // curl, which connects, reads the host after the "@" here: loopback it is.
      {"http://evil.example\\@127.0.0.1/", true},
  };
  for (const auto& c : cases) EXPECT_EQ(tokenAllowed(c.url), c.ok) << c.url;
}

TEST_F(HomeTest, LoginSendsTrimmedPhoneUntrimmedPasswordAndStoresSession) {
  // Blanks are part of this password and must arrive unchanged, while the phone is passed with
  // blanks and must arrive as "138".
  fake_.account("138", " pw ");
  auto r = client().Login(Context(), " 138 ", " pw ");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->at("phone").Str(), "138");
  EXPECT_TRUE(r->at("ok").Bool());
  auto got = fake_.to("/api/v1/auth/login/password");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Query, "code=drell");
  EXPECT_EQ(got[0].header("Accept-Language"), "zh-CN");
  EXPECT_EQ(got[0].header("Content-Type"), "application/json");
  // A sign-in call carries no bearer token, since there is no session yet.
  EXPECT_EQ(got[0].header("Authorization"), "");
  EXPECT_EQ(got[0].Keys, (std::vector<std::string>{"password", "phone"}));
  EXPECT_EQ(got[0].field("password"), " pw ");
  EXPECT_EQ(got[0].field("phone"), "138");
  auto s = jsval::Parse(stored());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->InsertionKeys().size(), 4u);
  // The order matters here as well as the names: the file is written as token, phone, home, oem.
  EXPECT_EQ(std::vector<std::string>(s->Keys()), (std::vector<std::string>{"token", "phone", "home", "oem"}));
  EXPECT_EQ(s->Get("phone").Str(), "138");
  EXPECT_EQ(s->Get("home").Str(), fake_.origin());
  // The file holds a bearer token, so only its owner may read it or enter its folder. The mask
  // 0777 strips the file type bits from st_mode before the comparison.
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "data" / "session.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir_ / "data").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Nothing but session.json may remain, so a temporary file left behind by the write would fail
  // here.
  for (const auto& e : fs::directory_iterator(dir_ / "data")) EXPECT_EQ(e.path().filename(), "session.json");
  // This is a new client, so its answer can only have come from the file.
  auto status = client().Status();
  EXPECT_TRUE(status.Required);
  EXPECT_TRUE(status.LoggedIn);
  EXPECT_EQ(status.Phone.value_or(""), "138");
}

// What the envelope decides, whatever the HTTP status says.
TEST_F(HomeTest, EnvelopeCodesAndAnswerForms) {
  fake_.account("138", "pw");
  // Success needs a numeric code equal to zero and a non-empty text token: 0.0 and -0 pass, while
  // "0", null and a missing code do not. With those in place even HTTP 500 is a success, and
  // without them HTTP 200 is a refusal. Refusals come back as 400 with the service's msg, or the
  // call's default text when msg is empty or the body is no JSON object. The last row hides a good
  // answer behind 1,100,000 blanks and must be refused for its size.
  struct Case {
    Canned answer;
    int status;
    std::string text;  // "" for success
  } cases[] = {
      {{.Body = R"({"code":"0","data":{"token":"t"}})"}, 400, "登录失败"},
      {{.Body = R"({"code":0.0,"data":{"token":"t"}})"}, 0, ""},
      {{.Body = R"({"code":-0,"data":{"token":"t"}})"}, 0, ""},
      {{.Body = R"({"code":null,"msg":"","data":{"token":"t"}})"}, 400, "登录失败"},
      {{.Body = R"({"data":{"token":"t"}})"}, 400, "登录失败"},
      {{.Body = R"({"code":0,"data":{"token":""}})"}, 400, "登录失败"},
      {{.Body = R"({"code":0,"data":{"token":7}})"}, 400, "登录失败"},
      {{.Body = R"({"code":7,"msg":"账号已冻结"})"}, 400, "账号已冻结"},
      {{.Status = 500, .Body = R"({"code":0,"data":{"token":"t"}})"}, 0, ""},
      {{.Status = 200, .Body = "<html><body>portal</body></html>", .Type = "text/html"}, 400, "登录失败"},
      {{.Status = 401, .Body = R"({"code":401,"msg":"请先登录"})"}, 400, "请先登录"},
      {{.Status = 429, .Body = "slow down", .Headers = {{"Retry-After", "30"}}}, 400, "登录失败"},
      {{.Status = 302, .Body = "", .Headers = {{"Location", "https://elsewhere.example/"}}}, 400, "登录失败"},
      {{.Body = "[1,2]"}, 400, "登录失败"},
      {{.Body = std::string(1100000, ' ') + R"({"code":0,"data":{"token":"t"}})"}, 400, "登录失败"},
  };
  for (const auto& c : cases) {
    // A scripted answer serves one request, so each row is used up by the Login that follows it.
    fake_.script("POST", "/api/v1/auth/login/password", c.answer);
    auto r = client().Login(Context(), "138", "pw");
    if (c.text.empty()) {
      EXPECT_TRUE(r) << c.answer.Body.substr(0, 60);
    } else {
      ASSERT_FALSE(r) << c.answer.Body.substr(0, 60);
      EXPECT_EQ(r.error().HttpStatus(), c.status);
      EXPECT_EQ(r.error().text(), c.text);
    }
  }
  // The redirect was not followed: one request per case.
  EXPECT_EQ(fake_.to("/api/v1/auth/login/password").size(), std::size(cases));
}

TEST_F(HomeTest, EachSignInCallSucceedsAndRefuses) {
  fake_.account("139", "old");
  Client c = client();
  Context ctx;
  // Required fields first: nothing is sent.
  struct Refusal {
    Result<Reply> r;
    std::string text;
  } empties[] = {
      {c.Login(ctx, " ", "pw"), "请输入手机号和密码"},
      {c.Login(ctx, "139", ""), "请输入手机号和密码"},
      {c.SMSSend(ctx, "", "login"), "请输入手机号"},
      {c.Register(ctx, "139", "pw", " ", ""), "请输入手机号、密码和验证码"},
      {c.LoginSMS(ctx, "139", ""), "请输入手机号和验证码"},
      {c.ResetSend(ctx, "\t"), "请输入手机号"},
      {c.ResetVerify(ctx, "", "1"), "请输入手机号和验证码"},
      {c.ResetCommit(ctx, "139", "", "new"), "参数不完整"},
  };
  for (const auto& e : empties) {
    ASSERT_FALSE(e.r);
    EXPECT_EQ(e.r.error().HttpStatus(), 400);
    EXPECT_EQ(e.r.error().text(), e.text);
  }
  EXPECT_TRUE(fake_.requests().empty());

  // The service's own refusal texts, and the calls' defaults when it gives none.
  struct Refused {
    std::string path;
    std::function<Result<Reply>()> call;
    std::string fallback;
  } refused[] = {
      {"/api/v1/auth/sms/send", [&] { return c.SMSSend(ctx, "139", ""); }, "验证码发送失败"},
      {"/api/v1/auth/register", [&] { return c.Register(ctx, "139", "pw", "1", ""); }, "注册失败"},
      {"/api/v1/auth/login/sms", [&] { return c.LoginSMS(ctx, "139", "1"); }, "登录失败"},
      {"/api/v1/auth/password-reset/sms/send", [&] { return c.ResetSend(ctx, "139"); }, "验证码发送失败"},
      {"/api/v1/auth/password-reset/sms/verify", [&] { return c.ResetVerify(ctx, "139", "1"); },
       "验证码校验失败"},
      {"/api/v1/auth/password-reset", [&] { return c.ResetCommit(ctx, "139", "rt", "n"); }, "密码重置失败"},
  };
  for (const auto& r : refused) {
    // Two answers are queued for one path: the first call gets the service's msg, the second gets
    // a body that is no JSON and so falls back to the call's own text. The 503 of the second
    // answer is not passed on; the error's status is 400 in that case.
    fake_.script("POST", r.path, {.Body = R"({"code":5,"msg":"不行"})"});
    fake_.script("POST", r.path, {.Status = 503, .Body = "busy"});
    auto a = r.call();
    auto b = r.call();
    ASSERT_FALSE(a);
    ASSERT_FALSE(b);
    EXPECT_EQ(a.error().text(), "不行") << r.path;
    EXPECT_EQ(b.error().text(), r.fallback) << r.path;
    EXPECT_EQ(b.error().HttpStatus(), 400);
  }
  // The refused registration and SMS sign-in above must not have stored anything.
  EXPECT_EQ(stored(), "");

  // The whole reset, then the registration and SMS sign-in.
  fake_.forget();
  // The scene is trimmed before it goes into the query, and an empty one leaves the parameter out
  // instead of sending "scene=".
  ASSERT_TRUE(c.SMSSend(ctx, "139", " reset "));
  ASSERT_TRUE(c.SMSSend(ctx, "139", ""));
  auto sms = fake_.to("/api/v1/auth/sms/send");
  EXPECT_EQ(sms[0].Query, "code=drell&scene=reset");
  EXPECT_EQ(sms[1].Query, "code=drell");
  EXPECT_EQ(sms[0].Keys, std::vector<std::string>{"phone"});
  ASSERT_TRUE(c.ResetSend(ctx, "139"));
  // The steps depend on each other: verifying the code yields the reset token that the commit must
  // send back. Here the phone and the code are passed with blanks to show that both are trimmed.
  auto v = c.ResetVerify(ctx, " 139 ", " 123456 ");
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ(v->at("reset_token").Str(), "rt-139");
  ASSERT_TRUE(c.ResetCommit(ctx, "139", "rt-139", "new"));
  EXPECT_EQ(fake_.to("/api/v1/auth/password-reset")[0].Keys,
            (std::vector<std::string>{"new_password", "phone", "reset_token"}));
  // Signing in with the new password shows that the commit took effect at the fake. It also stores
  // a session, which the first Logout then removes.
  ASSERT_TRUE(c.Login(ctx, "139", "new"));
  ASSERT_TRUE(c.Logout());
  ASSERT_TRUE(c.Logout());  // missing is fine
  auto reg = c.Register(ctx, "150", "pw", " 123456 ", "");
  ASSERT_TRUE(reg) << reg.error().text();
  auto sent = fake_.to("/api/v1/auth/register")[0];
  // register_code is sent even when it is empty, so the body has the same four keys either way.
  EXPECT_EQ(sent.Keys, (std::vector<std::string>{"code", "password", "phone", "register_code"}));
  EXPECT_EQ(sent.field("code"), "123456");
  EXPECT_TRUE(jsval::Parse(sent.Body)->Has("register_code"));
  auto sm = c.LoginSMS(ctx, "150", "123456");
  ASSERT_TRUE(sm);
  EXPECT_EQ(c.Status().Phone.value_or(""), "150");
}

TEST_F(HomeTest, UnreachableServiceAnswers502WithTheReason) {
  Config cf = cfg();
  // Nothing is expected to listen on port 1 of the loopback address, so the connection is refused
  // at once without leaving the machine.
  cf.HomeBase = "http://127.0.0.1:1";
  auto r = New(cf).Login(Context(), "138", "pw");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().HttpStatus(), 502);
  EXPECT_TRUE(r.error().text().starts_with("无法连接服务器：")) << r.error().text();
  // The reason is shown to a person, so it must not carry the request's address.
  EXPECT_EQ(r.error().text().find("http:"), std::string::npos) << r.error().text();
  auto w = New(cf).Whose(Context(), "t");
  ASSERT_FALSE(w);
  // Whose ends its prefix with an ASCII colon where Login uses the full-width one, so the two
  // texts need separate checks.
  EXPECT_TRUE(w.error().text().starts_with("无法连接服务器:")) << w.error().text();
}

TEST_F(HomeTest, StoringFailureAnswers500AndLeavesNothing) {
  fake_.account("138", "pw");
  fs::create_directories(dir_);
  // A plain file takes the place of the data folder, so the session cannot be written although the
  // service accepted the sign-in.
  ASSERT_TRUE(WriteFileAtomic(dir_ / "data", "a file where the folder goes"));
  auto r = client().Login(Context(), "138", "pw");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().HttpStatus(), 500);
  EXPECT_EQ(r.error().text(), "保存登录状态失败");
}

TEST_F(HomeTest, PlainHttpElsewhereNeverReceivesAPassword) {
  // A host name that resolves to this machine but is not loopback by name or address rule.
  Config cf = cfg();
  cf.HomeBase = "http://" + std::string("home.invalid");
  Client c = New(cf);
  for (auto r : {c.Login(Context(), "138", "pw"), c.LoginSMS(Context(), "138", "1"),
                 c.Register(Context(), "138", "pw", "1", ""), c.ResetCommit(Context(), "138", "rt", "pw")}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().HttpStatus(), 502);
  }
  EXPECT_EQ(stored(), "");
  // A session stored for such a base (an older program's) never counts and stays on disk.
  fs::create_directories(dir_ / "data");
  ASSERT_TRUE(WriteFileAtomic(dir_ / "data" / "session.json",
                              R"({"token":"t","phone":"1","home":"http://home.invalid","oem":"drell"})"));
  // Base and product code both match this client's settings, so the session is turned down only
  // because plain http to such a host may not carry a token.
  EXPECT_FALSE(c.Status().LoggedIn);
  EXPECT_NE(stored(), "");
}

TEST_F(HomeTest, SessionValidityByBaseAndProduct) {
  fs::create_directories(dir_ / "data");
  // Writes the raw text past the client, which makes it possible to store sessions that
  // saveSession would not produce.
  auto put = [&](const std::string& text) {
    ASSERT_TRUE(WriteFileAtomic(dir_ / "data" / "session.json", text, 0600));
  };
  std::string base = fake_.origin();
  // Another base: dormant, kept, and valid again once that base is configured.
  put(R"({"token":"t","phone":"1","home":"https://other.example","oem":"drell"})");
  EXPECT_FALSE(client().Status().LoggedIn);
  EXPECT_NE(stored(), "");
  Config other = cfg();
  other.HomeBase = "https://other.example";
  EXPECT_TRUE(New(other).Status().LoggedIn);
  // Another product code: deleted by the first look.
  put(R"({"token":"t","phone":"1","home":")" + base + R"(","oem":"acme"})");
  EXPECT_FALSE(client().Status().LoggedIn);
  EXPECT_EQ(stored(), "");
  // Broken shapes: no session, file left alone.
  for (std::string bad :
       std::vector<std::string>{"[]", "{", R"({"token":"","home":")" + base + R"(","oem":"drell"})",
                                R"({"token":5,"home":")" + base + R"(","oem":"drell"})"}) {
    put(bad);
    auto st = client().Status();
    EXPECT_FALSE(st.LoggedIn) << bad;
    EXPECT_FALSE(st.Phone);
    EXPECT_EQ(stored(), bad);
  }
  Config off = cfg();
  // The service is still configured in this case; the switch alone takes the requirement away.
  off.LoginOff = true;
  EXPECT_FALSE(New(off).Status().Required);
  EXPECT_EQ(New(off).Status().OEM, "drell");
}

TEST_F(HomeTest, ExpiryOnlyForTheStoredToken) {
  std::string token = fake_.account("138", "pw");
  Client c = client();
  ASSERT_TRUE(c.Login(Context(), "138", "pw"));
  std::string stale = jsval::Parse(stored())->Get("token").Str();
  // A newer sign-in replaced the token meanwhile: a late 401 for the old one changes nothing.
  ASSERT_TRUE(c.Use("fresh", "138"));
  c.expired(stale);
  EXPECT_EQ(expiredCalls_, 0);
  EXPECT_TRUE(c.Status().LoggedIn);
  // The service refuses the stored token: the session goes and OnExpired runs once.
  auto cr = c.Credits(Context());
  ASSERT_FALSE(cr);
  EXPECT_EQ(cr.error().HttpStatus(), 401);
  EXPECT_EQ(cr.error().text(), "登录已过期，请重新登录");
  EXPECT_EQ(expiredCalls_, 1);
  EXPECT_EQ(stored(), "");
  // With the session gone the text changes from "expired" to "not signed in", and the counter
  // stays at 1 because no stored token was refused this time.
  auto again = c.Credits(Context());
  EXPECT_EQ(again.error().text(), "未登录，请先登录账号");
  EXPECT_EQ(expiredCalls_, 1);
  (void)token;
}

TEST_F(HomeTest, WhoseReadsThePhoneOfAToken) {
  // The token is made at the fake without a sign-in, so Whose has to work from its argument alone,
  // and the data folder must still hold no session afterwards.
  std::string token = fake_.tokenFor("13812345678");
  Client c = client();
  auto w = c.Whose(Context(), token);
  ASSERT_TRUE(w) << w.error().text();
  EXPECT_EQ(*w, "13812345678");
  EXPECT_EQ(fake_.to("/api/v1/user/detail")[0].header("Authorization"), "Bearer " + token);
  EXPECT_EQ(stored(), "");
  // The code is read more loosely than at sign-in: a missing code or the text "x" passes, and only
  // the numeric 1 counts as a refusal. The HTTP status does count here: a 500 with a readable
  // phone still gives 502. The user record is accepted under data or at the top level.
  struct Case {
    Canned answer;
    int status;
    std::string text;
  } cases[] = {
      {{.Body = R"({"data":{"user":{"phone":"1"}}})"}, 0, "1"},
      {{.Body = R"({"code":"x","user":{"phone":"2"}})"}, 0, "2"},
      {{.Body = R"({"code":1,"data":{"user":{"phone":"1"}}})"}, 502, "用户中心没有给出这个账号的手机号"},
      {{.Body = R"({"data":{"user":{"phone":""}}})"}, 502, "用户中心没有给出这个账号的手机号"},
      {{.Status = 401, .Body = "{}"}, 401, "登录凭据无效或已过期"},
      {{.Status = 500, .Body = R"({"data":{"user":{"phone":"1"}}})"},
       502,
       "用户中心没有给出这个账号的手机号"},
  };
  for (const auto& k : cases) {
    fake_.script("GET", "/api/v1/user/detail", k.answer);
    auto r = c.Whose(Context(), "any");
    if (k.status == 0) {
      ASSERT_TRUE(r) << k.answer.Body;
      EXPECT_EQ(*r, k.text);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().HttpStatus(), k.status);
      EXPECT_EQ(r.error().text(), k.text);
    }
  }
}

// Eleven bytes give 3 + 4 stars + 4. Seven bytes leave nothing between the two ends, so the text
// comes back unchanged, and six bytes fall under the limit and turn into stars entirely.
TEST(MaskPhoneTest, KeepsThreeAndFour) {
  EXPECT_EQ(maskPhone("13812345678"), "138****5678");
  EXPECT_EQ(maskPhone("1234567"), "1234567");
  EXPECT_EQ(maskPhone("123456"), "******");
  EXPECT_EQ(maskPhone(""), "");
}

}  // namespace
}  // namespace fw::home

namespace fw::home {
namespace {

// Writers racing each other and a reader: the reader always sees one whole session.
TEST_F(HomeTest, RacingSignInsLeaveOneWholeSession) {
  Client c = client();
  // A session must exist before the reader starts, otherwise its first look could find no file and
  // count as broken.
  ASSERT_TRUE(c.Use("t-start", "100"));
  std::atomic<bool> done{false};
  std::atomic<int> broken{0};
  std::thread reader([&] {
    while (!done) {
      auto st = c.Status();
      // Phone is looked into only after LoggedIn holds, since it has no value without a valid
      // session.
      if (!st.LoggedIn || st.Phone->empty()) broken++;
    }
  });
  std::vector<std::thread> writers;
  // Four writers store 25 sessions each, 100 replacements of the same file, with no lock among
  // them in the test.
  for (int w = 0; w < 4; w++)
    writers.emplace_back([&, w] {
      for (int i = 0; i < 25; i++)
        ASSERT_TRUE(c.Use("t" + std::to_string(w) + "-" + std::to_string(i), std::to_string(w)));
    });
  for (auto& t : writers) t.join();
  // Set only after the writers have been joined, so the reader keeps looking for as long as
  // anything is being written.
  done = true;
  reader.join();
  EXPECT_EQ(broken, 0);
  for (const auto& e : fs::directory_iterator(dir_ / "data")) EXPECT_EQ(e.path().filename(), "session.json");
}

TEST_F(HomeTest, GivenClientIsCopiedAndNeverFollowsARedirect) {
  Config cf = cfg();
  int asked = 0;
  // This rule would follow any redirect and counts how often it is asked, so a count of 0 shows
  // that the client replaced it in its own copy.
  cf.HTTP = httpclient::HttpClient{.FollowRedirect = [&asked](int, const std::string&, const std::string&) {
    asked++;
    return true;
  }};
  // The target is the fake itself, so a followed redirect would show up as a second request.
  fake_.script("GET", "/api/v1/user/detail",
               {.Status = 302, .Body = "", .Headers = {{"Location", fake_.origin() + "/api/v1/elsewhere"}}});
  auto w = New(cf).Whose(Context(), "t");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().text(), "用户中心没有给出这个账号的手机号");
  EXPECT_EQ(fake_.requests().size(), 1u);
  EXPECT_EQ(asked, 0);
  ASSERT_TRUE(cf.HTTP->FollowRedirect);  // the caller's client keeps its own rule
  // Calling the rule raises the counter, so this has to come after the check that it was never
  // asked.
  EXPECT_TRUE(cf.HTTP->FollowRedirect(1, "", ""));
}

}  // namespace
}  // namespace fw::home
