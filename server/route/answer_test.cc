/*
 * Sends requests over loopback to a running server whose handlers answer through the helpers, and
 * compares status, headers and exact JSON text. Each test that needs a server builds its own
 * Answers, so it has a fresh port and router, and the destructor shuts that server down. Marshal
 * and FileHeaders are also called directly, without a server. Bodies are compared as strings, so
 * key order and spacing count as much as the values.
 */
#include "route/answer.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>

#include "base/format.h"
#include "route/request_testing.h"
#include "route/wire.h"

namespace fw::route {
namespace {
using namespace testing;

inline constexpr ErrorId kErrProbe{"probe"};

std::string errorBody(std::string_view msg) { return *Obj{{"error", msg}}.Marshal(); }

// A server whose routes answer through the helpers, a few failing on purpose.
struct Answers {
  Router r;
  // Declared after `r`, so it is destroyed first: the serving lambda captures `this` and reads
  // `r`. Port 0 takes any free port.
  std::unique_ptr<HttpServer> srv = std::move(*HttpServer::Listen(0));
  Answers() {
    r.Handle("POST", "/echo", {[](Ctx& c) {
               std::string body;
               // On false ReadBody has already answered (the 413 and 400 expected below), so the
               // handler must add nothing.
               if (!ReadBody(c, &body)) return;
               // Two bytes are enough to tell a body that was filled in as {} from one that was
               // sent, without echoing megabytes.
               writeJSON(c, 200, Obj{{"bytes", body.size()}, {"head", body.substr(0, 2)}});
             }});
    r.Handle("GET", "/fail/:which", {[](Ctx& c) {
               std::string which = c.Param("which");
               // The 500 passed here is a fallback: the error carries 404, and that wins. An error
               // with an id answers in its own words, without the "open: " or "move: " in front,
               // while the plain one shows its whole text.
               if (which == "coded")
                 return fail(c,
                             Error("That folder does not exist.", kErrProbe, 404, "not-found").Wrap("open: "),
                             500, {{"name", "a.png"}});
               if (which == "uncoded") return fail(c, Errorf("move: %w", Error("busy", kErrProbe, 409)));
               fail(c, Error("disk full").Wrap("save: "), 507);
             }});
    r.Handle("GET", "/nan", {[](Ctx& c) {
               // JSON has no infinity, so encoding fails and the 200 asked for must turn into a
               // 500.
               writeJSON(c, 200, Obj{{"x", std::numeric_limits<double>::infinity()}});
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
  // The quotes count too: 4194302 letters plus 2 quotes make exactly 4194304 bytes of valid JSON.
  std::string atLimit = "\"" + std::string(kBodyLimit - 2, 'a') + "\"";
  ASSERT_EQ(atLimit.size(), 4194304u);
  EXPECT_EQ(post(atLimit).body, R"({"bytes":4194304,"head":"\"a"})");
  EXPECT_EQ(post(atLimit, true).body, R"({"bytes":4194304,"head":"\"a"})");
  for (bool chunked : {false, true}) {
    // The added blank makes 4194305 bytes and is legal after a JSON value, so size is the only
    // ground for refusal. Chunked bodies announce no length, so there the limit has to be found
    // while reading.
    Reply over = post(atLimit + " ", chunked);
    EXPECT_EQ(over.status, 413) << chunked;
    EXPECT_EQ(over.body, errorBody("request body too large"));
  }
  // An empty body reads as {}, hence 2 bytes, but one made of blanks is not empty and is refused.
  EXPECT_EQ(post("").body, R"({"bytes":2,"head":"{}"})");
  Reply blanks = post("   ");
  EXPECT_EQ(blanks.status, 400);
  EXPECT_EQ(blanks.body, errorBody("the body is not JSON"));
  EXPECT_EQ(post("{\"a\":").status, 400);
}

TEST(Replies, OrderEscapesAndEncoderFailure) {
  EXPECT_EQ(*Obj({{"b", 1}, {"a", 2}}).Marshal(), R"({"b":1,"a":2})");
  EXPECT_EQ(*Obj().Marshal(), "{}");
  EXPECT_EQ(*Obj({{"t", "<a>&"}, {"t", nullptr}}).Marshal(), R"({"t":"<a>&","t":null})");
  EXPECT_EQ(*Obj({{"raw", RawJSON{"{ \"x\" : [1, 2] , \"s\":\"a b\" }"}}}).Marshal(),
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

TEST(FileHeaders, OnlyTypesThatCanHoldScriptAreSandboxed) {
  struct {
    std::string type;
    bool sandboxed;
  } cases[] = {{"image/svg+xml", true},
               {"text/html; charset=utf-8", true},
               {"TEXT/HTML", true},
               {"application/xhtml+xml", true},
               {"text/xml", true},
               {"application/xml", true},
               {"image/png", false},
               {"application/octet-stream", false},
               {"text/javascript; charset=utf-8", false},
               {"image/jpeg", false}};
  for (const auto& c : cases) {
    auto h = FileHeaders(c.type);
    // Comparing whole lists pins the order of the headers and keeps the type as it was given, so
    // "TEXT/HTML" is recognised yet not rewritten.
    std::vector<std::pair<std::string, std::string>> want{{"Content-Type", c.type},
                                                          {"X-Content-Type-Options", "nosniff"}};
    if (c.sandboxed) want.emplace_back("Content-Security-Policy", "sandbox");
    EXPECT_EQ(h, want) << c.type;
  }
}

}  // namespace
}  // namespace fw::route
