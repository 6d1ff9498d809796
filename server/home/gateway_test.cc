/*
 * Checks the gateway calls from both ends: the answer or account error the caller receives, and
 * the requests FakeHome recorded. The GatewayTest fixture points both base addresses of one Client
 * at the fake. A typical test signs in, scripts an answer for a method and path, makes the call
 * and reads the recorded request back. Sessions live in a temporary directory made anew for the
 * test, so one test's sign-in does not reach the next. Large bodies come from sparse files, which
 * lets the size and memory limits be tested with real traffic.
 */
#include "home/gateway.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "home/fake_testing.h"
#include "home/internal.h"

namespace fw::home {
namespace {

namespace fs = std::filesystem;
using testing::Canned;
using testing::FakeHome;

// The fake records full paths, so scripts and look-ups put this in front, while the calls under
// test take the path without it.
const std::string kGw = std::string(testing::kGatewayPrefix);

class GatewayTest : public ::testing::Test {
 protected:
  // Runs after the members exist, because the Client needs the address of a fake that has already
  // been built. OnExpired captures the fixture, which owns the Client and so outlives it.
  void SetUp() override {
    // The process id keeps test runs side by side apart, and n_ keeps the tests of one run apart.
    // The removal below clears what an earlier process with the same id may have left behind.
    dir_ =
        fs::temp_directory_path() / ("fw-gateway-" + std::to_string(::getpid()) + "-" + std::to_string(n_++));
    fs::remove_all(dir_);
    client_.emplace(New(Config{.HomeBase = fake_.origin(),
                               .CloudBase = fake_.origin(),
                               .OEM = "drell",
                               .Dir = dir_ / "data",
                               .OnExpired = [this] { expiredCalls_++; }}));
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Returns the token so that a test can compare it with the Authorization header or revoke it.
  // The check is an EXPECT because the ASSERT macros do not work in a function that returns a
  // value.
  std::string signIn() {
    std::string token = fake_.tokenFor("138");
    EXPECT_TRUE(client_->Use(token, "138"));
    return token;
  }
  // A sparse file of `size` bytes: served from disk, it costs the test no memory.
  fs::path sparse(std::uint64_t size) {
    // SetUp removes dir_ without creating it, so it may not exist yet at this point.
    fs::create_directories(dir_);
    // The size is part of the name, so bodies of two sizes can exist in one test.
    fs::path p = dir_ / ("body-" + std::to_string(size));
    int fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    // Growing the empty file this way leaves a hole that reads as zero bytes, so even 1 GiB takes
    // up hardly any disk space.
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
    return p;
  }
  // Static because the test framework builds a new fixture object for each test; an ordinary
  // member would restart at 0 every time.
  static inline int n_ = 0;
  fs::path dir_;
  // Declared before client_, so the fake is destroyed after the Client that talks to it.
  FakeHome fake_;
  std::optional<Client> client_;
  // Atomic so that the count holds whichever thread OnExpired is called from.
  std::atomic<int> expiredCalls_{0};
};

// The resident memory of this process, in bytes.
std::uint64_t residentBytes() {
  // The first two fields are the total and the resident size in pages, hence the multiplication:
  // 1000 resident pages of 4096 bytes are 4096000 bytes.
  std::ifstream f("/proc/self/statm");
  std::uint64_t size = 0, resident = 0;
  f >> size >> resident;
  return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

TEST(GatewayPathTest, RefusesEscapesAndControlsOutsideTheQueryRules) {
  struct Case {
    std::string path;
    bool ok;
  } cases[] = {
      {"/x", false},         {"", false},
      {"a/%2E%2e/b", false}, {"a/.%2E/b", false},
      {"a/%2e./b", false},   {"../x", false},
      {"a/..", false},       {"a\\b", false},
      {"a\tb", false},       {"a?q=\x7f", false},
      {"http://x/y", false}, {"a?q=\\", false},
      {"a..b", true},        {"a/...", true},
      {"a/.b./c", true},     {"images/generations", true},
      {"v?u=../../x", true}, {"v?u=http://x", true},
      {"模型/路径", true},   {"videos/t%2Fx/content", true},
  };
  for (const auto& c : cases) EXPECT_EQ(validGatewayPath(c.path), c.ok) << c.path;
}

TEST_F(GatewayTest, RefusedPathsAndMissingSessionSendNothing) {
  auto r = CallRaw(*client_, Context(), "GET", "videos/x", "", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().HttpStatus(), 401);
  EXPECT_EQ(r.error().text(), "未登录，请先登录账号");
  signIn();
  // The person is signed in by now, so the 400 can come from the path alone and not from a missing
  // session.
  for (std::string bad : {"/x", "a/%2E%2e/b", "a\\b", "a\tb"}) {
    auto b = CallRaw(*client_, Context(), "GET", bad, "", std::nullopt);
    ASSERT_FALSE(b) << bad;
    EXPECT_EQ(b.error().HttpStatus(), 400) << bad;
    EXPECT_EQ(b.error().text(), "网关路径不合法");
  }
  // Covers the sign-in above as well: storing a token with Use sends no request.
  EXPECT_TRUE(fake_.requests().empty());
  // Nothing is scripted for this path, so the fake's own 404 proves that the request left the
  // client.
  auto passes = CallRaw(*client_, Context(), "GET", "a..b", "", std::nullopt);
  ASSERT_FALSE(passes);
  EXPECT_EQ(passes.error().HttpStatus(), 404);  // it reached the gateway
  EXPECT_EQ(fake_.to(kGw + "a..b").size(), 1u);
}

// With no account service every call that needs it answers the one refusal at once: no look-up of a
// host, no "not signed in" that no sign-in could mend.
TEST_F(GatewayTest, WithoutAServiceEveryAccountCallRefusesAtOnce) {
  // Both base addresses are left empty, which is what makes this Client one without an account
  // service.
  Client none = New(Config{.OEM = "drell", .Dir = dir_ / "data"});
  EXPECT_FALSE(none.Configured());
  SignInStatus st = none.Status();
  EXPECT_FALSE(st.Required);
  EXPECT_FALSE(st.Configured);
  // Status, code and text are compared together, because a 503 alone could also come from a
  // gateway that is merely busy.
  auto isRefusal = [](const Error& e) {
    return e.HttpStatus() == 503 && e.Code() == kNoAccountServiceCode && e.text() == kNoAccountService;
  };
  auto raw = CallRaw(none, Context(), "GET", "videos/x", "", std::nullopt);
  ASSERT_FALSE(raw);
  EXPECT_TRUE(isRefusal(raw.error())) << raw.error().text();
  auto stream =
      CallStream(none, Context(), "GET", "videos/x/content", [](std::string_view) { return Status{}; });
  ASSERT_FALSE(stream);
  EXPECT_TRUE(isRefusal(stream.error()));
  auto chat = ChatStream(none, Context(), "{}", [](std::string_view) { return Status{}; });
  ASSERT_FALSE(chat);
  EXPECT_TRUE(isRefusal(chat.error()));
  auto cat = none.Catalog(Context());
  ASSERT_FALSE(cat);
  EXPECT_TRUE(isRefusal(cat.error()));
  auto credits = none.Credits(Context());
  ASSERT_FALSE(credits);
  EXPECT_TRUE(isRefusal(credits.error()));
  auto whose = none.Whose(Context(), "t");
  ASSERT_FALSE(whose);
  EXPECT_TRUE(isRefusal(whose.error()));
  // Account gives no error to inspect; without a service it simply reports nobody signed in.
  EXPECT_FALSE(none.Account(Context()).LoggedIn);
  // Set, the same settings ask for a sign-in as they always did.
  EXPECT_TRUE(client_->Status().Required);
  EXPECT_TRUE(client_->Status().Configured);
}

TEST_F(GatewayTest, CallRawSignsTheRequestAndReturnsTheAnswer) {
  std::string token = signIn();
  fake_.script("POST", kGw + "images/generations",
               {.Status = 200, .Body = R"({"data":[]})", .Type = "application/json"});
  auto r = CallRaw(*client_, Context(), "POST", "images/generations", "application/json", R"({"model":"m"})");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->Bytes, R"({"data":[]})");
  EXPECT_EQ(r->ContentType, "application/json");
  auto got = fake_.to(kGw + "images/generations");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].header("Authorization"), "Bearer " + token);
  EXPECT_EQ(got[0].header("Accept-Language"), "zh-CN");
  EXPECT_EQ(got[0].header("Content-Type"), "application/json");
  EXPECT_EQ(got[0].Body, R"({"model":"m"})");

  fake_.script("GET", kGw + "videos/t1", {.Status = 200, .Body = "{}"});
  ASSERT_TRUE(CallRaw(*client_, Context(), "GET", "videos/t1", "", std::nullopt));
  // A call with an empty contentType and no body must not send a Content-Type, so the fake reads
  // back an empty string.
  EXPECT_EQ(fake_.to(kGw + "videos/t1")[0].header("Content-Type"), "");
}

TEST_F(GatewayTest, CallSendsItsValueAsJSONAndRefusesWhatJSONCannotSay) {
  signIn();
  fake_.script("POST", kGw + "videos", {.Status = 200, .Body = R"({"id":"t1"})"});
  jsval::Value v = jsval::Value::NewObject();
  v.Set("model", jsval::Value::NewString("m"));
  v.Set("seconds", jsval::Value::NewNumber(4));
  auto r = Call(*client_, Context(), "POST", "videos", v);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, R"({"id":"t1"})");
  auto got = fake_.to(kGw + "videos");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].header("Content-Type"), "application/json");
  // The exact comparison relies on members being written in the order they were set, and on 4
  // being written without a decimal point.
  EXPECT_EQ(got[0].Body, R"({"model":"m","seconds":4})");

  fake_.script("GET", kGw + "videos/t1", {.Status = 200, .Body = "{}"});
  ASSERT_TRUE(Call(*client_, Context(), "GET", "videos/t1", std::nullopt));
  EXPECT_EQ(fake_.to(kGw + "videos/t1")[0].header("Content-Type"), "");
  EXPECT_EQ(fake_.to(kGw + "videos/t1")[0].Body, "");

  // The infinity sits in an array inside an object, so a check of the outermost value alone would
  // miss it.
  jsval::Value deep = jsval::Value::NewArray();
  deep.Append(jsval::Value::NewNumber(std::numeric_limits<double>::infinity()));
  jsval::Value nested = jsval::Value::NewObject();
  nested.Set("list", deep);
  for (const jsval::Value& bad : {jsval::Value(), jsval::Value::NewNumber(std::nan("")), nested}) {
    auto refused = Call(*client_, Context(), "POST", "videos", bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().HttpStatus(), 400);
    EXPECT_EQ(refused.error().text(), "请求参数无效");
  }
  // The one request is the successful call at the top; the three refused values added none.
  EXPECT_EQ(fake_.to(kGw + "videos").size(), 1u);  // nothing more was sent
}

TEST_F(GatewayTest, CallRawHoldsAtMostSixtyFourMebibytes) {
  signIn();
  // The body is exactly 67108864 bytes, which shows that the cap itself is still allowed.
  fake_.script("GET", kGw + "big",
               {.Status = 200, .Type = "image/png", .File = sparse(kGatewayRawCap).string()});
  auto whole = CallRaw(*client_, Context(), "GET", "big", "", std::nullopt);
  ASSERT_TRUE(whole) << whole.error().text();
  EXPECT_EQ(whole->Bytes.size(), kGatewayRawCap);
  EXPECT_EQ(whole->ContentType, "image/png");
  // A string that grew by doubling could end with far more capacity than content; the 64 spare
  // bytes leave room for rounding.
  EXPECT_LE(whole->Bytes.capacity(), kGatewayRawCap + 64);  // one copy, never grown past it

  // At 67108865 bytes the same path must fail, although the status is 200.
  fake_.script("GET", kGw + "big", {.Status = 200, .File = sparse(kGatewayRawCap + 1).string()});
  auto over = CallRaw(*client_, Context(), "GET", "big", "", std::nullopt);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().HttpStatus(), 502);
  EXPECT_EQ(over.error().text(), "模型网关响应过大");
}

// The message is error.message if it has text, else msg, else the general one. The third row shows
// that msg is not used when error is a plain string.
TEST_F(GatewayTest, RefusalsCarryStatusMessageAndRetryAfterOnlyOnChat) {
  signIn();
  struct Case {
    int status;
    std::string body, message;
  } cases[] = {
      {500, R"({"error":{"message":"upstream down"},"msg":"m"})", "upstream down"},
      {400, R"({"error":{"message":""},"msg":"bad prompt"})", "bad prompt"},
      {400, R"({"error":"plain text","msg":"ignored"})", "模型调用失败"},
      {503, "<html>busy</html>", "模型调用失败"},
      {302, "", "模型调用失败"},
      {402, R"({"error":{"message":"insufficient balance"}})", "insufficient balance"},
  };
  for (const auto& c : cases) {
    // The Location matters for the 302 row: following it would end in a connection failure with
    // 502, so getting 302 back proves that the redirect was not taken.
    fake_.script("POST", kGw + "audio/speech",
                 {.Status = c.status, .Body = c.body, .Headers = {{"Location", "http://127.0.0.1:1/"}}});
    auto r = CallRaw(*client_, Context(), "POST", "audio/speech", "application/json", "{}");
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error().HttpStatus(), c.status) << c.body;
    EXPECT_EQ(r.error().text(), c.message) << c.body;
  }
  // The same answer is served to CallRaw and to ChatStream, so the differing Retry-After below
  // comes from the call and not from the server.
  Canned busy{
      .Status = 429, .Body = R"({"error":{"message":"slow down"}})", .Headers = {{"Retry-After", "7"}}};
  fake_.script("POST", kGw + "audio/speech", busy);
  auto raw = CallRaw(*client_, Context(), "POST", "audio/speech", "application/json", "{}");
  ASSERT_FALSE(raw);
  EXPECT_EQ(RetryAfterOf(raw.error()), 0);
  fake_.script("POST", kGw + "chat/completions", busy);
  auto chat = ChatStream(*client_, Context(), "{}", [](std::string_view) -> Status { return {}; });
  ASSERT_FALSE(chat);
  EXPECT_EQ(chat.error().HttpStatus(), 429);
  EXPECT_EQ(RetryAfterOf(chat.error()), 7);
  // A date, a zero and a fraction are not positive whole seconds, so all three read as no
  // Retry-After.
  for (std::string form : {"Wed, 21 Oct 2026 07:28:00 GMT", "0", "1.5"}) {
    fake_.script("POST", kGw + "chat/completions", {.Status = 429, .Headers = {{"Retry-After", form}}});
    auto other = ChatStream(*client_, Context(), "{}", [](std::string_view) -> Status { return {}; });
    ASSERT_FALSE(other);
    EXPECT_EQ(RetryAfterOf(other.error()), 0) << form;
  }
}

TEST_F(GatewayTest, GatewayUnauthorizedEndsTheSessionAndCallsOnExpired) {
  std::string token = signIn();
  // The token stays in the client's session file; only the fake stops accepting it, so the client
  // learns of it from the 401.
  fake_.revoke(token);
  auto r = CallRaw(*client_, Context(), "GET", "videos/x", "", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().HttpStatus(), 401);
  EXPECT_EQ(r.error().text(), "登录已过期，请重新登录");
  EXPECT_FALSE(client_->session());
  EXPECT_EQ(expiredCalls_.load(), 1);
}

TEST_F(GatewayTest, ChatStreamCopiesEventsAndReportsWriterAndCancelFailures) {
  signIn();
  std::string events;
  // No answer is scripted here; the fake has its own event stream for chat completions, ending in
  // the [DONE] event.
  auto st = ChatStream(*client_, Context(), R"({"stream":true})", [&](std::string_view p) -> Status {
    events.append(p);
    return {};
  });
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_NE(events.find("data: [DONE]"), std::string::npos);
  EXPECT_EQ(fake_.to(kGw + "chat/completions")[0].header("Content-Type"), "application/json");

  // An error from the Writer is reported like a broken connection, with its text as the reason.
  auto broken =
      ChatStream(*client_, Context(), "{}", [](std::string_view) -> Status { return Fail("reader gone"); });
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().HttpStatus(), 502);
  EXPECT_EQ(broken.error().text(), "无法连接模型网关：reader gone");

  // The Writer cancels the context and fails as well. The ended context must win, so the result is
  // ErrCancelled and not the 502 of the case above.
  auto [ctx, cancel] = Context::WithCancel(Context());
  auto stopped = ChatStream(*client_, ctx, "{}", [&](std::string_view) -> Status {
    cancel();
    return Fail("cancelled by the reader");
  });
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().Is(ErrCancelled));

  // Its own directory keeps this Client's session apart from the fixture's. Plain http is accepted
  // because the host is a loopback address.
  Client dead = New(Config{.HomeBase = "http://127.0.0.1:1", .OEM = "drell", .Dir = dir_ / "dead"});
  ASSERT_TRUE(dead.Use("tok", "138"));
  auto unreachable =
      CallStream(dead, Context(), "GET", "videos/x/content", [](std::string_view) -> Status { return {}; });
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().HttpStatus(), 502);
  EXPECT_TRUE(unreachable.error().text().starts_with("无法连接模型网关：")) << unreachable.error().text();
}

TEST_F(GatewayTest, CallStreamCopiesAGibibyteInFlatMemory) {
  signIn();
  // Sixteen times the cap of CallRaw, so a shared limit would show up as an error.
  constexpr std::uint64_t kSize = 1ull << 30;
  fake_.script("GET", kGw + "videos/t1/content",
               {.Status = 200, .Type = "video/mp4", .File = sparse(kSize).string()});
  // Peak starts at base and can only rise, so the unsigned subtraction below cannot wrap.
  std::uint64_t base = residentBytes(), peak = base, copied = 0, pieces = 0;
  auto type = CallStream(*client_, Context(), "GET", "videos/t1/content", [&](std::string_view p) -> Status {
    copied += p.size();
    // Memory is sampled at every 256th piece, which keeps the reading of /proc from dominating the
    // copy.
    if (++pieces % 256 == 0) peak = std::max(peak, residentBytes());
    return {};
  });
  ASSERT_TRUE(type) << type.error().text();
  EXPECT_EQ(*type, "video/mp4");
  EXPECT_EQ(copied, kSize);
  std::printf("CallStream 1 GiB: resident growth %llu KiB\n",
              static_cast<unsigned long long>((peak - base) / 1024));
  // Holding the body in memory would need 1024 MiB; 32 MiB leaves room for buffers and allocator
  // noise.
  EXPECT_LT(peak - base, 32ull << 20);

  fake_.script("GET", kGw + "videos/t2/content", {.Status = 404, .Body = R"({"msg":"no such task"})"});
  auto missing = CallStream(*client_, Context(), "GET", "videos/t2/content",
                            [](std::string_view) -> Status { return {}; });
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().HttpStatus(), 404);
  EXPECT_EQ(missing.error().text(), "no such task");
}

}  // namespace
}  // namespace fw::home
