/*
 * Runs a live editor server for most tests and checks its answers over HTTP: who gets past the
 * host, key and origin checks, what health and open return, how a crash is contained, and which
 * projects Admit lets through. probeRoutes adds small routes behind the real requireKey, so a
 * status shows the guard's decision rather than the work of a studio route. Expected bodies,
 * cookies and addresses are mostly compared whole, so an extra field or cookie fails as well. The
 * last test calls setQuery and localTo directly, without a server.
 */
#include "studio/editor.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "base/files.h"
#include "base/format.h"
#include "base/process.h"
#include "jsval/value.h"
#include "studio/internal.h"
#include "studio/live_testing.h"

namespace fw::studio {
using library::Project;
using route::Ctx;
using route::Obj;
using route::Router;
using route::writeJSON;
namespace {
using namespace testing;

// The key group's own probe routes, and two that crash on purpose.
void probeRoutes(Router& r, Editor& e) {
  // Guarded by requireKey as newEditor guards its own group, so the probes meet the same rules as
  // the studio's routes.
  auto api = r.MakeGroup("/api", {[&e](Ctx& c) { e.requireKey(c); }});
  auto ok = [](Ctx& c) { writeJSON(c, 200, Obj{{"ok", true}}); };
  api.GET("/probe", {ok});
  api.POST("/probe", {ok});
  // Joins before the fixed "/projects/folders" below, so a router that took the first match would
  // answer that address from here.
  api.GET("/projects/:id", {ok});
  api.PATCH("/projects/:id", {ok});
  api.GET("/projects/folders", {[](Ctx& c) { writeJSON(c, 200, Obj{{"folders", true}}); }});
  api.GET("/boom", {[](Ctx&) { throw std::runtime_error("boom"); }});
  // Throws after its answer is written, which takes recover down the path where c.Written() is
  // already true.
  api.GET("/boom-late", {[](Ctx& c) {
            writeJSON(c, 201, Obj{{"half", true}});
            throw std::runtime_error("late");
          }});
  // This route and the next differ only in needFilm, so a project with its folder but no film.html
  // is refused by one and admitted by the other.
  api.GET("/film/:id", {[&e](Ctx& c) {
            Project p;
            if (!e.Admit(c, true, &p)) return;
            writeJSON(c, 200, Obj{{"id", p.ID}});
          }});
  api.GET("/folder/:id", {[&e](Ctx& c) {
            Project p;
            if (!e.Admit(c, false, &p)) return;
            writeJSON(c, 200, Obj{{"id", p.ID}});
          }});
}

// Built with the same Obj encoder as the server's answers, so a whole body can be compared without
// escaping quotes by hand.
std::string errorBody(std::string_view msg) { return *Obj{{"error", msg}}.Marshal(); }

// The cases follow the order of the checks: a wrong host is 403 even with the right key, a missing
// key is 401, and a wrong Origin on a cookie POST is 403.
TEST(Guard, HostKeyCookieAndOrigin) {
  Live live("guard", nullptr, probeRoutes);
  std::string port = std::to_string(live.port);
  std::string own = live.origin;
  std::string film = live.pages->Origin();
  const std::string kNoKey = "open Studio from the address `frindlewick studio` prints";
  // An error of "-" compares the status alone, for HEAD, which has no body to read.
  struct Case {
    std::string name, method, target;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string error;  // "" for the probe's answer
  };
  std::string cookie = live.cookie();
  // Several cases are near misses that pin one rule each. The HEAD case expects 404: with the
  // cookie it passes requireKey without an origin test, then ends in fallback because no HEAD
  // route exists; a 403 would mean the origin test had been applied. The stale cookie placed
  // before the current one fails if cookieKey stops at the first matching name. The Origin with a
  // final slash shows that origins are compared as exact text.
  std::vector<Case> cases = {
      {"foreign host",
       "GET",
       "/api/probe",
       {{"Host", "evil.example:" + port}, {"x-studio-key", live.key}},
       403,
       "not this address"},
      {"foreign host, health",
       "GET",
       "/api/health",
       {{"Host", "evil.example:" + port}},
       403,
       "not this address"},
      {"other port", "GET", "/api/health", {{"Host", "127.0.0.1:1"}}, 403, "not this address"},
      {"bare name off port 80", "GET", "/api/health", {{"Host", "localhost"}}, 403, "not this address"},
      {"film origin's host", "GET", "/api/health", {{"Host", film.substr(7)}}, 403, "not this address"},
      {"localhost in capitals",
       "GET",
       "/api/probe",
       {{"Host", "LOCALHOST:" + port}, {"x-studio-key", live.key}},
       200,
       ""},
      {"ipv6 loopback",
       "GET",
       "/api/probe",
       {{"Host", "[::1]:" + port}, {"x-studio-key", live.key}},
       200,
       ""},
      {"no key", "GET", "/api/probe", {}, 401, kNoKey},
      {"wrong key", "GET", "/api/probe", {{"x-studio-key", std::string(48, 'd')}}, 401, kNoKey},
      {"key prefix", "GET", "/api/probe", {{"x-studio-key", live.key.substr(0, 47)}}, 401, kNoKey},
      {"key header, foreign origin, POST",
       "POST",
       "/api/probe",
       {{"x-studio-key", live.key}, {"Origin", "http://evil.example"}},
       200,
       ""},
      {"cookie GET without origin", "GET", "/api/probe", {{"Cookie", cookie}}, 200, ""},
      {"cookie HEAD without origin", "HEAD", "/api/probe", {{"Cookie", cookie}}, 404, "-"},
      {"cookie POST without origin", "POST", "/api/probe", {{"Cookie", cookie}}, 403, "not from Studio"},
      {"cookie POST, film origin",
       "POST",
       "/api/probe",
       {{"Cookie", cookie}, {"Origin", film}},
       403,
       "not from Studio"},
      {"cookie POST, origin with slash",
       "POST",
       "/api/probe",
       {{"Cookie", cookie}, {"Origin", own + "/"}},
       403,
       "not from Studio"},
      {"cookie POST, own origin", "POST", "/api/probe", {{"Cookie", cookie}, {"Origin", own}}, 200, ""},
      {"cookie, cross-site fetch",
       "GET",
       "/api/probe",
       {{"Cookie", cookie}, {"Sec-Fetch-Site", "cross-site"}},
       401,
       kNoKey},
      {"cookie, same-site fetch",
       "GET",
       "/api/probe",
       {{"Cookie", cookie}, {"Sec-Fetch-Site", "same-site"}},
       401,
       kNoKey},
      {"cookie, same-origin fetch",
       "POST",
       "/api/probe",
       {{"Cookie", cookie}, {"Sec-Fetch-Site", "same-origin"}, {"Origin", own}},
       200,
       ""},
      {"cookie, typed address",
       "GET",
       "/api/probe",
       {{"Cookie", cookie}, {"Sec-Fetch-Site", "none"}},
       200,
       ""},
      {"key header beats cross-site",
       "GET",
       "/api/probe",
       {{"x-studio-key", live.key}, {"Sec-Fetch-Site", "cross-site"}},
       200,
       ""},
      {"stale cookie then current",
       "GET",
       "/api/probe",
       {{"Cookie", "frindlewick_studio_" + port + "=old; " + cookie}},
       200,
       ""},
      {"current cookie in a second header",
       "GET",
       "/api/probe",
       {{"Cookie", "a=b"}, {"Cookie", cookie}},
       200,
       ""},
      {"framed cookie alone", "GET", "/api/probe", {{"Cookie", live.framedCookie()}}, 200, ""},
      {"cookie of another port",
       "GET",
       "/api/probe",
       {{"Cookie", "frindlewick_studio_1=" + live.key}},
       401,
       kNoKey},
      {"unknown API without key", "GET", "/api/nothing", {}, 401, kNoKey},
      {"unknown API with key", "GET", "/api/nothing", {{"x-studio-key", live.key}}, 404, "no such API"},
      {"method not registered", "POST", "/api/projects/p1", {{"x-studio-key", live.key}}, 404, "no such API"},
      {"trailing slash", "GET", "/api/projects/p1/", {{"x-studio-key", live.key}}, 404, "no such API"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Reply r = request(live.port, k.method, k.target, k.headers);
    EXPECT_EQ(r.status, k.status);
    if (k.error == "-") continue;  // HEAD: no route, no body
    if (k.error.empty()) {
      // Other targets with an empty error, if added, have their own bodies, so just the probe's is
      // compared here.
      if (k.target == "/api/probe") {
        EXPECT_EQ(r.body, R"({"ok":true})");
      }
    } else {
      EXPECT_EQ(r.body, errorBody(k.error));
      EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
    }
    // Checked for refusals as well as successes, since a stored 401 could still be shown after
    // signing in.
    EXPECT_EQ(r.header("Cache-Control"), "no-store");
  }
  // A fixed segment wins over a named one whatever the order they joined in.
  EXPECT_EQ(live.get("/api/projects/folders", {{"x-studio-key", live.key}}).body, R"({"folders":true})");
}

// The framed cookie holds the right key, but with NoFramed its name is no longer among
// cookieNames, so it counts as no cookie at all.
TEST(Guard, NoFramedLooksAtTheEditorCookieOnly) {
  Live live(
      "noframed", [](EditorDeps& d) { d.NoFramed = true; }, probeRoutes);
  EXPECT_EQ(live.get("/api/probe", {{"Cookie", live.framedCookie()}}).status, 401);
  EXPECT_EQ(live.get("/api/probe", {{"Cookie", live.cookie()}}).status, 200);
  Reply open = live.get("/open?key=" + live.key);
  // Compares the whole list, so a framed cookie that was still being set would fail here.
  EXPECT_EQ(open.all("Set-Cookie"),
            std::vector<std::string>{"frindlewick_studio_" + std::to_string(live.port) + "=" + live.key +
                                     "; Path=/; HttpOnly; SameSite=Strict"});
}

// The added route contains no key check of its own; the 401 can come only from the group it was
// handed.
TEST(Guard, RoutesOfPackagesAboveJoinTheKeyGroup) {
  Live live("adders", [](EditorDeps& d) {
    d.Routes.push_back([](Router::Group& api, const routehost::RouteHost&) {
      api.GET("/projects/:id/probe", {[](Ctx& c) { writeJSON(c, 200, Obj{{"id", c.Param("id")}}); }});
    });
  });
  EXPECT_EQ(live.get("/api/projects/p1/probe").status, 401);
  Reply r = live.get("/api/projects/p1/probe", {{"x-studio-key", live.key}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"id":"p1"})");
  // The studio's own routes are still there beside them.
  EXPECT_EQ(live.get("/api/projects", {{"x-studio-key", live.key}}).status, 200);
}

// A nonce that is not accepted must leave out the proof without making the request fail, so a
// plain health check works for callers that know nothing of nonces.
TEST(Health, AnswersAndProvesWithANonce) {
  Live live("health");
  // A body that does not parse gives an empty list, which fails the comparison instead of crashing
  // the test.
  auto keysOf = [](const std::string& body) {
    auto v = jsval::Parse(body);
    return v ? v->Keys() : std::vector<std::string>{};
  };
  std::vector<std::string> four{"product", "version", "home", "filmOrigin"};
  // One character over the limit of 128, a character outside the pattern, and no nonce at all.
  for (std::string nonce : {std::string(129, 'a'), std::string("a.b"), std::string()}) {
    Reply r = live.get(nonce.empty() ? "/api/health" : "/api/health?nonce=" + nonce);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(keysOf(r.body), four) << nonce;
  }
  // Every method is answered, and no key is needed.
  EXPECT_EQ(request(live.port, "DELETE", "/api/health").status, 200);

  // 127 + 1 = 128 characters, exactly the longest nonce accepted, ending in one of the two allowed
  // marks.
  std::string nonce = std::string(127, 'Z') + "_";
  // The nonce is given twice; the proof checked below is computed over the first.
  Reply r = live.get("/api/health?nonce=" + nonce + "&nonce=other");
  auto v = jsval::Parse(r.body);
  ASSERT_TRUE(v);
  std::vector<std::string> five = four;
  five.push_back("proof");
  EXPECT_EQ(v->Keys(), five);
  EXPECT_EQ(v->Get("product").Str(), "frindlewick-studio");
  EXPECT_EQ(v->Get("version").Str(), "0.4.0");
  EXPECT_EQ(v->Get("home").Str(), runinfo::HomeTagOf(live.home));
  EXPECT_EQ(v->Get("filmOrigin").Str(), live.pages->Origin());
  // Recomputes the proof with the openssl program, so it is not checked against the code that made
  // it: HMAC-SHA256 under the launch key over the prefix, the origin and the nonce, with a zero
  // byte between them. The zero bytes are added as characters because one inside a literal would
  // end the text there.
  std::string msg = std::string("fw-health-v1:") + '\0' + live.origin + '\0' + nonce;
  auto dgst = fw::Run({.argv = {"openssl", "dgst", "-sha256", "-hmac", live.key}}, msg);
  ASSERT_TRUE(dgst);
  // openssl prints a label around the digest, hence a search and not an equality. The length check
  // after it is needed as well: an empty proof would be found in any output, while a real one is
  // 32 bytes, or 64 hex digits.
  EXPECT_NE(dgst->out.find(v->Get("proof").Str()), std::string::npos) << dgst->out;
  EXPECT_EQ(v->Get("proof").Str().size(), 64u);
}

TEST(Open, SignsInAndSendsToALocalPage) {
  Live live("open");
  const std::string kOther =
      "this link is from another Studio launch; use the one `frindlewick studio` printed";
  // No key, a wrong key of 48 characters, and the right key without its first character. None may
  // set a cookie.
  for (std::string q : {std::string(""), "key=" + std::string(48, 'd'), "key=" + live.key.substr(1)}) {
    Reply r = live.get("/open?" + q);
    EXPECT_EQ(r.status, 403) << q;
    EXPECT_EQ(r.body, errorBody(kOther));
    EXPECT_TRUE(r.all("Set-Cookie").empty());
  }
  std::string k = live.key;
  struct Case {
    std::string to, location;
  };
  // Each "to" is percent-encoded and decoded once by the server. The space, the backslash and the
  // line separator U+2028 are stopped by localTo. "/.//host" passes localTo, since it starts with
  // a single slash, but turns into "//host" once the dot is removed, and keyed then falls back to
  // the start page. An old key in the target is replaced where it stands, between x and y.
  std::vector<Case> cases = {
      {"", "/?key=" + k},
      {"&to=%2F%2Fevil.example%2Fx", "/?key=" + k},
      {"&to=%2Fprojects%2Fp1%3Fx%3D1%26key%3Dold%26y%3D2", "/projects/p1?x=1&key=" + k + "&y=2"},
      {"&to=%2Fa%20b", "/?key=" + k},
      {"&to=%2Fa%5Cb", "/?key=" + k},
      {"&to=%2Fa%E2%80%A8b", "/?key=" + k},
      {"&to=%2F..%2F..%2Fsettings%23frag", "/settings?key=" + k},
      {"&to=%2F.%2F%2Fevil.example", "/?key=" + k},
      {"&to=http%3A%2F%2Fevil.example%2F", "/?key=" + k},
  };
  std::string port = std::to_string(live.port);
  for (const auto& c : cases) {
    Reply r = live.get("/open?key=" + k + c.to);
    EXPECT_EQ(r.status, 302) << c.to;
    EXPECT_EQ(r.header("Location"), c.location) << c.to;
    EXPECT_EQ(r.header("Referrer-Policy"), "no-referrer");
    EXPECT_EQ(r.body, "");
    // The order is checked too: the Strict cookie first, then the framed one.
    EXPECT_EQ(r.all("Set-Cookie"),
              (std::vector<std::string>{
                  "frindlewick_studio_" + port + "=" + k + "; Path=/; HttpOnly; SameSite=Strict",
                  "frindlewick_studio_" + port + "_framed=" + k +
                      "; Path=/; HttpOnly; Secure; SameSite=None; Partitioned"}));
  }
}

TEST(Recover, CrashAnswers500LogsAndGoesOn) {
  Live live("recover", nullptr, probeRoutes);
  Reply r = live.get("/api/boom", {{"x-studio-key", live.key}});
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, errorBody("internal error: boom"));
  // The 201 and its body were written before the throw, so they must arrive unchanged, with no
  // error text added.
  Reply late = live.get("/api/boom-late", {{"x-studio-key", live.key}});
  EXPECT_EQ(late.status, 201);
  EXPECT_EQ(late.body, R"({"half":true})");
  // The server must still answer after two crashes.
  EXPECT_EQ(live.get("/api/probe", {{"x-studio-key", live.key}}).status, 200);
  auto log = ReadFile(live.home / "logs" / "problems.jsonl");
  ASSERT_TRUE(log);
  // Matches area, step and message as neighbouring fields, so the order in which the log writes
  // them is part of the check.
  EXPECT_NE(log->find(R"("area":"studio","step":"uncaught","what":"boom")"), std::string::npos) << *log;
}

// Takes one project through the states of its folder and film while its entry in the library stays
// the same, so each change of answer comes from the disk.
TEST(ProjectGuard, ListedPresentAndMissing) {
  Live live("guardproj", nullptr, probeRoutes);
  clearProjects(*live.lib);
  fs::path dir = live.home / "proj";
  WriteFile(dir / "film.html", "<!doctype html>");
  PutProject(*live.lib, {.ID = "p1", .Path = dir.string()});
  // This folder is never created, so the project is listed but missing.
  PutProject(*live.lib, {.ID = "gone", .Path = (live.home / "nowhere").string()});
  auto get = [&](std::string t) { return live.get(t, {{"x-studio-key", live.key}}); };
  EXPECT_EQ(get("/api/film/p1").body, R"({"id":"p1"})");
  Reply unknown = get("/api/film/p2");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, errorBody("no such project"));
  const std::string gone =
      R"({"error":"This project’s folder is not there any more: it was moved, renamed or deleted.","code":"missing"})";
  // A missing folder is reported as such even on the route that needs the film; "missing-film" is
  // kept for a folder that is there.
  for (std::string route : {"/api/film/gone", "/api/folder/gone"}) {
    Reply r = get(route);
    EXPECT_EQ(r.status, 410);
    EXPECT_EQ(r.body, gone);
  }
  fs::remove(dir / "film.html");
  fs::create_directory(dir / "film.html");  // a folder in its place counts as missing
  Reply film = get("/api/film/p1");
  EXPECT_EQ(film.status, 410);
  EXPECT_EQ(film.body, R"({"error":"This project’s film.html is missing.","code":"missing-film"})");
  // The folder route does not ask for the film, so the same project still passes.
  EXPECT_EQ(get("/api/folder/p1").status, 200);
  // A link out of the project counts as missing too; a link to a file of the project is the film.
  fs::remove(dir / "film.html");
  WriteFile(live.home / "elsewhere.html", "<!doctype html>");
  fs::create_symlink(live.home / "elsewhere.html", dir / "film.html");
  // film.body still holds the missing-film answer read above.
  EXPECT_EQ(get("/api/film/p1").body, film.body);
  fs::remove(dir / "film.html");
  WriteFile(dir / "cut" / "film.html", "<!doctype html>");
  // The target is relative to the folder of the link, so it stays inside the project.
  fs::create_symlink("cut/film.html", dir / "film.html");
  EXPECT_EQ(get("/api/film/p1").body, R"({"id":"p1"})");
  // A studio.json that does not read as JSON lists nothing: every id is unknown, none fails.
  WriteFile(live.home / "studio.json", "{not json");
  Reply broken = get("/api/film/p1");
  EXPECT_EQ(broken.status, 404);
  EXPECT_EQ(broken.body, errorBody("no such project"));
  clearProjects(*live.lib);
}

TEST(QueryAndTargets, SetQueryAndLocalTo) {
  EXPECT_EQ(setQuery("", "key", "k"), "key=k");
  // The empty piece between the two ampersands goes, the first key is replaced in place, the
  // second is dropped, and the space in the value is written as a plus.
  EXPECT_EQ(setQuery("a=1&&key=x&b=2&key=y", "key", "k k"), "a=1&key=k+k&b=2");
  // "k%65y" decodes to "key" and is replaced; "z", which has no equals sign, stays as it is.
  EXPECT_EQ(setQuery("k%65y=x&z", "key", "k"), "key=k&z");
  // "%zz" cannot be decoded, so it is compared as written, kept, and the new pair goes to the end.
  EXPECT_EQ(setQuery("%zz=1", "key", "k"), "%zz=1&key=k");
  // In turn: empty, no leading slash, two slashes, a space, a tab, a backslash, and the byte order
  // mark U+FEFF, which JavaScript counts as white space.
  for (std::string_view bad : {"", "x", "//h", "/a b", "/a\tb", "/a\\b", "/a\xEF\xBB\xBF"})
    EXPECT_FALSE(localTo(bad)) << bad;
  EXPECT_TRUE(localTo("/projects/p1?x=1"));
}

}  // namespace
}  // namespace fw::studio
