/*
 * Runs a film origin on a loopback port over temporary folders and checks it from outside, mostly
 * through HTTP requests and their replies. The Film fixture lays out a project, a data folder and
 * an outside folder, starts the server and registers the project. The tests then compare status,
 * headers and body with what was written to disk. The last one also adds files and replaces media
 * services while the server runs.
 */
#include "filmorigin/pages.h"

#include <gtest/gtest.h>

#include <atomic>

#include "filmorigin/internal.h"
#include "jsassets/assets.h"
#include "medialinks/medialinks.h"
#include "studio/live_testing.h"

namespace fw::filmorigin {
namespace {
using namespace studio::testing;

// A film origin with one project folder registered, one listed but not yet opened, and the
// studio's data folder beside them.
struct Film {
  fs::path home, root, outside;
  std::shared_ptr<const library::Library> lib;  // over home
  std::unique_ptr<Pages> pages;
  std::string editorOrigin = "http://127.0.0.1:4747";
  std::string tok;
  std::uint16_t port = 0;

  // The key letter is repeated 48 times to make the launch key, so two fixtures with different
  // letters give the same project id different tokens.
  explicit Film(const std::string& name, char keyChar = 'e', PageHooks hooks = {}) {
    home = TempDir(name + "-home");
    lib = LibraryIn(home);
    root = TempDir(name + "-proj");
    outside = TempDir(name + "-outside");
    WriteFile(root / "film.html",
              "<!doctype html><html><head></head><body><iframe src=\"shots/a.html\"></iframe></body></html>");
    WriteFile(root / "index.html",
              "<!doctype html><html><head><title>i</title></head><body>hi</body></html>");
    WriteFile(root / "shots" / "a.html", "<p>a</p>");
    WriteFile(root / "data.bin", "0123456789");
    // Named like a write in progress, with eight hex digits before the ending; it must answer 404,
    // while notes.tmp below is served as an ordinary file.
    WriteFile(root / "film.html.0123abcd.tmp", "<half");
    WriteFile(root / "notes.tmp", "n");
    WriteFile(root / "song.mp3", "ID3 not really");
    WriteFile(root / "clip.mp4", "not a video");
    WriteFile(root / "Voice.AIFF", "FORM");
    WriteFile(root / ".film" / "cache" / "preview" / "0123456789abcdef0123.mp4", "preview!");
    WriteFile(root / ".git" / "config", "secret");
    WriteFile(outside / "ok.png", "png");
    WriteFile(home / "links.json", "");
    WriteFile(home / "secret.png", "data folder");
    fs::create_directories(root / "assets");
    // Three links, one of them served: assets/ok.png leads to an allowed place. assets/home.png
    // leads into the data folder and shots/out.png does not lie under assets, so both answer 404.
    fs::create_symlink(outside / "ok.png", root / "assets" / "ok.png");
    fs::create_symlink(home / "secret.png", root / "assets" / "home.png");
    fs::create_symlink(outside / "ok.png", root / "shots" / "out.png");
    // The data folder is put on the list as well, so the 404 for assets/home.png shows that being
    // listed does not open it.
    EXPECT_TRUE(medialinks::Add(home, {outside, home}));
    clearProjects(*lib);
    // Same folder as p1 but not passed to serve, so its token has to be found through the lister.
    PutProject(*lib, {.ID = "listed", .Path = root.string()});
    std::string o = editorOrigin;
    pages = std::move(*StartPages(
        0, [o] { return o; }, std::string(48, keyChar), [l = lib] { return l->ListProjects(); }, home,
        std::move(hooks)));
    port = pages->Port();
    tok = pages->serve({.ID = "p1", .Path = root.string()});
  }
  // The server is closed before its folders are deleted. The error_code form of remove_all keeps a
  // failed delete from throwing out of the destructor.
  ~Film() {
    (void)pages->Close();
    clearProjects(*lib);
    DropLibrary(home);
    std::error_code ec;
    for (const auto& d : {home, root, outside}) fs::remove_all(d, ec);
  }
  // Adds a matching Host header unless the caller brings one, since a request without it would be
  // refused before its path is looked at.
  Reply get(std::string target, std::vector<std::pair<std::string, std::string>> h = {}) const {
    bool host = false;
    for (auto& [k, v] : h) host |= k == "Host";
    if (!host) h.emplace_back("Host", "localhost:" + std::to_string(port));
    return request(port, "GET", target, h);
  }
};

TEST(FilmOrigin, TokensHostsMethodsAndRefusals) {
  Film f("refuse");
  // The unknown token in the table is 24 characters long too, so it fails for being unknown and
  // not for its length.
  EXPECT_EQ(f.tok.size(), 24u);
  EXPECT_EQ(f.pages->Origin(), "http://localhost:" + std::to_string(f.port));
  std::string p = "/p/" + f.tok;
  std::string port = std::to_string(f.port);
  struct Case {
    std::string name, method, target, host;
    int status;
    std::string body;  // "*" for any
  };
  // The two POST rows fix the order of the checks: a wrong host gives 403 even for a refused
  // method, and 405 comes once the host is right. In the path rows %2e is a dot, %2f a slash and
  // %5C a backslash, so a check made before decoding would miss them.
  std::vector<Case> cases = {
      {"right host", "GET", p + "/data.bin", "localhost:" + port, 200, "0123456789"},
      {"host in capitals", "GET", p + "/data.bin", "LOCALHOST:" + port, 200, "0123456789"},
      {"no port", "GET", p + "/data.bin", "localhost", 403, "not this address\n"},
      {"the editor's address", "GET", p + "/data.bin", "127.0.0.1:4747", 403, "not this address\n"},
      {"POST, wrong host", "POST", p + "/data.bin", "evil.example:" + port, 403, "not this address\n"},
      {"POST, right host", "POST", p + "/data.bin", "localhost:" + port, 405, ""},
      {"other shape", "GET", "/x/" + f.tok + "/", "localhost:" + port, 404, "not found\n"},
      {"unknown token", "GET", "/p/AAAAAAAAAAAAAAAAAAAAAAAA/", "localhost:" + port, 404, "not found\n"},
      {".film segment", "GET", p + "/.film/cache/preview/0123456789abcdef0123.mp4", "localhost:" + port, 404,
       "not found\n"},
      {".git", "GET", p + "/.git/config", "localhost:" + port, 404, "not found\n"},
      {"dot dot", "GET", p + "/shots/../data.bin", "localhost:" + port, 404, "not found\n"},
      {"escaped dot dot", "GET", p + "/%2e%2e/%2e%2e/etc/passwd", "localhost:" + port, 404, "not found\n"},
      {"escaped slash and dots", "GET", p + "/shots%2f..%2f..%2fx", "localhost:" + port, 404, "not found\n"},
      {"colon", "GET", p + "/c:x", "localhost:" + port, 404, "not found\n"},
      {"bad escape", "GET", p + "/%zz", "localhost:" + port, 404, "not found\n"},
      {"backslash", "GET", p + "/shots%5C..%5Cdata.bin", "localhost:" + port, 404, "not found\n"},
      {"missing file", "GET", p + "/none.txt", "localhost:" + port, 404, "not found\n"},
      {"a write's temporary file", "GET", p + "/film.html.0123abcd.tmp", "localhost:" + port, 404, "not found\n"},
      {"an ordinary .tmp file", "GET", p + "/notes.tmp", "localhost:" + port, 200, "n"},
      {"link to an allowed place", "GET", p + "/assets/ok.png", "localhost:" + port, 200, "png"},
      {"link into the data folder", "GET", p + "/assets/home.png", "localhost:" + port, 404, "not found\n"},
      {"link out, not under assets", "GET", p + "/shots/out.png", "localhost:" + port, 404, "not found\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = request(f.port, c.method, c.target, {{"Host", c.host}});
    EXPECT_EQ(r.status, c.status);
    if (c.body != "*") {
      EXPECT_EQ(r.body, c.body);
    }
    EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), f.editorOrigin);
  }
  // A listed project resolves on first use; a token of another launch key does not.
  Film other("other", 'f');
  // The id is p1 in both fixtures, so the differing key is the reason the first one does not know
  // the token.
  std::string foreign = other.pages->tokenOf("p1");
  EXPECT_EQ(f.get("/p/" + foreign + "/data.bin").status, 404);
  EXPECT_EQ(f.get("/p/" + f.pages->tokenOf("listed") + "/data.bin").body, "0123456789");
  std::string root;
  EXPECT_TRUE(f.pages->rootOf(f.pages->tokenOf("listed"), &root));
}

TEST(FilmOrigin, FolderRedirectsRangesAndHead) {
  Film f("redirect");
  std::string p = "/p/" + f.tok;
  Reply top = f.get(p + "?x=1");
  EXPECT_EQ(top.status, 302);
  EXPECT_EQ(top.header("Location"), p + "/");
  // The query is dropped and the escape %6f stays as it was sent, so the address is not respelled
  // on the way.
  Reply sub = f.get(p + "/sh%6fts?x=1");
  EXPECT_EQ(sub.status, 302);
  EXPECT_EQ(sub.header("Location"), p + "/sh%6fts/");
  Reply range = f.get(p + "/data.bin", {{"Range", "bytes=2-4"}});
  EXPECT_EQ(range.status, 206);
  EXPECT_EQ(range.body, "234");
  EXPECT_EQ(range.header("Content-Range"), "bytes 2-4/10");
  // Byte 20 lies past the ten there are; the reply then names the size alone.
  EXPECT_EQ(f.get(p + "/data.bin", {{"Range", "bytes=20-"}}).header("Content-Range"), "bytes */10");
  Reply head = request(f.port, "HEAD", p + "/data.bin", {{"Host", "localhost:" + std::to_string(f.port)}});
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Length"), "10");
  EXPECT_EQ(head.header("Cache-Control"), "no-store");
  EXPECT_EQ(head.header("Accept-Ranges"), "bytes");
}

TEST(FilmOrigin, InjectionNamesTheEditorOrigin) {
  // Atomic because the hook runs on the server's request task while the test reads the count.
  // Declared before the fixture, so it is still there when the server closes.
  std::atomic<int> builds{0};
  Film f("inject", 'e', PageHooks{.InjectionBuilt = [&](const std::string&) { builds++; }});
  std::string p = "/p/" + f.tok;
  std::string quoted = "\"" + f.editorOrigin + "\"";
  Reply page = f.get(p + "/");
  EXPECT_EQ(page.status, 200);
  std::string flag = "<script>" + jsassets::HostFlag;
  EXPECT_NE(page.body.find(flag), std::string::npos);
  EXPECT_NE(page.body.find("film-dpr"), std::string::npos);
  EXPECT_EQ(page.body.find("__EDITOR__"), std::string::npos);
  EXPECT_LT(page.body.find("<head>"), page.body.find(flag));
  // Asks the server object directly; this too must reuse the built injection, or the count below
  // would be 2.
  Injection inj = f.pages->injectionFor();
  EXPECT_NE(page.body.find(inj.page), std::string::npos);
  Reply film = f.get(p + "/film.html");
  EXPECT_NE(film.body.find(inj.timeline), std::string::npos);
  EXPECT_EQ(film.body.find("film-dpr"), std::string::npos);
  // The iframe's src was renamed, so the browser does not load the shot by itself.
  EXPECT_NE(film.body.find("data-film-src=\"shots/a.html\""), std::string::npos);
  EXPECT_EQ(f.get(p + "/index.html?film-host=0").body.find("<script>"), std::string::npos);
  f.get(p + "/shots/a.html");
  EXPECT_EQ(builds.load(), 1);  // one build for one editor origin
  // Two editor origins: two injections, each with its own origin in place of the placeholder.
  std::string bridge = "const EDITOR = __EDITOR__;";
  EXPECT_EQ(scriptsFor("http://127.0.0.1:1", {bridge}),
            "<script>const EDITOR = \"http://127.0.0.1:1\";</script>");
}

TEST(FilmOrigin, CacheShortcuts) {
  Film f("cache");
  std::string p = "/p/" + f.tok;
  // Built in: small sounds are their own sound, a missing file is 404, the rest has none to give.
  EXPECT_EQ(f.get(p + "/song.mp3?film-sound=1").body, "ID3 not really");
  EXPECT_EQ(f.get(p + "/none.mp4?film-sound=1").status, 404);
  EXPECT_EQ(f.get(p + "/clip.mp4?film-sound").status, 204);
  EXPECT_EQ(f.get(p + "/Voice.AIFF").body, "FORM");  // no playable copy: the sound itself
  Reply preview = f.get(p + "/__film/preview/0123456789abcdef0123.mp4");
  EXPECT_EQ(preview.status, 200);
  EXPECT_EQ(preview.body, "preview!");
  EXPECT_EQ(preview.header("Content-Type"), "video/mp4");
  // 19 digits, 21 digits and capital letters, against the stored name of 20 lowercase ones.
  for (std::string other : {"0123456789abcdef012", "0123456789abcdef01234", "0123456789ABCDEF0123"}) {
    EXPECT_EQ(f.get(p + "/__film/preview/" + other + ".mp4").status, 404) << other;
  }
  EXPECT_EQ(f.get(p + "/clip.mp4").body, "not a video");

  // With the media derivation's answers: the copy, the proxy, and the video itself for facts.
  WriteFile(f.root / ".film" / "cache" / "playable" / "abc.wav", "wav");
  WriteFile(f.outside / "proxy-540.mp4", "proxy");
  MediaServices m = BuiltInMedia();
  // Sets the name whatever it is asked about; the result tells whether a copy exists, and the file
  // of that name lies in .film/cache/playable.
  m.PlayableCopy = [](const fs::path&, const std::string& rel, std::string* name) {
    *name = "abc.wav";
    return rel == "Voice.AIFF";
  };
  fs::path proxy = f.outside / "proxy-540.mp4";
  m.Undecodable = [](const fs::path&, const std::string& rel) { return rel == "clip.mp4"; };
  m.ReadyProxy = [proxy](const fs::path&, const std::string&, int) { return proxy.string(); };
  f.pages->setMedia(m);
  EXPECT_EQ(f.get(p + "/Voice.AIFF").body, "wav");
  EXPECT_EQ(f.get(p + "/clip.mp4").body, "proxy");
  // A question about facts concerns the project's own file, so the proxy may not stand in for it.
  EXPECT_EQ(f.get(p + "/clip.mp4?film-facts").body, "not a video");
  // The same address answered 200 above; with the folder gone it must turn to 404, so the reply
  // follows the disk and not an earlier answer.
  fs::remove_all(f.root / ".film" / "cache" / "preview");
  EXPECT_EQ(f.get(p + "/__film/preview/0123456789abcdef0123.mp4").status, 404);
}

}  // namespace
}  // namespace fw::filmorigin
