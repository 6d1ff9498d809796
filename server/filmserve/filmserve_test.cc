/*
 * Runs live servers over throwaway folders, checks their raw HTTP answers, and tests the helpers
 * that rewrite pages and read probe output. A typical test fills a TempDir, starts a server
 * through serve, and sends requests with get or fetch, which hand back a flat Reply. The folder is
 * declared before the server, so the server is destroyed first and its files outlast it. Hooks in
 * Options run on the server's own tasks and capture test locals by reference, so those locals also
 * have to come before the server. The facts tests need ffmpeg and ffprobe on PATH, because they
 * make real media and probe it.
 */
#include "filmserve/facts_internal.h"
#include "filmserve/filmserve.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "base/files.h"
#include "base/process.h"
#include "filmserve/facts.h"
#include "filmserve/handler.h"
#include "filmserve/internal.h"
#include "jsassets/assets.h"
#include "jsval/value.h"

namespace fw::filmserve {
namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

// One answer flattened to plain values. A header sent twice keeps only its last value, since the
// map is filled by assignment.
struct Reply {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  // A missing header reads as an empty string, so a test cannot tell absent from empty here. The
  // name must be passed in lower case, the way fetch stores the keys.
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

// One request on a connection of its own, sent exactly as given.
Reply fetch(std::uint16_t port, const std::string& method, const std::string& target,
            std::vector<std::pair<std::string, std::string>> extra = {}, std::string host = "") {
  // The calls below block and throw on failure. CloseFromItsOwnRequest depends on that to see that
  // the port no longer answers.
  boost::asio::io_context io;
  tcp::socket sock(io);
  sock.connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), port));
  http::request<http::empty_body> req;
  req.method_string(method);
  // The target is not normalized, so "..", backslashes and doubled slashes reach the server, where
  // a browser would have tidied them away first.
  req.target(target);
  req.version(11);
  // The server accepts only its own name together with its port, so the default Host has to carry
  // the port. A test passes host to send a different one.
  req.set(http::field::host, host.empty() ? "127.0.0.1:" + std::to_string(port) : host);
  req.set(http::field::connection, "close");
  // Set replaces a field of the same name, so an extra Host or Connection overrides the defaults
  // above.
  for (auto& [k, v] : extra) req.set(k, v);
  http::write(sock, req);
  boost::beast::flat_buffer buf;
  http::response_parser<http::string_body> p;
  // Beast caps response bodies at 8 MB by default. With the higher cap, an unexpectedly large
  // answer shows up as a wrong length in the test and not as a read error.
  p.body_limit(64 * 1024 * 1024);
  // A HEAD answer announces the length of a body it does not send. Without skip the parser would
  // go on expecting those bytes.
  if (method == "HEAD") p.skip(true);
  http::read(sock, buf, p);
  Reply r;
  r.status = p.get().result_int();
  for (auto& f : p.get()) {
    std::string name(f.name_string());
    // The cast matters because tolower is undefined for negative values, which a plain char can
    // hold.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    r.headers[name] = std::string(f.value());
  }
  r.body = p.get().body();
  return r;
}

Reply get(const Server& s, const std::string& target, std::vector<std::pair<std::string, std::string>> extra = {}) {
  return fetch(s.Port(), "GET", target, std::move(extra));
}

// Owns a new folder for one test and deletes it with its contents at the end. Don't copy an
// instance: both destructors would remove the same folder, the first while the other is still in
// use.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/filmserve-test-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() {
    // The error_code form keeps a failed removal from throwing out of the destructor. Links are
    // removed as links, so what they point at in another TempDir stays.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  // Creates the missing parent folders and overwrites an existing file. The temporary stream
  // closes at the end of its statement, so the data can be read by the server once put returns.
  fs::path put(const std::string& rel, std::string_view data) const {
    fs::path p = path_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
    return p;
  }

 private:
  fs::path path_;
};

// Uses EXPECT because gtest's ASSERT macros only work in functions that return void. The options
// are passed by reference just for the call; the server keeps its own copy.
std::unique_ptr<Server> serve(const fs::path& root, const Options& opts = {}) {
  auto s = ServeWith(root, opts);
  EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().text());
  return std::move(*s);
}

// What a page receives when neither Inject nor InjectFn is set. Tests compare whole bodies with
// it, so a single extra byte fails them.
const std::string kFlagScript = "<script>" + jsassets::HostFlag + "</script>";

// The folder is empty: /shots and /a/b do not exist, yet modules answer there, since only the
// __film/ part and the name after it count. The query is ignored. The method is judged before the
// file is looked up, so DELETE on a film.html that isn't there gives 405 and not 404.
TEST(FilmServe, RuntimeModulesAnswerInAnyFolder) {
  TempDir d;
  auto s = serve(d.path());
  struct {
    const char* method;
    const char* target;
    int status;
    std::string body;
  } cases[] = {
      {"GET", "/__film/timeline.mjs", 200, jsassets::Timeline()},
      {"GET", "/shots/__film/timeline.mjs", 200, jsassets::Timeline()},
      {"GET", "/a/b/__film/film-doc.mjs?x=1", 200, jsassets::FilmDoc()},
      {"GET", "/shots/__film/overrides.mjs", 200, jsassets::Overrides()},
      {"GET", "/__film/live.mjs", 200, jsassets::Live()},
      {"GET", "/__film/videofeed.mjs", 200, jsassets::VideoFeed()},
      {"GET", "/shots/__film/changes.mjs", 200, jsassets::Changes()},
      {"HEAD", "/shots/__film/timeline.mjs", 200, ""},
      {"POST", "/shots/__film/timeline.mjs", 405, "method not allowed\n"},
      {"DELETE", "/film.html", 405, "method not allowed\n"},
  };
  for (auto& c : cases) {
    Reply r = fetch(s->Port(), c.method, c.target);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(r.body, c.body) << c.method << " " << c.target;
    if (c.status == 200) {
      EXPECT_EQ(r.header("content-type"), "text/javascript; charset=utf-8");
      EXPECT_EQ(r.header("cache-control"), "no-store");
    } else {
      EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
      EXPECT_EQ(r.header("x-content-type-options"), "nosniff");
    }
  }
  // HEAD must announce the size a GET would send, even though its body is empty.
  EXPECT_EQ(fetch(s->Port(), "HEAD", "/__film/timeline.mjs").header("content-length"),
            std::to_string(jsassets::Timeline().size()));
}

// The stage's modules answer beside the others, by their built-in names only.
TEST(FilmServe, StageModulesAnswerByName) {
  TempDir d;
  // Named like a stage module but not one of them, so it shows that the built-in list decides and
  // not the "stage-" prefix.
  d.put("__film/stage-extra.mjs", "a file of the folder");
  auto s = serve(d.path());
  for (const char* target : {"/__film/stage-protocol.mjs", "/shots/__film/stage-clips.mjs"}) {
    Reply r = fetch(s->Port(), "GET", target);
    // Cuts after the last slash: "/shots/__film/stage-clips.mjs" is looked up as
    // "stage-clips.mjs".
    std::string name = std::string(target).substr(std::string(target).rfind('/') + 1);
    EXPECT_EQ(r.status, 200) << target;
    EXPECT_EQ(r.body, *jsassets::StageModule(name)) << target;
    EXPECT_EQ(r.header("content-type"), "text/javascript; charset=utf-8");
  }
  // Not one of the modules: the folder's own file, or nothing.
  EXPECT_EQ(fetch(s->Port(), "GET", "/__film/stage-extra.mjs").body, "a file of the folder");
  EXPECT_EQ(fetch(s->Port(), "GET", "/__film/stage-nope.mjs").status, 404);
}

// Without the trailing slash a browser would resolve the index page's relative links against the
// parent folder, hence the redirect. The Location keeps the path's escapes and drops the query:
// "/a%20b?q=1" leads to "/a%20b/".
TEST(FilmServe, FoldersRedirectAndServeTheirIndex) {
  TempDir d;
  d.put("shots/index.html", "<p>shot</p>");
  d.put("a b/x.txt", "x");
  auto s = serve(d.path());
  Reply r = get(*s, "/shots");
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(r.header("location"), "/shots/");
  EXPECT_EQ(get(*s, "/a%20b?q=1").header("location"), "/a%20b/");
  // A browser reads a Location of "//shots/" as the host "shots", so the leading slashes must
  // collapse into one.
  EXPECT_EQ(get(*s, "//shots").header("location"), "/shots/");  // never to another host
  r = get(*s, "/shots/");
  EXPECT_EQ(r.status, 200);
  // The page has neither a doctype nor a head tag, so the script goes at the very front.
  EXPECT_EQ(r.body, kFlagScript + "<p>shot</p>");
  EXPECT_EQ(r.header("content-type"), "text/html; charset=utf-8");
}

// Addresses that are malformed (a backslash or NUL, raw or escaped, or an absolute URL) give 400.
// Well-formed ones that are not served give 404, with the same body as a missing file, so the
// answer does not reveal that a hidden file exists. The dot files, film.html and a:b.txt are
// really there, which makes their 404 a refusal and not a failed lookup.
TEST(FilmServe, RefusesWhatIsNotThePages) {
  TempDir d;
  d.put("film.html", "f");
  d.put(".film/state.json", "{}");
  d.put(".git/config", "x");
  d.put("shots/a.html", "a");
  d.put("a:b.txt", "x");
  auto s = serve(d.path());
  struct {
    const char* target;
    int status;
    const char* body;
  } cases[] = {
      {"/.film/state.json", 404, "not found\n"},
      {"/.git/config", 404, "not found\n"},
      {"/shots/..%2Ffilm.html", 404, "not found\n"},
      {"/shots/%2e%2e/film.html", 404, "not found\n"},
      {"/shots/../film.html", 404, "not found\n"},
      {"/a:b.txt", 404, "not found\n"},
      {"/missing.html", 404, "not found\n"},
      {"/shots%5Ca.html", 400, "bad address\n"},
      {"/shots/a%00.html", 400, "bad address\n"},
      {"/shots/a\\.html", 400, "bad address\n"},
      {"http://evil.example/film.html", 400, "bad address\n"},
  };
  for (auto& c : cases) {
    Reply r = get(*s, c.target);
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_EQ(r.body, c.body) << c.target;
  }
  // The same refusals answer a HEAD request without a body.
  Reply r = fetch(s->Port(), "HEAD", "/.film/state.json");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "");
}

// A link is judged by where it ends, not by where it stands. inner-link.txt stays inside the root
// and needs no permission, while link.txt and a file reached through the linked folder outdir are
// refused with 403 as long as Outside is unset.
TEST(FilmServe, LinksOutOfTheRootNeedOutside) {
  TempDir outside, d;
  fs::path secret = outside.put("secret.txt", "secret");
  fs::create_symlink(secret, d.path() / "link.txt");
  d.put("inner/real.txt", "real");
  fs::create_symlink(d.path() / "inner/real.txt", d.path() / "inner-link.txt");
  fs::create_directory_symlink(outside.path(), d.path() / "outdir");

  auto plain = serve(d.path());
  EXPECT_EQ(get(*plain, "/link.txt").status, 403);
  EXPECT_EQ(get(*plain, "/outdir/secret.txt").status, 403);
  EXPECT_EQ(get(*plain, "/inner-link.txt").body, "real");

  std::vector<fs::path> asked;
  // The hook runs on the server's tasks and not on the test's thread, so the list is guarded.
  std::mutex mu;
  Options o;
  o.Outside = [&](const fs::path& p) {
    std::lock_guard lock(mu);
    asked.push_back(p);
    // The hook receives the resolved path, so the comparison needs the canonical form. On systems
    // where /tmp is itself a link, the two spellings differ.
    return p == fs::canonical(secret);
  };
  auto open = serve(d.path(), o);
  Reply r = get(*open, "/link.txt");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "secret");
  // Must stop the test here, because back() on an empty vector is undefined.
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.back(), fs::canonical(secret));  // asked with the place the link leads to
  d.put("other.txt", "");
  fs::path other = outside.put("other.txt", "other");
  fs::remove(d.path() / "other.txt");
  fs::create_symlink(other, d.path() / "other.txt");
  // This link also leads to a real file outside, but the hook approves secret.txt alone. Setting
  // Outside opens nothing by itself; each resolved path needs its own yes.
  EXPECT_EQ(get(*open, "/other.txt").status, 403);
}

// The prefix excuses only the dot names that are part of it. Below it .git and .hidden.html are
// still refused, and .film/other.html is refused because it lies outside the prefix.
TEST(FilmServe, AllowLetsAFilmLiveUnderADotFolder) {
  TempDir d;
  d.put(".film/preview/v1/film.html", "<p>old</p>");
  d.put(".film/preview/v1/.git/HEAD", "ref");
  d.put(".film/preview/v1/shots/.hidden.html", "h");
  d.put(".film/other.html", "o");
  Options o;
  o.Allow = {"/.film/preview/v1/"};
  auto s = serve(d.path(), o);
  EXPECT_EQ(get(*s, "/.film/preview/v1/film.html").status, 200);
  EXPECT_EQ(get(*s, "/.film/preview/v1/.git/HEAD").status, 404);
  EXPECT_EQ(get(*s, "/.film/preview/v1/shots/.hidden.html").status, 404);
  EXPECT_EQ(get(*s, "/.film/other.html").status, 404);
}

TEST(FilmServe, StartScriptsGoBeforeThePageScripts) {
  TempDir d;
  // The quoted ">" in data-x would end the tag too early for a plain search. The script has to
  // land after the real end of the head tag.
  const std::string page =
      "<!DOCTYPE html>\n<html><head lang=\"en\" data-x='a>b'><title>t</title></head><body><script>1</script></body></html>";
  d.put("shots/a.html", page);
  d.put("shots/early.html", "<!doctype html><script>0</script><head></head>");
  auto s = serve(d.path());
  Reply r = get(*s, "/shots/a.html");
  EXPECT_EQ(r.body, "<!DOCTYPE html>\n<html><head lang=\"en\" data-x='a>b'>" + kFlagScript +
                        "<title>t</title></head><body><script>1</script></body></html>");
  // The length must be that of the page with the script put in, or the browser would cut off the
  // end of the page.
  EXPECT_EQ(r.header("content-length"), std::to_string(r.body.size()));
  EXPECT_EQ(get(*s, "/shots/early.html").body, "<!doctype html>" + kFlagScript + "<script>0</script><head></head>");
  // As written, byte for byte, also with ranges.
  r = get(*s, "/shots/a.html?film-host=0");
  EXPECT_EQ(r.body, page);
  // An unchanged page is served like any other file, ranges included: bytes 0 to 8 are the nine
  // characters "<!DOCTYPE".
  EXPECT_EQ(get(*s, "/shots/a.html?film-host=0", {{"Range", "bytes=0-8"}}).body, "<!DOCTYPE");
  // Only the value 0 turns the injection off; film-host=1 gets the script as usual.
  EXPECT_EQ(get(*s, "/shots/a.html?film-host=1").body.size(), page.size() + kFlagScript.size());
  r = fetch(s->Port(), "HEAD", "/shots/a.html");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(r.header("content-length"), std::to_string(page.size() + kFlagScript.size()));
}

// "@" marks the chosen place. First choice is right after the opening head tag, if no script comes
// before it; next, right after a leading doctype; otherwise the very front. The name must match
// whole, so <header> does not count as head. Cut-off tags still get an answer: "<head" takes the
// mark at its end, an unclosed quote takes it before the next script, and an unclosed doctype
// takes it at the front.
TEST(InjectFirst, FindsThePlaceBeforeAnyScript) {
  struct {
    const char* page;
    const char* want;
  } cases[] = {
      {"<html><head><title>", "<html><head>@<title>"},
      {"<HEAD>x", "<HEAD>@x"},
      {"<head\n class=\"a>b\">x", "<head\n class=\"a>b\">@x"},
      {"<head/>x", "<head/>@x"},
      {"<head", "<head@"},
      {"<head class='x<script>", "<head class='x@<script>"},
      {"<header>x</header>", "@<header>x</header>"},
      {" \n<!DOCTYPE html><header>", " \n<!DOCTYPE html>@<header>"},
      {"<!doctype html><script>1</script><head>", "<!doctype html>@<script>1</script><head>"},
      {"<script>1</script><head>", "@<script>1</script><head>"},
      {"<!doctype html", "@<!doctype html"},
      {"", "@"},
      {"<p>no head</p>", "@<p>no head</p>"},
  };
  for (auto& c : cases) EXPECT_EQ(injectFirst(c.page, "@"), c.want) << c.page;
}

// A browser ignores data-film-src, so a renamed iframe loads nothing on its own. Names match in
// any letter case and everything but the attribute's name keeps its bytes: "SRC = a.html" becomes
// "data-film-src = a.html". Text inside a quoted value is never taken for a tag end or an
// attribute, data-src is not src, a src without a value stays, and other elements are left alone.
TEST(HoldPages, MovesIframeSourcesAside) {
  struct {
    const char* page;
    const char* want;
  } cases[] = {
      {"<iframe src=\"a.html\"></iframe>", "<iframe data-film-src=\"a.html\"></iframe>"},
      {"<IFRAME\tSRC = a.html>", "<IFRAME\tdata-film-src = a.html>"},
      {"<iframe data-src=\"x\" src=\"a.html\">", "<iframe data-src=\"x\" data-film-src=\"a.html\">"},
      {"<iframe srcdoc=\"<p>\" id=a>", "<iframe srcdoc=\"<p>\" id=a>"},
      {"<iframe title=\"a > src=b\" src=c>", "<iframe title=\"a > src=b\" data-film-src=c>"},
      {"<iframe src=a src=b>", "<iframe data-film-src=a src=b>"},
      {"<iframes src=a>", "<iframes src=a>"},
      {"<video src=v.mp4></video><img src=i.png>", "<video src=v.mp4></video><img src=i.png>"},
      {"<iframe id=x src=\"a\"", "<iframe id=x data-film-src=\"a\""},
      {"<iframe src", "<iframe src"},
      {"a<iframe/src=b><iframe src=c>", "a<iframe/src=b><iframe data-film-src=c>"},
  };
  for (auto& c : cases) EXPECT_EQ(holdPages(c.page), c.want) << c.page;
}

TEST(FilmServe, FilmGetsItsStartForItsStage) {
  TempDir d;
  const std::string tall =
      "<!doctype html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=1080, height=1920\">\n</head>\n<body>\n"
      "<section><iframe src=\"shots/a.html\" style=\"width: 1080px; height: 1920px\"></iframe></section>\n"
      "</body>\n</html>\n";
  d.put("film.html", tall);
  d.put("bad/film.html", "<!doctype html><html><head><meta name=\"viewport\" content=\"width=1080, height=1920\">"
                         "<base href=\"/x/\"></head><body></body></html>");
  d.put("bad/notfilm.html", "<iframe src=a></iframe>");
  Options o;
  o.TimelineInject = "<!--film-->";
  auto s = serve(d.path(), o);
  Reply r = get(*s, "/film.html");
  std::string start = "<!--film-->" + filmStart(1080, 1920);
  std::string held = tall;
  // 11 is the length of "<iframe src", so only the attribute's name changes and its value stays in
  // place.
  held.replace(held.find("<iframe src"), 11, "<iframe data-film-src");
  // The 6 steps over "<head>". The head comes before the iframe, so the longer attribute name has
  // not moved this offset.
  std::size_t at = held.find("<head>") + 6;
  EXPECT_EQ(r.body, held.substr(0, at) + start + held.substr(at));
  EXPECT_NE(filmStart(1080, 1920).find("width:1080px;height:1920px}"), std::string::npos);
  // The module's address is relative, so it resolves beside whichever folder the film is in. That
  // is why the server answers __film/ in any folder.
  EXPECT_TRUE(filmStart(1, 2).ends_with("<script type=\"module\" src=\"__film/timeline.mjs\"></script>"));

  r = get(*s, "/bad/film.html");
  // A film.html in a subfolder is a film too. The size in this page's viewport is not taken over:
  // it says 1080 by 1920, but the start is built for 1920 by 1080.
  EXPECT_NE(r.body.find("<!--film-->" + filmStart(1920, 1080)), std::string::npos) << r.body;
  // Only film.html is a film; other pages get the page injection and keep their iframes.
  EXPECT_EQ(get(*s, "/bad/notfilm.html").body, kFlagScript + "<iframe src=a></iframe>");
  // film-host=0 turns off both changes to a film, the added start and the moved iframe sources.
  EXPECT_EQ(get(*s, "/film.html?film-host=0").body, tall);
}

TEST(FilmServe, CallerOptionsReachEveryAnswer) {
  TempDir d;
  d.put("film.html", "<head></head>");
  d.put("p.html", "<head></head>");
  // Atomic because the hook below counts on the server's tasks while the test runs on its own
  // thread.
  std::atomic<int> asked = 0;
  Options o;
  o.Headers = {{"X-Content-Type-Options", "nosniff"}, {"Access-Control-Allow-Origin", "http://127.0.0.1:9"}};
  // The number in each answer shows that the hook is asked anew per request and its result is not
  // kept.
  o.InjectFn = [&] { return "<!--" + std::to_string(++asked) + "-->"; };
  auto srv = serve(d.path(), o);
  o.Headers.clear();  // the server keeps its own copy
  EXPECT_EQ(get(*srv, "/p.html").body, "<head><!--1--></head>");
  EXPECT_EQ(get(*srv, "/p.html").body, "<head><!--2--></head>");
  // Without a film injection of its own, film.html gets the page injection before its start.
  EXPECT_EQ(get(*srv, "/film.html").body.substr(0, 18), "<head><!--3--><sty");
  // A page, an error, a runtime module and a facts answer: the caller's headers must be on all
  // four, the 404 included.
  for (const char* target : {"/p.html", "/missing", "/__film/timeline.mjs", "/__film/media-facts"}) {
    EXPECT_EQ(get(*srv, target).header("access-control-allow-origin"), "http://127.0.0.1:9") << target;
  }
}

TEST(FilmServe, SwapServesTheCopyButNotForFacts) {
  TempDir d;
  d.put("assets/v.mp4", "original");
  d.put("copies/v.mp4", "copy");
  fs::path root = d.path();
  Options o;
  // The hook covers three cases: a copy that exists, a copy that does not, and an empty path that
  // keeps the original. The return type is spelled out because "{}" gives the compiler nothing to
  // deduce from.
  o.Swap = [&](const fs::path& p) -> fs::path {
    if (p.filename() == "v.mp4") return root / "copies/v.mp4";
    if (p.filename() == "gone.mp4") return root / "copies/none.mp4";
    return {};
  };
  d.put("assets/gone.mp4", "x");
  d.put("assets/keep.mp4", "keep");
  auto s = serve(d.path(), o);
  EXPECT_EQ(get(*s, "/assets/v.mp4").body, "copy");
  // film-facts in the query bypasses Swap, with or without a value.
  EXPECT_EQ(get(*s, "/assets/v.mp4?film-facts=1").body, "original");
  EXPECT_EQ(get(*s, "/assets/v.mp4?film-facts").body, "original");
  EXPECT_EQ(get(*s, "/assets/keep.mp4").body, "keep");
  // There is no falling back: once Swap names a file, that file is served or the answer is 404,
  // although assets/gone.mp4 itself exists.
  EXPECT_EQ(get(*s, "/assets/gone.mp4").status, 404);
}

// A single range that overlaps the file is clipped to it and gives 206. One that cannot be met,
// such as a start at or past the end, a reversed pair or an empty suffix, gives 416 with the size.
// Anything else, such as several ranges, another unit or broken numbers, is treated as if no Range
// had been sent and gives the whole file with 200.
TEST(FilmServe, ByteRanges) {
  TempDir d;
  std::string hundred;
  // The byte at offset i is the digit i % 10, so a range that is off by one shows up in the body.
  for (int i = 0; i < 100; i++) hundred += static_cast<char>('0' + i % 10);
  d.put("h.bin", hundred);
  {
    std::ofstream big(d.path() / "big.mp4", std::ios::binary);
    // One byte written at offset 10485759 makes a 10485760-byte file without filling it.
    // "bytes=0-" on it must be cut to the first 2097152 bytes, while from 10485000 only 760 bytes
    // remain and all of them are sent.
    big.seekp(10 * 1024 * 1024 - 1);
    big.put('z');
  }
  auto s = serve(d.path());
  // Worked on 100 bytes: "-7" means the last seven, 93 to 99, and "95-500" is clipped to 95 to 99.
  // 99999999999999999999 does not fit in 64 bits and counts as malformed (200), while
  // 9223372036854775807 just fits and lies past the end (416). The suffix of -9223372036854775808
  // is there because negating it would overflow.
  struct {
    const char* file;
    const char* range;  // null: no Range header
    int status;
    const char* contentRange;
    std::size_t length;
    std::size_t first;  // offset of the first byte sent
  } cases[] = {
      {"/h.bin", nullptr, 200, "", 100, 0},
      {"/h.bin", "bytes=10-19", 206, "bytes 10-19/100", 10, 10},
      {"/h.bin", "bytes=90-", 206, "bytes 90-99/100", 10, 90},
      {"/h.bin", "bytes=95-500", 206, "bytes 95-99/100", 5, 95},
      {"/h.bin", "bytes=-500", 206, "bytes 0-99/100", 100, 0},
      {"/h.bin", "bytes=-7", 206, "bytes 93-99/100", 7, 93},
      {"/h.bin", "bytes=100-", 416, "bytes */100", 0, 0},
      {"/h.bin", "bytes=20-10", 416, "bytes */100", 0, 0},
      {"/h.bin", "bytes=-0", 416, "bytes */100", 0, 0},
      {"/h.bin", "bytes=0-1,5-6", 200, "", 100, 0},
      {"/h.bin", "bytes=-", 200, "", 100, 0},
      {"/h.bin", "bytes=x-1", 200, "", 100, 0},
      {"/h.bin", "items=0-1", 200, "", 100, 0},
      {"/h.bin", "bytes=99999999999999999999-", 200, "", 100, 0},
      {"/h.bin", "bytes=9223372036854775807-", 416, "bytes */100", 0, 0},
      {"/h.bin", "bytes=--9223372036854775808", 416, "bytes */100", 0, 0},
      {"/big.mp4", "bytes=0-", 206, "bytes 0-2097151/10485760", 2097152, 0},
      {"/big.mp4", "bytes=10485000-", 206, "bytes 10485000-10485759/10485760", 760, 10485000},
  };
  for (auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> h;
    if (c.range) h.push_back({"Range", c.range});
    Reply r = get(*s, c.file, h);
    std::string what = std::string(c.file) + " " + (c.range ? c.range : "-");
    EXPECT_EQ(r.status, c.status) << what;
    EXPECT_EQ(r.header("content-range"), c.contentRange) << what;
    EXPECT_EQ(r.body.size(), c.length) << what;
    EXPECT_EQ(r.header("content-length"), std::to_string(c.length)) << what;
    // Expected on the 200 and 416 answers as well as on 206, so a client learns from any of them
    // that it may seek.
    EXPECT_EQ(r.header("accept-ranges"), "bytes") << what;
    // hundred holds only the bytes of h.bin; for big.mp4 the length and Content-Range checks have
    // to do.
    if (c.length && std::string(c.file) == "/h.bin") {
      EXPECT_EQ(r.body, hundred.substr(c.first, c.length)) << what;
    }
  }
  // Without a Range header the full size is announced; the cut to 2097152 bytes applies to ranges
  // only.
  Reply head = fetch(s->Port(), "HEAD", "/big.mp4");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-type"), "video/mp4");
  EXPECT_EQ(head.header("content-length"), "10485760");
  EXPECT_EQ(head.body, "");
}

// The extension is matched in any letter case, and an unknown or missing one falls back to
// application/octet-stream. The exact types matter: browsers refuse a module script without a
// JavaScript type and compile WebAssembly from a stream only as application/wasm.
TEST(FilmServe, ContentTypesByExtension) {
  TempDir d;
  struct {
    const char* name;
    const char* type;
  } cases[] = {{"a.MJS", "text/javascript"}, {"a.woff2", "font/woff2"}, {"a.glb", "model/gltf-binary"},
               {"a.JPEG", "image/jpeg"}, {"a.wasm", "application/wasm"}, {"a.xyz", "application/octet-stream"},
               {"noext", "application/octet-stream"}};
  for (auto& c : cases) d.put(c.name, "x");
  auto s = serve(d.path());
  for (auto& c : cases) EXPECT_EQ(get(*s, std::string("/") + c.name).header("content-type"), c.type) << c.name;
}

TEST(FilmServe, OnlyItsOwnHostIsAnswered) {
  TempDir d;
  d.put("film.html", "f");
  auto s = serve(d.path());
  std::string port = std::to_string(s->Port());
  struct {
    std::string host;
    int status;
  } cases[] = {
      {"127.0.0.1:" + port, 200}, {"localhost:" + port, 200}, {"LOCALHOST:" + port, 200},
      {"evil.example:" + port, 403}, {"127.0.0.1", 403}, {"127.0.0.1:" + port + "0", 403},
      {"localhost.:" + port, 403}, {"127.0.0.2:" + port, 403},
  };
  for (auto& c : cases) {
    Reply r = fetch(s->Port(), "GET", "/film.html?film-host=0", {}, c.host);
    EXPECT_EQ(r.status, c.status) << c.host;
    if (c.status != 200) {
      EXPECT_EQ(r.body, "forbidden host\n");
    }
  }
}

// A missing path and a plain file give the same error, with the path in it as the caller wrote it.
// Files reports it directly, and ServeWith passes on the same text.
TEST(FilmServe, RootMustBeAFolder) {
  TempDir d;
  d.put("file.txt", "x");
  auto missing = ServeWith(d.path() / "nope", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "filmserve: root 不是目录: " + (d.path() / "nope").string());
  auto file = Files(d.path() / "file.txt", {});
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().text(), "filmserve: root 不是目录: " + (d.path() / "file.txt").string());
  EXPECT_TRUE(Files(d.path() / "." / "", {}));
}

TEST(FilmServe, AThrowingHookFailsOnlyItsRequest) {
  TempDir d;
  d.put("a.txt", "a");
  d.put("p.html", "p");
  Options o;
  // The return type must be written out: a body that only throws would be deduced as void and
  // would not fit InjectFn.
  o.InjectFn = []() -> std::string { throw std::runtime_error("hook"); };
  auto s = serve(d.path(), o);
  EXPECT_EQ(get(*s, "/p.html").status, 500);
  // A text file is not a page, so the hook is not asked. The answer shows that the server outlived
  // the failed request.
  EXPECT_EQ(get(*s, "/a.txt").body, "a");
}

TEST(FilmServe, CloseFromItsOwnRequest) {
  TempDir d;
  d.put("p.html", "p");
  // The hook has to exist before the server it closes, so it reaches the server through this
  // pointer, which is filled in before the first request is sent.
  std::atomic<Server*> self = nullptr;
  Options o;
  o.InjectFn = [&] {
    // Runs inside a request of the same server. Close must not wait for that request to finish, or
    // the two would wait for each other for ever.
    EXPECT_TRUE(self.load()->Close());
    return std::string();
  };
  auto s = serve(d.path(), o);
  self = s.get();
  // Both outcomes are fine here: the reply may still arrive, or the connection may be gone first.
  try {
    get(*s, "/p.html");
  } catch (const std::exception&) {
    // the connection ends with the server
  }
  // The listener is closed by now, so the request itself has to fail.
  EXPECT_THROW(get(*s, "/p.html"), std::exception);
  // Destroying a server that is already closed must work too; it is done here while the hook's
  // captures are still alive.
  s.reset();
}

TEST(FilmServe, CloseEndsIdleAndBusyConnections) {
  TempDir d;
  d.put("a.txt", "a");
  auto s = serve(d.path());
  boost::asio::io_context io;
  // Connects but never sends a byte, so the server is left waiting for a request. Close must not
  // wait for it to come.
  tcp::socket idle(io);
  idle.connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), s->Port()));
  EXPECT_EQ(get(*s, "/a.txt").body, "a");
  auto began = std::chrono::steady_clock::now();
  EXPECT_TRUE(s->Close());
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
  char c;
  boost::system::error_code ec;
  // With the error_code form, the closed connection is a result to check and not an exception.
  idle.read_some(boost::asio::buffer(&c, 1), ec);
  EXPECT_TRUE(ec);  // the server's end is gone
  // A second Close is not an error.
  EXPECT_TRUE(s->Close());
}

// ---- the facts answers, with media made by ffmpeg ----

void ffmpeg(std::vector<std::string> args) {
  // A failed ASSERT returns only from this helper. The calling test goes on and may then fail
  // again over the missing file.
  ProcessOptions o;
  o.argv = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
  for (auto& a : args) o.argv.push_back(a);
  auto r = Run(o, {}, std::chrono::seconds(60));
  ASSERT_TRUE(r) << r.error().text();
  // A finished run with a non-zero exit code is still a result, so the code is checked separately
  // and ffmpeg's own error output becomes the message.
  ASSERT_EQ(r->code, 0) << r->err;
}

// The clip lasts one second, so a rate of 25 gives 25 frames. The rate is text so that a fraction
// such as 30000/1001 can be given exactly. The ultrafast preset makes no B-frames, so the packets
// are already in time order.
void makeVideo(const fs::path& out, const std::string& rate) {
  fs::create_directories(out.parent_path());
  ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=" + rate + ":duration=1", "-c:v", "libx264",
          "-preset", "ultrafast", "-pix_fmt", "yuv420p", out.string()});
}

void makeSound(const fs::path& out) {
  fs::create_directories(out.parent_path());
  ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=0.5", out.string()});
}

// For facts answers only: "nothing known" is also a 200 with JSON, so the status and headers are
// checked here for each caller. Text that does not parse fails the test and yields an empty value,
// so the optional is never read without content.
jsval::Value json(const Reply& r) {
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("content-type"), "application/json");
  EXPECT_EQ(r.header("cache-control"), "no-store");
  auto v = jsval::Parse(r.body);
  EXPECT_TRUE(v) << r.body;
  return v ? *v : jsval::Value();
}

TEST(Facts, FrameDurationAnswers) {
  TempDir d, outside;
  makeVideo(d.path() / "assets/v25.mp4", "25");
  makeVideo(d.path() / "assets/my clip.mp4", "30000/1001");
  makeSound(d.path() / "assets/s.wav");
  makeVideo(outside.path() / "o.mp4", "25");
  // Real videos sit behind the link and in the dot folder, so a null for them comes from the
  // refusal and not from an unreadable file.
  fs::create_symlink(outside.path() / "o.mp4", d.path() / "assets/out.mp4");
  fs::create_directories(d.path() / ".film/cache");
  fs::copy_file(d.path() / "assets/v25.mp4", d.path() / ".film/cache/v.mp4");
  auto s = serve(d.path());
  // 25 frames a second make 1/25 = 0.04. Comparing the text also fixes how the number is written.
  EXPECT_EQ(get(*s, "/__film/frame-duration?of=%2Fassets%2Fv25.mp4").body, "{\"seconds\":0.04}");
  // The page's path escapes are escaped once more as a query value.
  jsval::Value v = json(get(*s, "/shots/__film/frame-duration?of=%2Fassets%2Fmy%2520clip.mp4"));
  // An exact comparison of doubles, so the expected value is worked out as one divided by the
  // rate; 1001/30000 could differ in the last bit.
  EXPECT_EQ(v.Get("seconds").Num(), 1 / (30000.0 / 1001.0));
  // Each of these is answered with null and not with an error status. Sound has no frame rate,
  // "of" must be a path from the root with a leading slash, and the rules for links, ".." and dot
  // folders hold here as they do for serving. "%2500" is decoded twice and ends as a NUL.
  for (const char* target : {"/__film/frame-duration?of=%2Fassets%2Fs.wav", "/__film/frame-duration",
                             "/__film/frame-duration?of=", "/__film/frame-duration?of=assets%2Fv25.mp4",
                             "/__film/frame-duration?of=%2Fassets%2Fout.mp4",
                             "/__film/frame-duration?of=%2F..%2Fv25.mp4",
                             "/__film/frame-duration?of=%2F.film%2Fcache%2Fv.mp4",
                             "/__film/frame-duration?of=%2Fassets%2Fv25.mp4%2500",
                             "/__film/frame-duration?of=%2Fassets"}) {
    EXPECT_EQ(get(*s, target).body, "{\"seconds\":null}") << target;
  }
  EXPECT_EQ(fetch(s->Port(), "HEAD", "/__film/frame-duration?of=%2Fassets%2Fv25.mp4").body, "");
}

TEST(Facts, FrameTimesAreTheServedFilesInTimeOrder) {
  TempDir d;
  makeVideo(d.path() / "assets/v.mp4", "25");
  // The copy has B-frames, so its packets come out of time order, and another rate.
  fs::create_directories(d.path() / ".film/cache");
  ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-c:v", "libx264", "-bf", "2",
          "-pix_fmt", "yuv420p", (d.path() / ".film/cache/c.mp4").string()});
  makeSound(d.path() / "assets/s.wav");
  fs::path root = d.path();
  Options o;
  // The copy's place is not held to the dot-folder rule: Swap may point into .film, while a page
  // that asks for /.film/cache/c.mp4 itself gets null below.
  o.Swap = [&](const fs::path& p) -> fs::path { return p.filename() == "c.mp4" ? root / ".film/cache/c.mp4" : fs::path(); };
  d.put("assets/c.mp4", "not a video: the copy stands in for it");
  auto s = serve(d.path(), o);
  jsval::Value v = json(get(*s, "/__film/frame-times?of=%2Fassets%2Fv.mp4")).Get("times");
  ASSERT_EQ(v.Len(), 25u);
  // ffprobe prints times with six decimals, hence the tolerance. Frame i of 25 a second stands at
  // i / 25.
  for (std::size_t i = 0; i < 25; i++) EXPECT_NEAR(v.Index(i).Num(), static_cast<double>(i) / 25, 1e-6) << i;
  v = json(get(*s, "/shots/__film/frame-times?of=%2Fassets%2Fc.mp4")).Get("times");
  ASSERT_EQ(v.Len(), 10u);
  for (std::size_t i = 0; i < 10; i++) EXPECT_NEAR(v.Index(i).Num(), static_cast<double>(i) / 10, 1e-6) << i;
  for (const char* target : {"/__film/frame-times?of=%2Fassets%2Fs.wav", "/__film/frame-times",
                             "/__film/frame-times?of=%2F..%2Fv.mp4", "/__film/frame-times?of=%2F.film%2Fcache%2Fc.mp4"})
    EXPECT_EQ(get(*s, target).body, "{\"times\":null}") << target;
  // One unreadable time spoils the whole list; a list with a gap would number the later frames
  // wrongly.
  EXPECT_FALSE(frameTimesFrom("0.1\nN/A\n"));
  // Blank lines are skipped and the times come back sorted, whatever the order of the packets.
  EXPECT_EQ(frameTimesFrom("0.2\n0.1\n\n0\n"), (std::vector<double>{0, 0.1, 0.2}));
}

TEST(Facts, MediaFactsAnswers) {
  TempDir d;
  makeVideo(d.path() / "assets/v.mp4", "25");
  makeSound(d.path() / "assets/s.wav");
  fs::create_directories(d.path() / ".git");
  fs::copy_file(d.path() / "assets/v.mp4", d.path() / ".git/v.mp4");
  auto s = serve(d.path());
  jsval::Value v = json(get(*s, "/__film/media-facts?of=assets%2Fv.mp4"));
  // The order of the keys is part of the answer.
  EXPECT_EQ(v.Keys(), (std::vector<std::string>{"duration", "w", "h"}));
  EXPECT_NEAR(v.Get("duration").Num(), 1, 0.1);
  EXPECT_EQ(v.Get("w").Num(), 64);
  EXPECT_EQ(v.Get("h").Num(), 48);
  // `of` is relative to the folder the request's __film stands in, and may climb.
  EXPECT_EQ(get(*s, "/shots/__film/media-facts?of=..%2Fassets%2Fv.mp4").body, get(*s, "/__film/media-facts?of=assets/v.mp4").body);
  // /a/b does not exist and need not: "../../assets/s.wav" is worked out on the address and
  // arrives at /assets/s.wav. Sound has a duration but no picture, so w and h are 0 and not
  // missing.
  v = json(get(*s, "/a/b/__film/media-facts?of=../../assets/s.wav"));
  EXPECT_NEAR(v.Get("duration").Num(), 0.5, 0.05);
  EXPECT_EQ(v.Get("w").Num(), 0);
  EXPECT_EQ(v.Get("h").Num(), 0);
  // The refusals apply to the address after climbing: from /x/ the path "../.git/v.mp4" ends in
  // .git and gives null, as does one that climbs out of the root. A folder has no facts either.
  for (const char* target : {"/__film/media-facts", "/__film/media-facts?of=missing.mp4",
                             "/__film/media-facts?of=..%2F..%2Fetc%2Fpasswd", "/__film/media-facts?of=.git%2Fv.mp4",
                             "/x/__film/media-facts?of=..%2F.git%2Fv.mp4", "/__film/media-facts?of=assets"}) {
    EXPECT_EQ(get(*s, target).body, "null") << target;
  }
  // A film that lives under a dot folder by Allow gets the facts of its own media.
  fs::create_directories(d.path() / ".film/preview/v1/assets");
  fs::copy_file(d.path() / "assets/s.wav", d.path() / ".film/preview/v1/assets/s.wav");
  Options o;
  o.Allow = {"/.film/preview/v1/"};
  auto preview = serve(d.path(), o);
  EXPECT_NE(get(*preview, "/.film/preview/v1/__film/media-facts?of=assets%2Fs.wav").body, "null");
  fs::copy_file(d.path() / "assets/s.wav", d.path() / ".film/other.wav");
  // Two steps up from /.film/preview/v1/ is /.film/, so the address has left the allowed prefix
  // and the dot name counts again.
  EXPECT_EQ(get(*preview, "/.film/preview/v1/__film/media-facts?of=..%2F..%2Fother.wav").body, "null");
}

// The average rate is tried first and r_frame_rate when it is unusable: "0/0" gives way to "24/1",
// so 1/24. A rate must be text of the form number/number; spaces and decimals are fine ("2.5/0.1"
// is 25), but "60" and a bare 25 are not. 5000/1 is refused although it is well formed.
TEST(Facts, ReadingProbeOutput) {
  struct {
    const char* json;
    double want;  // 0: none
  } rates[] = {
      {R"({"streams":[{"avg_frame_rate":"25/1","r_frame_rate":"50/1"}]})", 0.04},
      {R"({"streams":[{"avg_frame_rate":"0/0","r_frame_rate":"24/1"}]})", 1 / 24.0},
      {R"({"streams":[{"avg_frame_rate":" 30 / 1 "}]})", 1 / 30.0},
      {R"({"streams":[{"avg_frame_rate":"5000/1","r_frame_rate":"60"}]})", 0},
      {R"({"streams":[{"avg_frame_rate":25,"r_frame_rate":"x/1"}]})", 0},
      {R"({"streams":[{"avg_frame_rate":"/1","r_frame_rate":"2.5/0.1"}]})", 1 / 25.0},
      {R"({"streams":[]})", 0},
      {R"({})", 0},
      {"not json", 0},
  };
  for (auto& c : rates) {
    auto got = frameDurationFrom(c.json);
    // Zero can stand for "none" in the table because no frame lasts zero seconds.
    if (c.want == 0) {
      EXPECT_FALSE(got) << c.json;
    } else {
      ASSERT_TRUE(got) << c.json;
      EXPECT_DOUBLE_EQ(*got, c.want) << c.json;
    }
  }
  // The duration may be text or a number but has to be above zero, or there are no facts at all.
  // The size comes from the video stream even when it is not the first, and stays 0 by 0 without
  // one.
  struct {
    const char* json;
    bool some;
    double duration;
    std::int64_t w, h;
  } facts[] = {
      {R"({"streams":[{"codec_type":"audio"},{"codec_type":"video","width":640,"height":360}],"format":{"duration":"2.5"}})", true, 2.5, 640, 360},
      {R"({"streams":[{"codec_type":"audio"}],"format":{"duration":1.25}})", true, 1.25, 0, 0},
      {R"({"format":{"duration":"N/A"}})", false, 0, 0, 0},
      {R"({"format":{"duration":"0"}})", false, 0, 0, 0},
      {R"({"format":{}})", false, 0, 0, 0},
      {R"([1])", false, 0, 0, 0},
  };
  for (auto& c : facts) {
    auto got = mediaFactsFrom(c.json);
    ASSERT_EQ(got.has_value(), c.some) << c.json;
    if (!got) continue;
    EXPECT_EQ(got->duration, c.duration);
    EXPECT_EQ(got->w, c.w);
    EXPECT_EQ(got->h, c.h);
  }
}

// A stand-in ffprobe that counts its runs (and, given a code, fails with it); servers are given it.
class CountingProbe {
 public:
  explicit CountingProbe(const std::string& fail = "") {
    auto real = LookPath("ffprobe");
    EXPECT_TRUE(real);
    // The run is noted before the wait, and the 0.3 seconds keep the first probe busy long enough
    // for other askers to arrive meanwhile.
    std::string script = "#!/bin/sh\necho run >> '" + (dir_.path() / "count").string() + "'\n/bin/sleep 0.3\n";
    // exec hands over to the real ffprobe with the arguments unchanged, so its output and exit
    // code reach the server directly.
    script += fail.empty() ? "exec '" + real->string() + "' \"$@\"\n" : "exit " + fail + "\n";
    fs::path p = dir_.put("ffprobe", script);
    fs::permissions(p, fs::perms::owner_all);
  }
  // The path points into this object's own folder, so the probe has to outlive the servers that
  // use it.
  Options options() const { return Options{.Ffprobe = (dir_.path() / "ffprobe").string()}; }
  int runs() const {
    auto text = ReadFile(dir_.path() / "count");
    // The first run creates the file, so no file means no runs yet.
    if (!text) return 0;
    return static_cast<int>(std::count(text->begin(), text->end(), '\n'));
  }

 private:
  TempDir dir_;
};

TEST(Facts, SimultaneousAskersShareOneProbe) {
  TempDir d;
  makeVideo(d.path() / "v.mp4", "25");
  CountingProbe probe;
  auto s = serve(d.path(), probe.options());
  // Sized before the threads start, so each writes only its own element and no lock is needed.
  std::vector<std::string> answers(10);
  std::vector<std::thread> askers;
  for (int i = 0; i < 10; i++) {
    // i is captured by value, since the loop changes it while the threads run.
    askers.emplace_back([&, i] { answers[i] = get(*s, "/__film/media-facts?of=v.mp4").body; });
  }
  for (auto& t : askers) t.join();
  EXPECT_EQ(probe.runs(), 1);
  for (auto& a : answers) EXPECT_EQ(a, answers[0]);
  EXPECT_NE(answers[0], "null");
  // The answer stays for this version of the file; a changed file is probed again.
  get(*s, "/__film/media-facts?of=v.mp4");
  EXPECT_EQ(probe.runs(), 1);
  // Only the modification time moves and the content stays the same, so the time alone is enough
  // to make it a new version. Five seconds is more than a coarse file clock could hide.
  fs::last_write_time(d.path() / "v.mp4", fs::last_write_time(d.path() / "v.mp4") + std::chrono::seconds(5));
  get(*s, "/__film/media-facts?of=v.mp4");
  EXPECT_EQ(probe.runs(), 2);
}

TEST(Facts, AFailedProbeIsTriedAgain) {
  TempDir d;
  makeVideo(d.path() / "v.mp4", "25");
  CountingProbe probe("1");
  auto s = serve(d.path(), probe.options());
  EXPECT_EQ(get(*s, "/__film/frame-duration?of=%2Fv.mp4").body, "{\"seconds\":null}");
  EXPECT_EQ(get(*s, "/__film/frame-duration?of=%2Fv.mp4").body, "{\"seconds\":null}");
  // Two requests, two runs: a failure is not kept as the answer for this version of the file.
  EXPECT_EQ(probe.runs(), 2);
}

TEST(Facts, MissingFFprobeAnswersNull) {
  TempDir d, empty;
  makeVideo(d.path() / "v.mp4", "25");
  fs::path probe = empty.path() / "ffprobe";  // not there yet
  auto s = serve(d.path(), Options{.Ffprobe = probe.string()});
  EXPECT_EQ(get(*s, "/__film/media-facts?of=v.mp4").body, "null");
  // Nothing was kept: with ffprobe back the same file answers.
  auto real = LookPath("ffprobe");
  ASSERT_TRUE(real);
  // The target is made absolute because a relative one would be read from the link's own folder.
  fs::create_symlink(fs::absolute(*real), probe);
  EXPECT_NE(get(*s, "/__film/media-facts?of=v.mp4").body, "null");
}

}  // namespace
}  // namespace fw::filmserve
