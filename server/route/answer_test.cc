#include "route/answer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "base/format.h"
#include "route/request_testing.h"
#include "route/wire.h"

namespace fw::route {
namespace {
using namespace testing;

inline constexpr ErrorId kErrProbe{"probe"};

std::string errorBody(std::string_view msg) { return jsval::Stringify(jsval::Object({{"error", msg}})); }

// A server whose routes answer through the helpers, a few failing on purpose.
struct Answers {
  Router r;
  std::unique_ptr<HttpServer> srv = std::move(*HttpServer::Listen(0));
  Answers() {
    r.Handle("POST", "/echo", {[](Ctx& c) {
               std::string body;
               if (!ReadBody(c, &body)) return;
               writeJSON(c, 200, {{"bytes", body.size()}, {"head", body.substr(0, 2)}});
             }});
    r.Handle("GET", "/fail/:which", {[](Ctx& c) {
               std::string which = c.Param("which");
               if (which == "coded")
                 return fail(c,
                             Error("That folder does not exist.", kErrProbe, 404, "not-found").Wrap("open: "),
                             500, {{"name", "a.png"}});
               if (which == "uncoded") return fail(c, Errorf("move: %w", Error("busy", kErrProbe, 409)));
               fail(c, Error("disk full").Wrap("save: "), 507);
             }});
    r.Handle("GET", "/nan", {[](Ctx& c) {
               writeJSON(c, 200, {{"x", std::numeric_limits<double>::infinity()}});
             }});
    srv->Serve([this](Ctx& c) { r.Serve(c); });
  }
  ~Answers() { srv->Shutdown(std::chrono::milliseconds(0)); }
};

TEST(Body, LimitEmptyAndNotJSON) {
  Answers a;
  auto post = [&](std::string body, bool chunked = false) {
    return request(a.srv->Port(), "POST", "/echo", {}, std::move(body), chunked);
  };
  std::string atLimit = "\"" + std::string(kBodyLimit - 2, 'a') + "\"";
  ASSERT_EQ(atLimit.size(), 4194304u);
  EXPECT_EQ(post(atLimit).body, R"({"bytes":4194304,"head":"\"a"})");
  EXPECT_EQ(post(atLimit, true).body, R"({"bytes":4194304,"head":"\"a"})");
  for (bool chunked : {false, true}) {
    Reply over = post(atLimit + " ", chunked);
    EXPECT_EQ(over.status, 413) << chunked;
    EXPECT_EQ(over.body, errorBody("request body too large"));
  }
  EXPECT_EQ(post("").body, R"({"bytes":2,"head":"{}"})");
  Reply blanks = post("   ");
  EXPECT_EQ(blanks.status, 400);
  EXPECT_EQ(blanks.body, errorBody("the body is not JSON"));
  EXPECT_EQ(post("{\"a\":").status, 400);
}

TEST(Replies, OrderEscapesAndEncoderFailure) {
  EXPECT_EQ(*jsval::StringifyFinite(jsval::Object({{"b", 1}, {"a", 2}})), R"({"b":1,"a":2})");
  EXPECT_EQ(*jsval::StringifyFinite(jsval::Value::NewObject()), "{}");
  // A key given twice is written once, at its first place, as an object literal does.
  EXPECT_EQ(*jsval::StringifyFinite(jsval::Object({{"t", "<a>&"}, {"u", 1}, {"t", nullptr}})),
            R"({"t":null,"u":1})");
  EXPECT_EQ(*jsval::StringifyFinite(jsval::Object({{"t", "<a>&\"\n"}})), R"({"t":"<a>&\"\n"})");
  // A number JSON cannot write fails the whole text, however deep it sits.
  jsval::Value deep = jsval::Object({{"a", jsval::Array{jsval::Object({{"n", std::nan("")}})}}});
  EXPECT_EQ(jsval::StringifyFinite(deep).error().text(), "json: unsupported value: NaN");
  EXPECT_EQ(
      *jsval::StringifyFinite(jsval::Object({{"raw", *jsval::Parse("{ \"x\" : [1, 2] , \"s\":\"a b\" }")}})),
      R"({"raw":{"x":[1,2],"s":"a b"}})");
  Answers a;
  Reply r = request(a.srv->Port(), "GET", "/nan");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(r.header("Cache-Control"), "no-store");
  EXPECT_EQ(r.body, errorBody("json: unsupported value: Infinity"));
}

TEST(Replies, AnErrorAnswersWithTheStatusCodeAndWordsItCarries) {
  Answers a;
  struct Case {
    std::string which;
    int status;
    std::string body;
  } cases[] = {
      {"coded", 404, R"({"error":"That folder does not exist.","code":"not-found","name":"a.png"})"},
      {"uncoded", 409, R"({"error":"busy"})"},
      {"plain", 507, R"({"error":"save: disk full"})"},
  };
  for (const Case& c : cases) {
    Reply r = request(a.srv->Port(), "GET", "/fail/" + c.which);
    EXPECT_EQ(r.status, c.status) << c.which;
    EXPECT_EQ(r.body, c.body) << c.which;
  }
}

}  // namespace
}  // namespace fw::route
