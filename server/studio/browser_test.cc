// The key guard in a real browser: after the hand-over, the editor's own pages use the key, and no
// page of another origin (the film origin, where agents' pages run, included) can.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "base/process.h"
#include "base/testpaths.h"
#include "jsval/value.h"
#include "studio/live_testing.h"

namespace fw::studio {
using route::Ctx;
using route::HttpServer;
using route::Obj;
using route::Router;
using route::writeJSON;
namespace {
using namespace testing;

struct Seen {
  std::string who, site, cookie;
};

TEST(BrowserGuard, FilmOriginPagesCannotUseTheKey) {
  auto node = LookPath("node");
  ASSERT_TRUE(node) << "node is needed for the browser tests";
  std::mutex mu;
  std::vector<Seen> arrived, reached;
  fs::path ui = TempDir("browser-ui");
  Live live(
      "browser", [&](EditorDeps& d) { d.EditorDir = ui.string(); },
      [&](Router& r, Editor& e) {
        // Every request that reaches the editor origin, and those the guard let through to the route.
        r.Use([&](Ctx& c) {
          if (!c.Path().starts_with("/api/probe")) return;
          std::lock_guard<std::mutex> l(mu);
          arrived.push_back({c.Query("who"), c.Get("Sec-Fetch-Site"), c.Get("Cookie")});
        });
        auto api = r.MakeGroup("/api", {[&e](Ctx& c) { e.requireKey(c); }});
        auto probe = [&](Ctx& c) {
          {
            std::lock_guard<std::mutex> l(mu);
            reached.push_back({c.Query("who"), c.Get("Sec-Fetch-Site"), c.Get("Cookie")});
          }
          writeJSON(c, 200, Obj{{"ok", true}});
        };
        api.GET("/probe", {probe});
        api.POST("/probe", {probe});
      });
  fs::path proj = TempDir("browser-proj");
  WriteFile(proj / "index.html",
            "<!doctype html><html><head><title>film page</title></head><body><iframe "
            "src=\"inner.html\"></iframe></body></html>");
  WriteFile(proj / "inner.html", "<!doctype html><p>inner</p>");
  std::string filmPage =
      live.pages->Origin() + "/p/" + live.pages->serve({.ID = "p1", .Path = proj.string()}) + "/";
  WriteFile(ui / "index.html", "<!doctype html><html><head><title>editor</title></head><body><iframe src=\"" +
                                   filmPage + "\"></iframe></body></html>");

  auto neighbour = std::move(*HttpServer::Listen(0));
  neighbour->Serve([](Ctx& c) { c.Answer(200, "text/html", "<!doctype html><title>neighbour</title>"); });
  std::string neighbourPage = "http://127.0.0.1:" + std::to_string(neighbour->Port()) + "/";

  fs::path script = fs::path(fw::testpaths::SourceDir()) / "server" / "studio" / "test" / "guard_browser.mjs";
  auto run =
      // A bare Chromium start alone took 21 s on a loaded machine: the limit only ends a hung browser.
      fw::Run({.argv = {node->string(), script.string(), live.origin, live.key, filmPage, neighbourPage}}, {},
              std::chrono::seconds(240));
  ASSERT_TRUE(run) << run.error().text();
  auto out = jsval::Parse(run->out);
  ASSERT_TRUE(out) << run->out << run->err;
  auto str = [&](const char* k) {
    return out->Get(k).Kind() == jsval::kString ? out->Get(k).Str() : std::string();
  };
  ASSERT_EQ(str("error"), "") << run->out;

  EXPECT_EQ(str("landed"), live.origin + "/?key=" + live.key);
  EXPECT_EQ(jsval::Stringify(out->Get("cookies")), "[\"frindlewick_studio_" + std::to_string(live.port) +
                                                       "\",\"frindlewick_studio_" +
                                                       std::to_string(live.port) + "_framed\"]");
  EXPECT_EQ(str("ownGet"), "200 {\"ok\":true}");
  EXPECT_EQ(str("ownPost"), "200 {\"ok\":true}");
  EXPECT_TRUE(out->Get("framed").Bool());
  EXPECT_TRUE(out->Get("framedHost").Bool());  // the film page ran with the runtime put first
  EXPECT_EQ(jsval::Stringify(out->Get("ratios")), "[1,3]");
  // The film origin cannot read the editor origin's answers at all...
  for (const char* k : {"framedGet", "topGet", "neighbourGet"}) EXPECT_EQ(str(k), "blocked") << k;
  for (const char* k : {"framedPost", "topPost", "neighbourPost"}) EXPECT_EQ(str(k), "opaque") << k;
  // ...nor frame its pages without the key in the address.
  EXPECT_NE(str("framedEditor").find("chrome-error://"), std::string::npos) << str("framedEditor");

  // And the guard refused every request of another origin: all arrived, none reached the route.
  neighbour->Shutdown(std::chrono::milliseconds(0));
  std::lock_guard<std::mutex> l(mu);
  std::vector<std::string> arrivedWho, reachedWho;
  for (const auto& s : arrived) arrivedWho.push_back(s.who);
  for (const auto& s : reached) reachedWho.push_back(s.who);
  EXPECT_EQ(reachedWho, (std::vector<std::string>{"own-get", "own-post"}));
  for (const char* who :
       {"framed-get", "framed-post", "top-get", "top-post", "neighbour-get", "neighbour-post"})
    EXPECT_NE(std::find(arrivedWho.begin(), arrivedWho.end(), who), arrivedWho.end()) << who;
  for (const auto& s : arrived) {
    if (s.who.starts_with("own")) continue;
    if (s.who.starts_with("neighbour")) {
      // Same site: the browser sends the editor cookie itself, and the site check refuses it.
      EXPECT_EQ(s.site, "same-site") << s.who;
      EXPECT_NE(s.cookie.find("frindlewick_studio_" + std::to_string(live.port) + "=" + live.key),
                std::string::npos)
          << s.who;
    } else {
      EXPECT_EQ(s.site, "cross-site") << s.who;
    }
  }
}

}  // namespace
}  // namespace fw::studio
