/*
 * Starts a live server for each group of requests and checks status, body and headers of the
 * replies, mostly over a small editor folder written by Bundle. The groups cover which files are
 * served, how the page, launch key and cookies interact, and the built-in page with framing off.
 * The last test calls safeName and editorType directly, without a server.
 */
#include "studio/files.h"

#include <gtest/gtest.h>

#include "studio/internal.h"
#include "studio/live_testing.h"

namespace fw::studio {
namespace {
using namespace testing;

const char kPage[] = "<!doctype html><title>editor</title>";

// Lays out one file for each way a lookup can end. linked.svg has a listed extension, so its
// refusal can only come from being a link, while notes.txt is a regular file refused for its type.
struct Bundle {
  fs::path dir;
  explicit Bundle(const std::string& name) : dir(TempDir(name + "-ui")) {
    WriteFile(dir / "index.html", kPage);
    WriteFile(dir / "assets" / "app-1a2b.js", "export const x = 1;");
    WriteFile(dir / "assets" / "deep" / "y.js", "nested");
    WriteFile(dir / "assets" / "logo-9f.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>");
    WriteFile(dir / "manifest.json", "{}");
    WriteFile(dir / "notes.txt", "not an editor type");
    WriteFile(dir / "placeholder.html", "placeholder");
    fs::create_symlink("/etc/hostname", dir / "linked.svg");
  }
};

TEST(EditorFiles, AssetsAndTopLevelFiles) {
  Bundle b("files");
  // The bundle is declared before the server, so the folder is filled before the server starts and
  // the Bundle object outlives it.
  Live live("files", [&](EditorDeps& d) { d.EditorDir = b.dir.string(); });
  struct Case {
    std::string target;
    int status;
    std::string type, cache, body;
  };
  const std::string kImm = "public, max-age=31536000, immutable";
  // Misses differ by place: below /assets/ they give 404, elsewhere the page with status 200.
  // assets/deep/y.js exists on disk and still gives 404, as assets are served from one level only.
  // Hashed assets may be cached for a year, manifest.json must be revalidated and the page is
  // never stored.
  std::vector<Case> cases = {
      {"/assets/app-1a2b.js", 200, "text/javascript; charset=utf-8", kImm, "export const x = 1;"},
      {"/assets/app-1a2b.js?v=1", 200, "text/javascript; charset=utf-8", kImm, "export const x = 1;"},
      {"/assets/APP-1a2b.js", 404, "", "", ""},
      {"/assets/", 404, "", "", ""},
      {"/assets/deep/y.js", 404, "", "", ""},
      {"/assets/deep", 404, "", "", ""},
      {"/assets/%2e%2e/index.html", 404, "", "", ""},
      {"/assets/..%5Cindex.html", 404, "", "", ""},
      {"/manifest.json", 200, "application/json", "no-cache", "{}"},
      {"/linked.svg", 200, "text/html; charset=utf-8", "no-store", kPage},   // a link is no file
      {"/notes.txt", 200, "text/html; charset=utf-8", "no-store", kPage},    // not an editor type
      {"/favicon.ico", 200, "text/html; charset=utf-8", "no-store", kPage},  // listed type, absent
      {"/placeholder.html", 200, "text/html; charset=utf-8", "no-store", kPage},
      {"/index.html", 200, "text/html; charset=utf-8", "no-store", kPage},
      {"/projects/p1", 200, "text/html; charset=utf-8", "no-store", kPage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    Reply r = live.get(c.target);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    // The 404 rows leave type and cache empty, so just their status and body are compared.
    if (c.status != 200) continue;
    EXPECT_EQ(r.header("Content-Type"), c.type);
    EXPECT_EQ(r.header("Cache-Control"), c.cache);
    EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
  }
  // A picture of the bundle that could hold script is served sandboxed; scripts and pages are not.
  EXPECT_EQ(live.get("/assets/logo-9f.svg").header("Content-Security-Policy"), "sandbox");
  EXPECT_EQ(live.get("/assets/app-1a2b.js").header("Content-Security-Policy"), "");
}

TEST(EditorFiles, PageHandsTheKeyOver) {
  Bundle b("page");
  Live live("page", [&](EditorDeps& d) { d.EditorDir = b.dir.string(); });
  std::string k = live.key;
  // The right key in the address: both cookies, and any page may frame it.
  Reply keyed = live.get("/?key=" + k);
  EXPECT_EQ(keyed.status, 200);
  // Two cookies go out here; with NoFramed set, the same request gets one.
  EXPECT_EQ(keyed.all("Set-Cookie").size(), 2u);
  EXPECT_EQ(keyed.header("Content-Security-Policy"), "");
  EXPECT_EQ(keyed.header("X-Frame-Options"), "");
  EXPECT_EQ(keyed.header("Referrer-Policy"), "no-referrer");
  // Neither key nor cookie: the page, no cookies, framed only by its own origin.
  Reply bare = live.get("/");
  EXPECT_EQ(bare.status, 200);
  EXPECT_TRUE(bare.all("Set-Cookie").empty());
  EXPECT_EQ(bare.header("Content-Security-Policy"), "frame-ancestors 'self'");
  EXPECT_EQ(bare.header("X-Frame-Options"), "SAMEORIGIN");
  // A valid cookie without the key (or with another key) is sent on to the address with the key.
  struct Case {
    std::string target, location;
  };
  // The key is added with "?" or "&" as the query requires, and an old key is replaced where it
  // stands, so "/?key=old&x=1" keeps x=1 after it. Escapes such as %20 stay as sent. The doubled
  // slash must collapse, because a browser reads a Location starting with "//" as another host.
  for (const auto& c : std::vector<Case>{
           {"/", "/?key=" + k},
           {"/index.html", "/index.html?key=" + k},
           {"/projects/p%201?tab=2", "/projects/p%201?tab=2&key=" + k},
           {"/?key=old&x=1", "/?key=" + k + "&x=1"},
           {"//evil.example/x", "/x?key=" + k},
       }) {
    Reply r = live.get(c.target, {{"Cookie", live.cookie()}});
    EXPECT_EQ(r.status, 302) << c.target;
    EXPECT_EQ(r.header("Location"), c.location) << c.target;
    EXPECT_EQ(r.header("Referrer-Policy"), "no-referrer");
  }
  // A cookie from another site does not count: the page without cookies.
  Reply cross = live.get("/", {{"Cookie", live.cookie()}, {"Sec-Fetch-Site", "cross-site"}});
  // The same target and cookie without Sec-Fetch-Site got a 302 above, so that header alone
  // changes the outcome.
  EXPECT_EQ(cross.status, 200);
  EXPECT_EQ(cross.header("X-Frame-Options"), "SAMEORIGIN");
}

TEST(EditorFiles, NoFramedAndTheBuiltInPlaceholder) {
  Live live("builtin", [](EditorDeps& d) { d.NoFramed = true; });
  // Even the address with the right key keeps SAMEORIGIN here, whereas without NoFramed that
  // header is absent.
  for (std::string target : std::vector<std::string>{"/", "/?key=" + live.key, "/projects/x"}) {
    Reply r = live.get(target);
    EXPECT_EQ(r.status, 200) << target;
    EXPECT_NE(r.body.find("Studio</title>"), std::string::npos) << target;
    EXPECT_EQ(r.header("X-Frame-Options"), "SAMEORIGIN") << target;
  }
  EXPECT_EQ(live.get("/?key=" + live.key).all("Set-Cookie").size(), 1u);
  EXPECT_EQ(live.get("/assets/none.js").status, 404);
}

TEST(EditorFiles, NamesAndTypes) {
  std::string n;
  // The last name needs its explicit length of 4: built from the bare literal, the view would end
  // at the zero byte and leave "/a", which safeName accepts.
  for (std::string_view bad : std::vector<std::string_view>{"/", "//a", "/a//b", "/a/", "/.", "/a/./b",
                                                            "/a/../b", "/a\\b", std::string_view("/a\0b", 4)})
    EXPECT_FALSE(safeName(bad, &n)) << bad;
  // The name keeps its capitals, since lookups by name are exact; editorType lowercases just the
  // extension.
  ASSERT_TRUE(safeName("/assets/x.JS", &n));
  EXPECT_EQ(n, "assets/x.JS");
  EXPECT_EQ(editorType(n), "text/javascript; charset=utf-8");
  EXPECT_EQ(editorType("a.woff2"), "font/woff2");
  // A dot in a folder's name gives the file no extension.
  EXPECT_EQ(editorType("dir.js/file"), "");
  EXPECT_EQ(editorType("file"), "");
}

}  // namespace
}  // namespace fw::studio
