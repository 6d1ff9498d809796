/*
 * Checks how Client reads account details, credits, the catalog and the model lists, using a
 * FakeHome that answers its requests and records them. AccountTest gives each test its own folder
 * and client; a test signs in, sets the answer for a path and compares the result in a flat text
 * form. Several tests also look at the recorded requests, to see which were sent and with what
 * headers. The word lists are tested without a client.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "home/fake_testing.h"
#include "home/home.h"

namespace fw::home {
namespace {

namespace fs = std::filesystem;
using testing::Canned;
using testing::FakeHome;

class AccountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the counter keep test runs and tests apart. A folder left by an earlier
    // process with the same id is removed first.
    dir_ =
        fs::temp_directory_path() / ("fw-account-" + std::to_string(::getpid()) + "-" + std::to_string(n_++));
    fs::remove_all(dir_);
    // Both base addresses lead to the same fake, so account calls and price list calls are told
    // apart by their path alone.
    c_ = std::make_unique<Client>(New(Config{.HomeBase = fake_.origin(),
                                             .CloudBase = fake_.origin(),
                                             .OEM = "drell",
                                             .Dir = dir_,
                                             .OnExpired = [this] { expired_++; }}));
  }
  void TearDown() override { fs::remove_all(dir_); }
  // An ASSERT in a helper leaves only the helper: after a failed login the test is marked failed,
  // but its body still runs on.
  void signIn() {
    fake_.account("138", "pw");
    ASSERT_TRUE(c_->Login(Context(), "138", "pw"));
  }
  static std::vector<std::string> ids(const std::vector<ModelEntry>& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.ID);
    return out;
  }
  // Static because GoogleTest builds a new fixture for every test; an ordinary member would start
  // from 0 each time.
  static inline int n_ = 0;
  fs::path dir_;
  FakeHome fake_;
  std::unique_ptr<Client> c_;
  int expired_ = 0;
};

// Turns the three outcomes into one string: out, trouble with its text, or the six fields joined
// by bars. That way a case can also show which fields came out empty.
std::string shown(const AccountDetails& a) {
  if (!a.LoggedIn) return "out";
  if (a.Trouble) return "trouble " + *a.Trouble;
  return a.Username + "|" + a.DisplayName + "|" + a.Email + "|" + std::to_string(a.RequestCount) + "|" +
         std::to_string(a.Quota) + "|" + std::to_string(a.UsedQuota);
}

TEST_F(AccountTest, AccountDetailsAndTheirFailures) {
  EXPECT_EQ(shown(c_->Account(Context())), "out");
  signIn();
  // A whole number past 2^53 arrives exactly as written, not through a double; 12.9 is cut to 12.
  EXPECT_EQ(shown(c_->Account(Context())), "u138|Ann|ann@example.com|9007199254740993|500|12");
  // The first recorded request already carries a token, so the signed-out call above sent none.
  auto got = fake_.to("/api/v1/model-gateway/self")[0];
  EXPECT_EQ(got.header("Accept-Language"), "zh-CN");
  EXPECT_TRUE(got.header("Authorization").starts_with("Bearer tok-138-"));

  // -1.0 counts as the refusal code too, and without a msg the fixed text is shown. In the last
  // two cases a username of 7 is dropped, the quota "9" is text and so 0, 1e3 is 1000, numbers
  // beyond 64 bits stop at the nearest end of the range, and -3.7 is cut to -3.
  struct Case {
    Canned answer;
    std::string shown;
  } cases[] = {
      {{.Body = R"({"code":-1,"msg":"账户停用"})"}, "trouble 账户停用"},
      {{.Body = R"({"code":-1.0})"}, "trouble 账户信息获取失败"},
      {{.Status = 500, .Body = "<html>"}, "trouble 账户信息获取失败"},
      {{.Body = R"({"username":7,"quota":"9","request_count":1e3,"used_quota":-99999999999999999999})"},
       "|||1000|0|-9223372036854775808"},
      {{.Body = R"({"code":0,"data":{"quota":18446744073709551616,"used_quota":-3.7}})"},
       "|||0|9223372036854775807|-3"},
  };
  for (const auto& k : cases) {
    fake_.script("GET", "/api/v1/model-gateway/self", k.answer);
    EXPECT_EQ(shown(c_->Account(Context())), k.shown);
  }
  // None of the refusals above, the 500 included, ended the session; only the 401 does, and it
  // calls OnExpired once.
  EXPECT_EQ(expired_, 0);
  fake_.script("GET", "/api/v1/model-gateway/self", {.Status = 401, .Body = "{}"});
  EXPECT_EQ(shown(c_->Account(Context())), "out");
  EXPECT_EQ(expired_, 1);
  EXPECT_FALSE(c_->Status().LoggedIn);
}

TEST_F(AccountTest, CreditsAsWrittenAndOnlyCodeZeroPasses) {
  signIn();
  fake_.credits(
      R"({"code":0,"data":{"billing_backend":"ledger","available_credits":"1234.5000","debt_credits":"0"}})");
  auto cr = c_->Credits(Context());
  ASSERT_TRUE(cr) << cr.error().text();
  EXPECT_EQ(cr->Available, "1234.5000");
  EXPECT_EQ(cr->Debt, "0");
  EXPECT_EQ(cr->Billing, "ledger");
  // A code of 0.0 or "0" is not success, so a 200 reply turns into 503. A failing status is passed
  // on, with the service's msg if the body has one and the fixed text otherwise.
  struct Case {
    Canned answer;
    int status;
    std::string text;
  } cases[] = {
      {{.Body = R"({"code":0.0,"msg":"维护中","data":{}})"}, 503, "维护中"},
      {{.Body = R"({"code":"0","data":{}})"}, 503, "积分查询暂不可用"},
      {{.Status = 429, .Body = "busy", .Headers = {{"Retry-After", "3"}}}, 429, "积分查询暂不可用"},
      {{.Status = 502, .Body = R"({"msg":"上游错误"})"}, 502, "上游错误"},
  };
  for (const auto& k : cases) {
    fake_.script("GET", "/api/v1/credit/summary", k.answer);
    auto r = c_->Credits(Context());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().HttpStatus(), k.status);
    EXPECT_EQ(r.error().text(), k.text);
  }
  // An amount sent as a number is not converted to text; the read succeeds with the field empty.
  fake_.script("GET", "/api/v1/credit/summary", {.Body = R"({"code":0,"data":{"available_credits":12}})"});
  auto numeric = c_->Credits(Context());
  ASSERT_TRUE(numeric);
  EXPECT_EQ(numeric->Available, "");
}

TEST_F(AccountTest, CatalogShapesGiveTheSameEntries) {
  signIn();
  // Three of the five items survive: the id 7 drops its item although model is a string, the null
  // id lets model speak, junk is skipped, and an empty name is still a valid id.
  std::string list =
      R"([{"id":"qwen-max","label":"千问","category":"chat","capabilities":["chat",3],"tiers":["pro"]},
                         {"id":7,"model":"skipped"},{"id":null,"model":"wanx","capabilities":["Image-Edit"]},
                         "junk",{"name":"","default_variant":"v1"}])";
  // The same list in each place where the catalog may hold it; in the last body a null models must
  // not hide data.
  for (std::string body : {R"({"models":)" + list + "}", R"({"data":{"models":)" + list + "}}",
                           R"({"data":)" + list + "}", R"({"models":null,"data":)" + list + "}"}) {
    fake_.catalog(body);
    auto cat = c_->Catalog(Context());
    ASSERT_TRUE(cat) << cat.error().text();
    ASSERT_EQ(cat->size(), 3u) << body;
    std::string all;
    for (const auto& e : *cat) all += jsval::Stringify(CatalogJSON(e)) + "\n";
    EXPECT_EQ(all,
              "{\"id\":\"qwen-max\",\"label\":\"千问\",\"category\":\"chat\",\"capabilities\":[\"chat\"],"
              "\"tiers\":[\"pro\"]}\n"
              "{\"id\":\"wanx\",\"category\":\"\",\"capabilities\":[\"Image-Edit\"]}\n"
              "{\"id\":\"\",\"category\":\"\",\"capabilities\":[],\"default_variant\":\"v1\"}\n");
  }
  // A refused catalog keeps the service's status and msg; a body that is not JSON leaves only the
  // fixed text.
  fake_.script("GET", "/api/v1/model-gateway/catalog", {.Status = 403, .Body = R"({"msg":"未开通"})"});
  auto denied = c_->Catalog(Context());
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().HttpStatus(), 403);
  EXPECT_EQ(denied.error().text(), "未开通");
  fake_.script("GET", "/api/v1/model-gateway/catalog", {.Status = 500, .Body = "oops"});
  EXPECT_EQ(c_->Catalog(Context()).error().text(), "模型目录获取失败");
}

TEST_F(AccountTest, ModelsGroupAndOrder) {
  signIn();
  // edit-1 and kling-v2 are placed by their capabilities, whatever the case of the letters, and
  // cosyvoice-v2 by its name.
  fake_.catalog(R"({"data":[{"id":"deepseek-v3"},{"id":"qwen-plus"},{"id":"minimax-m1"},{"id":"qwen-max"},
      {"id":"Qwen3"},{"id":"edit-1","capabilities":["Image-Edit"]},{"id":"cosyvoice-v2"},
      {"id":"kling-v2","label":"","capabilities":["VIDEO"]}]})");
  ModelLists m = c_->Models(Context());
  // Qwen3 misses the case-sensitive qwen prefix and falls into the last group, where its capital
  // puts it before deepseek-v3.
  EXPECT_EQ(ids(m.Text),
            (std::vector<std::string>{"qwen-max", "qwen-plus", "minimax-m1", "Qwen3", "deepseek-v3"}));
  EXPECT_EQ(ids(m.Image), std::vector<std::string>{"edit-1"});
  EXPECT_EQ(ids(m.Audio), std::vector<std::string>{"cosyvoice-v2"});
  ASSERT_EQ(m.Video.size(), 1u);
  EXPECT_EQ(m.Video[0].Label, "");  // a label text given, even empty, is the label
  EXPECT_EQ(m.Text[0].Label, "qwen-max");
  // The catalog had entries, so the price list was not asked for.
  EXPECT_TRUE(fake_.to("/api/pricing").empty());

  // Signed in with an empty catalog, and signed out: the price list.
  fake_.pricing(R"({"data":[{"model_name":"wanx2.1-t2v","supported_endpoint_types":["openai"]},
      {"model_name":"wanx-v1","supported_endpoint_types":["openai"]},
      {"model_name":"plain","tags":"图片","supported_endpoint_types":["openai"]},
      {"model_name":"nope","supported_endpoint_types":["OpenAI"]},
      {"model_name":"","supported_endpoint_types":["openai"]},
      {"model_name":"qwen-turbo","supported_endpoint_types":["anthropic","openai"]},
      {"model_name":"sambert-x","tags":5,"supported_endpoint_types":["openai"]}]})");
  fake_.catalog(R"({"data":[]})");
  // The first pass is signed in with an empty catalog, and the logout at its end leaves the second
  // signed out; both must give the same lists. Logging out again without a session has to succeed
  // as well.
  for (int pass = 0; pass < 2; pass++) {
    m = c_->Models(Context());
    // t2v makes wanx2.1-t2v a video model before the weak word wanx is tried, plain is an image
    // model by its tag alone, and tags of 5 are ignored. nope is missing because its endpoint type
    // is spelled with capitals, and the empty name is dropped.
    EXPECT_EQ(ids(m.Video), std::vector<std::string>{"wanx2.1-t2v"});
    EXPECT_EQ(ids(m.Image), (std::vector<std::string>{"wanx-v1", "plain"}));
    EXPECT_EQ(ids(m.Text), std::vector<std::string>{"qwen-turbo"});
    EXPECT_EQ(ids(m.Audio), std::vector<std::string>{"sambert-x"});
    // The price list is asked for without a token, even while signed in.
    EXPECT_EQ(fake_.to("/api/pricing").back().header("Authorization"), "");
    ASSERT_TRUE(c_->Logout());
  }
  // Both unreachable: four empty lists.
  Client off = New(Config{
      .HomeBase = "http://127.0.0.1:1", .CloudBase = "http://127.0.0.1:1", .OEM = "drell", .Dir = dir_});
  // Being unreachable is not an error here, and the four keys are still written.
  EXPECT_EQ(jsval::Stringify(ModelsJSON(off.Models(Context()))),
            R"({"text":[],"image":[],"video":[],"audio":[]})");
}

TEST(NameTest, WordLists) {
  // Capitals match through the lowered copy of the name, while the Chinese word below is found as
  // written, in the middle of the text.
  EXPECT_TRUE(IsImageName("GPT-Image-1"));
  EXPECT_TRUE(IsImageName("通用图片生成"));
  EXPECT_FALSE(IsImageName("flux-dev"));  // the weak words serve the price list only
  EXPECT_TRUE(IsVideoName("Seedance-1"));
  EXPECT_TRUE(IsAudioName("Paraformer-v2"));
  EXPECT_FALSE(IsAudioName("qwen-max"));
}

}  // namespace
}  // namespace fw::home
