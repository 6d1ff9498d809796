#include "media/routes.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <atomic>
#include <thread>

#include "filmorigin/media.h"
#include "media/fixtures_test.h"
#include "media/internal.h"
#include "medialinks/medialinks.h"
#include "studio/live_testing.h"

namespace fw::media {
namespace {

namespace st = studio::testing;
namespace fs = std::filesystem;
using testing::Fixtures;

// The message goes in unescaped, so it must hold no double quote or backslash; the messages used
// below have at most single quotes.
std::string errorBody(const std::string& msg) { return R"({"error":")" + msg + R"("})"; }

// A studio editor origin with the media route, serving one project "p1" made of the fixtures.
struct MediaStudio {
  // Atomic because the hooks may count on a server thread while the test reads. Both counters are
  // declared before `m` and `live`, so they are destroyed after them and a late hook still has
  // something to count into.
  std::atomic<int> ffmpegRuns{0};
  std::atomic<int> pageDraws{0};
  std::shared_ptr<Media> m;
  // Declared after `m`, hence destroyed first: the server goes away before the fixture drops its
  // own hold on the Media that the routes use.
  std::unique_ptr<st::Live> live;
  fs::path root;

  // The order matters: the Media first, since the route callback captures it; then the server,
  // which provides the home folder and the library; then the files; and the project's entry last.
  // With `pages` false the PagePictures stays empty, which is how a studio without page drawing
  // looks to the route.
  explicit MediaStudio(const std::string& name, bool pages = true, PreviewRender render = nullptr) {
    MediaDeps d;
    if (render) d.Render = std::move(render);
    // Only "ffmpeg" counts, so a test expecting zero runs says nothing about other tools such as
    // ffprobe.
    d.Tools.Started = [this](std::string_view tool, const std::vector<std::string>&) {
      if (tool == "ffmpeg") ffmpegRuns++;
    };
    // As the studio reads links: into the places its data folder allows.
    d.Links = [this](const fs::path& base, const fs::path& joined) {
      // `live` is still null when this hook is stored and is read only when a link is resolved, so
      // nothing may resolve links before the server below exists. The allowed places are asked for
      // anew on each call, which lets a test add one while the server runs.
      return AllowedLinks(live->home)(base, joined);
    };
    m = std::make_shared<Media>(std::move(d));
    PagePictures pp;
    if (pages) {
      pp.Facts = [](const library::Project&, const std::string&) -> Result<std::string> {
        return std::string(R"({"duration":4,"width":1920,"height":1080,"reflows":false})");
      };
      // The picture's text spells out its arguments, so a test can read from the body which
      // moment, width and clip the route passed on. The missing-file text is the exact form that
      // the route turns into 404.
      pp.Frame = [this](const library::Project& p, const std::string& rel, double ms, double w,
                        const std::string& clip) -> Result<std::string> {
        pageDraws++;
        if (!fs::exists(fs::path(p.Path) / rel)) return Fail(rel + " is not there");
        return "\xFF\xD8 page " + rel + " " + jsval::FormatNumber(ms) + " " + jsval::FormatNumber(w) + " " +
               clip;
      };
    }
    // `m` is copied into the inner callback as a shared pointer, so the routes keep the Media
    // alive themselves instead of reaching through the fixture.
    live = std::make_unique<st::Live>(name, [this, pp](studio::EditorDeps& deps) {
      deps.Routes.push_back([m = m, pp](route::Router::Group& api, const routehost::RouteHost& h) {
        AddRoutes(api, {.Derivation = m,
                        .Pictures = pp,
                        .Projects = h.Projects,
                        .FilmOrigin = h.FilmOrigin,
                        .Data = h.Library->deps().Data});
      });
    });
    root = live->home / "proj";
    // A copy of its own lets a test write pages, links and film.html without touching the fixtures
    // other tests share.
    fs::copy(Fixtures::get().root, root, fs::copy_options::recursive);
    // Drops any derived files copied along with the fixtures, so cached pictures or recorded
    // stretches cannot stand in for work a test expects to see done.
    fs::remove_all(root / ".film");
    st::WriteFile(root / "shots/intro.html", "<!doctype html>");
    st::PutProject(*live->lib, {.ID = "p1", .Path = root.string()});
  }
  // The preview renders still queued write into the studio's folder, which the studio removes as
  // it ends: they end first.
  ~MediaStudio() { m->Close(); }
  // Takes the headers by value so that the studio key can be appended to whatever the test gave,
  // such as If-None-Match.
  st::Reply get(const std::string& query, std::vector<std::pair<std::string, std::string>> headers = {}) {
    headers.emplace_back("x-studio-key", live->key);
    return live->get("/api/projects/p1/media?" + query, headers);
  }
  st::Reply previews(const std::string& method, const std::string& query, const std::string& body = "") {
    return st::request(live->port, method, "/api/projects/p1/preview-cache" + query,
                       {{"x-studio-key", live->key}, {"Origin", live->origin}}, body);
  }
};

// The rows also pin the order of the checks: `ms=-1` on a file that does not exist answers 400,
// not 404, so the moment is judged before the file is looked for. `to=` reads as 0, and with
// `from` defaulting to 0 the test from < to fails. The `.film` folder is refused in other letter
// case, with a trailing dot and space (`%20` decoded), and when reached through `a/..`.
TEST(MediaRoute, PathAndValueFailures) {
  MediaStudio s("media-fail");
  struct Case {
    std::string query;
    int status;
    std::string body;
  } cases[] = {
      {"what=poster", 400, errorBody("which file?")},
      {"what=poster&path=.FILM/x", 400, errorBody(".FILM/x is not a path inside the project")},
      {"what=poster&path=.film.%20/x", 400, errorBody(".film. /x is not a path inside the project")},
      {"what=probe&path=a/../.film/x", 400, errorBody("a/../.film/x is not a path inside the project")},
      {"what=wave&path=assets/none.wav", 404, errorBody("assets/none.wav is not there")},
      {"what=frame&path=assets/clip.mp4&ms=abc", 400, errorBody("which moment?")},
      {"what=frame&path=assets/none.mp4&ms=-1", 400, errorBody("which moment?")},
      {"what=loudness&path=assets/tone.wav&from=3&to=2", 400, errorBody("which part? from < to, in seconds")},
      {"what=loudness&path=assets/tone.wav&to=", 400, errorBody("which part? from < to, in seconds")},
      {"what=thumb&path=assets/clip.mp4", 400, errorBody("what: probe, poster, frame, wave or loudness")},
      {"what=poster&path=shots/none.html", 404, errorBody("shots/none.html is not there")},
  };
  for (const Case& c : cases) {
    st::Reply r = s.get(c.query);
    EXPECT_EQ(r.status, c.status) << c.query;
    EXPECT_EQ(r.body, c.body) << c.query;
  }
  // An unregistered project answers 404 even with a valid key, and a request without the key gets
  // 401.
  EXPECT_EQ(
      s.live->get("/api/projects/p2/media?what=probe&path=assets/clip.mp4", {{"x-studio-key", s.live->key}})
          .status,
      404);
  EXPECT_EQ(s.live->get("/api/projects/p1/media?what=probe&path=assets/clip.mp4").status, 401);
  // None of the refusals above may have cost an ffmpeg run.
  EXPECT_EQ(s.ffmpegRuns.load(), 0);
}

TEST(MediaRoute, PicturesAndJSONWithTheirHeaders) {
  MediaStudio s("media-ok");
  st::Reply poster = s.get("what=poster&path=assets/clip.mp4&v=1");
  ASSERT_EQ(poster.status, 200) << poster.body;
  EXPECT_EQ(poster.header("Content-Type"), "image/jpeg");
  EXPECT_EQ(poster.header("Cache-Control"), "private, max-age=86400");
  EXPECT_EQ(poster.header("Content-Length"), std::to_string(poster.body.size()));
  EXPECT_EQ(poster.header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(poster.body.substr(0, 2), "\xFF\xD8");

  // 0x10 reads as 16 ms; an empty moment as 0.
  auto key = source(s.root, "assets/clip.mp4")->Key;
  // The cached frame's file name is the source key, the moment and the width, so its existence
  // shows how the query was read: `0x10` became 16, and a missing `w` became 160.
  ASSERT_EQ(s.get("what=frame&path=assets/clip.mp4&ms=0x10&w=100").status, 200);
  EXPECT_TRUE(fs::exists(s.root / ".film/cache/frames" / (key + "-16-100.jpg")));
  ASSERT_EQ(s.get("what=frame&path=assets/clip.mp4&ms=").status, 200);
  EXPECT_TRUE(fs::exists(s.root / ".film/cache/frames" / (key + "-0-160.jpg")));

  st::Reply probe = s.get("what=probe&path=assets/tone.wav");
  EXPECT_EQ(probe.status, 200);
  EXPECT_EQ(probe.body, R"({"duration":3,"audio":true})");
  EXPECT_EQ(probe.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(probe.header("Cache-Control"), "no-store");
  st::Reply whole = s.get("what=loudness&path=assets/tone.wav");
  st::Reply late = s.get("what=loudness&path=assets/tone.wav&from=1.5");
  EXPECT_EQ(whole.status, 200);
  // Compared with a direct call on the same Media, which shows that a missing `from` means 0 and a
  // missing `to` means the file's end.
  EXPECT_EQ(whole.body, *s.m->Loudness(s.root, "assets/tone.wav", 0, std::nullopt));
  EXPECT_EQ(late.body, *s.m->Loudness(s.root, "assets/tone.wav", 1.5, std::nullopt));
  // Guards against `from` being dropped: the two comparisons above rest on the same derivation and
  // would not notice if it ignored the start.
  EXPECT_NE(whole.body, late.body);
  st::Reply wave = s.get("what=wave&path=assets/tone.wav");
  EXPECT_EQ(wave.body.substr(0, 24), R"({"duration":3,"peaks":[0)");
}

TEST(MediaRoute, ALinkedVideoHasItsFactsAndPictures) {
  MediaStudio s("media-link");
  fs::path outside = testing::freshDir("media-link-outside");
  fs::copy_file(s.root / "assets/clip.mp4", outside / "far.mp4");
  fs::create_symlink(outside / "far.mp4", s.root / "assets/far.mp4");
  fs::create_symlink(outside / "far.mp4", s.root / "far.mp4");
  // Until the person brings the place in, the link leads out of the project.
  EXPECT_EQ(s.get("what=probe&path=assets/far.mp4").body,
            errorBody("assets/far.mp4 is not a path inside the project"));
  // The same request that was refused above now succeeds without restarting the server, because
  // the link hook reads the allowed places on each call.
  ASSERT_TRUE(medialinks::Add(s.live->home, {outside / "far.mp4"}));
  st::Reply probe = s.get("what=probe&path=assets/far.mp4");
  ASSERT_EQ(probe.status, 200) << probe.body;
  // Only the start of the facts is pinned; what follows the height is left open.
  EXPECT_EQ(probe.body.rfind(R"({"duration":2,"width":320,"height":240,)", 0), 0u) << probe.body;
  st::Reply poster = s.get("what=poster&path=assets/far.mp4");
  ASSERT_EQ(poster.status, 200) << poster.body;
  EXPECT_EQ(poster.body.substr(0, 2), "\xFF\xD8");
  EXPECT_EQ(s.get("what=frame&path=assets/far.mp4&ms=500&w=64").status, 200);
  // Only links under assets/ are read through, as the film origin serves them.
  EXPECT_EQ(s.get("what=probe&path=far.mp4").body, errorBody("far.mp4 is not a path inside the project"));
  fs::remove_all(outside);
}

TEST(MediaRoute, PagePicturesRevalidateWithTheirEntityTag) {
  MediaStudio s("media-page");
  st::Reply first = s.get("what=poster&path=shots/intro.html");
  ASSERT_EQ(first.status, 200) << first.body;
  // With neither moment nor width nor clip given, the page is drawn at -1 (its poster moment), 480
  // wide and for an empty clip id, hence the trailing space.
  EXPECT_EQ(first.body, "\xFF\xD8 page shots/intro.html -1 480 ");
  EXPECT_EQ(first.header("Cache-Control"), "private, no-cache");
  std::string tag = first.header("Etag");
  // The expected tag is worked out independently: the first 8 bytes of the body's SHA-1 as 16
  // lowercase hex digits, in double quotes. Each snprintf writes two digits and a terminator that
  // the next one overwrites, so `hex` needs 17 bytes.
  unsigned char d[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(first.body.data()), first.body.size(), d);
  char hex[17];
  for (int i = 0; i < 8; ++i) std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
  EXPECT_EQ(tag, "\"" + std::string(hex) + "\"");
  st::Reply again = s.get("what=poster&path=shots/intro.html", {{"If-None-Match", tag}});
  EXPECT_EQ(again.status, 304);
  EXPECT_EQ(again.body, "");
  EXPECT_EQ(again.header("Etag"), tag);
  EXPECT_EQ(again.header("Cache-Control"), "private, no-cache");
  // The tag has to match exactly; its weak form `W/"..."` does not count and the whole picture is
  // sent again.
  EXPECT_EQ(s.get("what=poster&path=shots/intro.html", {{"If-None-Match", "W/" + tag}}).status, 200);
  st::Reply frame = s.get("what=frame&path=shots/INTRO.HTM&ms=0x10&w=300&clip=c1");
  // A page by its extension in any case: drawn through the page seam, which finds no such file.
  EXPECT_EQ(frame.status, 404);
  EXPECT_EQ(frame.body, errorBody("shots/INTRO.HTM is not there"));
  st::WriteFile(s.root / "shots/b.htm", "<!doctype html>");
  EXPECT_EQ(s.get("what=frame&path=shots/b.htm&ms=0x10&w=300&clip=c1").body,
            "\xFF\xD8 page shots/b.htm 16 300 c1");
  // A picture of a clip names the fingerprint of its overrides; while film.html holds others (the
  // edit on its way) it is refused, not drawn as the previous change under the new address.
  st::WriteFile(s.root / "film.html",
                "<!doctype html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n</head>\n<body>\n<section>\n"
                "  <iframe id=\"c1\" src=\"shots/b.htm#t=0,4\" "
                "overrides='[{\"at\":\"h1\",\"text\":\"H\xC3\xA9\"}]'></iframe>\n"
                "</section>\n</body>\n</html>\n");
  // The first request names no fingerprint although the clip has overrides, the second names a
  // different one; both are answered 409. The override text holds a non-ASCII letter, so the
  // fingerprint accepted further down covers such text too.
  for (const char* asked :
       {"what=frame&path=shots/b.htm&ms=16&w=300&clip=c1", "what=poster&path=shots/b.htm&clip=c1&o=3k7wq"}) {
    st::Reply early = s.get(asked);
    EXPECT_EQ(early.status, 409) << asked;
    EXPECT_EQ(early.body, errorBody("the clip's overrides in film.html are not yet those asked for"));
  }
  // Taken after the refusals, so the difference below counts just the two accepted requests, one
  // draw each.
  int drawn = s.pageDraws.load();
  EXPECT_EQ(s.get("what=frame&path=shots/b.htm&ms=16&w=300&clip=c1&o=1ijzesk").status, 200);
  EXPECT_EQ(s.get("what=poster&path=shots/b.htm&clip=c1&o=1ijzesk").status, 200);
  EXPECT_EQ(s.pageDraws.load(), drawn + 2);
  st::Reply facts = s.get("what=probe&path=shots/intro.html");
  EXPECT_EQ(facts.body, R"({"duration":4,"width":1920,"height":1080,"reflows":false})");
  EXPECT_EQ(s.ffmpegRuns.load(), 0);

  // Without page drawing a page's poster answers 501, which sets it apart from a missing page
  // (404).
  MediaStudio bare("media-nopages", false);
  st::Reply none = bare.get("what=poster&path=shots/intro.html");
  EXPECT_EQ(none.status, 501);
}

// Renders that only record what was asked and leave the file the render would write.
PreviewRender instantRender(std::atomic<int>* renders) {
  // The file's text names the height asked for, so a test that fetches the render can tell which
  // height was used. `renders` must outlive the studio whose queue calls this; the tests declare
  // it first for that reason.
  return [renders](const Context&, const fs::path&, int height, const fs::path& out,
                   const std::function<void(double)>&, double, double, double) -> Status {
    (*renders)++;
    st::WriteFile(out, "mp4 at " + std::to_string(height));
    return {};
  };
}

// The rows share one studio, so their order counts: `fps=240` expects no late stretches and must
// run before the row whose POST records some. That row gives the rate as the text "0x1e", read as
// 30. The upper bound 240 is allowed and 241 is not, an empty POST body fails only for its missing
// rate, and a `ranges` that is text instead of a list counts as no stretches.
TEST(PreviewCacheRoute, FrameRatesBodiesAndStretchesKept) {
  std::atomic<int> renders{0};
  MediaStudio s("previews-route", true, instantRender(&renders));
  struct Case {
    std::string method, query, body;
    int status;
    std::string reply;
  } cases[] = {
      {"GET", "", "", 400, errorBody("fps: a frame rate")},
      {"GET", "?fps=241", "", 400, errorBody("fps: a frame rate")},
      {"GET", "?fps=abc", "", 400, errorBody("fps: a frame rate")},
      {"GET", "?fps=240", "", 200, R"({"late":[],"ranges":[]})"},
      {"POST", "", R"({"ranges":[[1,2]],"fps":0})", 400, errorBody("fps: a frame rate")},
      {"POST", "", R"({"ranges":[[1,2]],"fps":"0x1e"})", 200, ""},
      {"POST", "", "null", 500,
       errorBody("Cannot destructure property 'ranges' of '(intermediate value)' as it is null.")},
      {"POST", "", "{", 400, errorBody("the body is not JSON")},
      {"POST", "", "", 400, errorBody("fps: a frame rate")},
      {"POST", "", R"({"ranges":"[[1,2]]","fps":30})", 200, R"({"late":[],"ranges":[]})"},
  };
  for (const Case& c : cases) {
    st::Reply r = s.previews(c.method, c.query, c.body);
    EXPECT_EQ(r.status, c.status) << c.method << c.query << c.body << ": " << r.body;
    // An empty `reply` means only the status is checked, as for the row that queues a render and
    // whose answer depends on its progress.
    if (!c.reply.empty()) {
      EXPECT_EQ(r.body, c.reply) << c.method << c.query << c.body;
    }
  }

  // Of the five entries only [1,2] survives: [2,1] runs backwards, [-1,3] starts below 0, and [3]
  // and "x" are not pairs of numbers.
  st::Reply kept = s.previews("POST", "", R"({"ranges":[[2,1],[-1,3],[1,2],[3],"x"],"fps":30})");
  ASSERT_EQ(kept.status, 200);
  EXPECT_EQ(kept.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(kept.header("Cache-Control"), "no-store");
  auto v = *jsval::Parse(kept.body);
  EXPECT_EQ(jsval::Stringify(v.Get("late")), "[[1,2]]");
  ASSERT_EQ(v.Get("ranges").Len(), 1u);
  EXPECT_EQ(v.Get("ranges").Index(0).Get("a").Num(), 1);
  EXPECT_EQ(v.Get("ranges").Index(0).Get("b").Num(), 2);
  // The kept stretches, not the posted ones, are what gets recorded for later GET requests.
  fs::path late = filmorigin::PreviewDir(s.root) / "late.json";
  EXPECT_EQ(testing::readText(late), "{\"ranges\":[[1,2]]}\n");

  // No stretch left: nothing recorded, nothing queued.
  st::Reply none = s.previews("POST", "", R"({"ranges":[[3,3]],"fps":30})");
  EXPECT_EQ(none.body, R"({"late":[],"ranges":[]})");
  // The earlier record is still there: a request with nothing to keep does not clear it.
  EXPECT_EQ(testing::readText(late), "{\"ranges\":[[1,2]]}\n");

  // Sixty stretches: the first fifty.
  std::string sixty = "[";
  // Builds [0,0.5], [1,1.5] and so on up to [59,59.5], all valid, so only the limit can shorten
  // the list. Index 49 must then start at 49, which shows that the first fifty are kept and in
  // order.
  for (int i = 0; i < 60; ++i)
    sixty += (i ? ",[" : "[") + std::to_string(i) + "," + std::to_string(i) + ".5]";
  st::Reply many = s.previews("POST", "", R"({"ranges":)" + sixty + R"(],"fps":30})");
  auto m = *jsval::Parse(many.body);
  EXPECT_EQ(m.Get("late").Len(), 50u);
  EXPECT_EQ(m.Get("late").Index(49).Index(0).Num(), 49);
  EXPECT_EQ(m.Get("ranges").Len(), 50u);
}

TEST(PreviewCacheRoute, GetAnswersTheRecordedStretchesAndTheRenderIsServedOnTheFilmOrigin) {
  std::atomic<int> renders{0};
  MediaStudio s("previews-serve", true, instantRender(&renders));
  // Recorded by hand with a backwards stretch, to show that GET filters what it reads from the
  // file just as POST filters its body.
  st::WriteFile(filmorigin::PreviewDir(s.root) / "late.json", R"({"ranges":[[0.5,1.5],[2,1]]})");
  std::string key;
  // Asks again until the queued render is ready, at most 3000 times with 20 ms between, about a
  // minute. Each request passes the same stretch to the queue, and the count of one render below
  // shows that repeated asking does not render it again.
  for (int i = 0; i < 3000 && key.empty(); ++i) {
    st::Reply r = s.previews("GET", "?fps=30");
    ASSERT_EQ(r.status, 200) << r.body;
    auto v = *jsval::Parse(r.body);
    EXPECT_EQ(jsval::Stringify(v.Get("late")), "[[0.5,1.5]]");
    ASSERT_EQ(v.Get("ranges").Len(), 1u);
    if (v.Get("ranges").Index(0).Get("state").Str() == "ready")
      key = v.Get("ranges").Index(0).Get("key").Str();
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Also catches the loop running out, since `key` is then still empty.
  ASSERT_EQ(key.size(), 20u);
  EXPECT_EQ(renders.load(), 1);
  // The person's proxy height is the render's height (720 by default).
  st::Reply project = s.live->get("/api/projects/p1", {{"x-studio-key", s.live->key}});
  // The folder address points at the film origin, which listens on a port of its own; only the
  // part from "/p/" on is kept and requested there, without the studio key.
  std::string folder = jsval::Parse(project.body)->Get("folder").Str();
  std::string path = folder.substr(folder.find("/p/"));
  st::Reply film = st::request(s.live->pages->Port(), "GET", path + "__film/preview/" + key + ".mp4");
  EXPECT_EQ(film.status, 200);
  EXPECT_EQ(film.body, "mp4 at 720");
}

TEST(FilmOrigin, ServesSoundCopiesAndPlayableCopies) {
  MediaStudio s("film-sound");
  // The film origin serves no project inside the data folder, so this one lies outside it.
  fs::path root = testing::project("film-sound");
  st::PutProject(*s.live->lib, {.ID = "p2", .Path = root.string()});
  // A real one-second tone under an upper-case extension, so the conversion checked at the end
  // also shows that the extension is matched in any case.
  ASSERT_TRUE(testing::sh("ffmpeg -v error -y -f lavfi -i sine=duration=1 '" +
                          (root / "assets/Voice.AIFF").string() + "'"));
  st::Reply project = s.live->get("/api/projects/p2", {{"x-studio-key", s.live->key}});
  std::string folder = jsval::Parse(project.body)->Get("folder").Str();
  std::string path = folder.substr(folder.find("/p/"));
  auto film = [&](const std::string& rest) { return st::request(s.live->pages->Port(), "GET", path + rest); };
  // "ftyp" at byte 4 marks an MP4 container, so the sound copy comes as an MP4 file. The two
  // requests after it separate a file with no sound copy to give (204) from one that does not
  // exist (404).
  st::Reply sound = film("assets/clip.mp4?film-sound=1");
  ASSERT_EQ(sound.status, 200) << sound.body;
  EXPECT_EQ(sound.body.substr(4, 4), "ftyp");
  EXPECT_EQ(film("assets/short.mp4?film-sound=1").status, 204);
  EXPECT_EQ(film("assets/none.mp4?film-sound=1").status, 404);
  // A file ffprobe cannot read has no sound to give: no content, not a failure page.
  testing::writeText(root / "assets/bad.wav", "not a sound");
  EXPECT_EQ(film("assets/bad.wav?film-sound=1").status, 204);
  // An AIFF ffmpeg cannot convert goes out as it is.
  testing::writeText(root / "assets/bad.aiff", "FORM but no sound");
  EXPECT_EQ(film("assets/bad.aiff").body, "FORM but no sound");
  // The address still ends in .AIFF, but the bytes and the content type are those of the converted
  // WAV, in contrast to the unconvertible file above.
  st::Reply wav = film("assets/Voice.AIFF");
  ASSERT_EQ(wav.status, 200);
  EXPECT_EQ(wav.body.substr(0, 4), "RIFF");
  EXPECT_EQ(wav.header("Content-Type"), "audio/wav");
}

}  // namespace
}  // namespace fw::media
