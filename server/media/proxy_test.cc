#include "media/proxy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "jsval/value.h"
#include "media/fixtures_test.h"
#include "media/internal.h"
#include "media/routes.h"
#include "medialinks/medialinks.h"
#include "studio/live_testing.h"

namespace fw::media {
namespace {

namespace fs = std::filesystem;
using testing::freshDir;
using testing::sh;

// Builds probe facts by hand, so these tests need no file. Profile and level default to empty and
// 0, which stand for a probe that did not report them.
Facts video(double w, double h, std::string codec, std::string pixfmt, std::string profile = "",
            double level = 0) {
  Facts f;
  f.Width = w;
  f.Height = h;
  f.Codec = std::move(codec);
  f.Pixfmt = std::move(pixfmt);
  f.Profile = std::move(profile);
  f.Level = level;
  return f;
}

// The limits are inclusive and hold either way round: 1920×1080 and 1080×1920 pass, while
// 2000×1000 fails on its longer side and 1200×1200 on its shorter. The last two cases show that an
// unknown width or codec wins over a codec or pixel format that would otherwise count as heavy.
TEST(Proxies, HeavyVideos) {
  struct Case {
    Facts f;
    bool heavy;
  } cases[] = {
      {video(3840, 2160, "h264", "yuv420p"), true},  {video(1920, 1080, "h264", "yuv420p"), false},
      {video(1080, 1920, "h264", "yuv420p"), false}, {video(2000, 1000, "h264", "yuv420p"), true},
      {video(1200, 1200, "h264", "yuv420p"), true},  {video(1280, 720, "hevc", "yuv420p"), true},
      {video(1280, 720, "h264", "yuv422p"), true},   {video(0, 720, "hevc", "yuv420p"), false},
      {video(1280, 720, "", "yuv422p"), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Heavy(c.f), c.heavy) << c.f.Width << "x" << c.f.Height << " " << c.f.Codec << " " << c.f.Pixfmt;
}

TEST(Proxies, PlayTypes) {
  // The level is written in hex, so 40 becomes the final 28.
  EXPECT_EQ(PlayType(video(1, 1, "h264", "yuv420p10le", "High", 40)), "video/mp4; codecs=\"avc1.640028\"");
  // An unknown profile without a level falls back to the same string as High at level 40.
  EXPECT_EQ(PlayType(video(1, 1, "h264", "yuv444p", "Odd")), "video/mp4; codecs=\"avc1.640028\"");
  EXPECT_EQ(PlayType(video(1, 1, "hevc", "yuv420p10le", "Main 10", 150)),
            "video/mp4; codecs=\"hvc1.2.4.L150.B0\"");
  // HEVC without profile and level also gets defaults, ending in L93; unlike H.264, its level is
  // written in decimal.
  EXPECT_EQ(PlayType(video(1, 1, "hevc", "yuv420p")), "video/mp4; codecs=\"hvc1.1.6.L93.B0\"");
  EXPECT_EQ(PlayType(video(1, 1, "prores", "yuv422p10le", "HQ")), "video/quicktime; codecs=\"apch\"");
  // For vp9 the codec alone decides, so even 4:4:4 pixels need no check.
  EXPECT_EQ(PlayType(video(1, 1, "vp9", "yuv444p")), std::nullopt);
  EXPECT_EQ(PlayType(video(1, 1, "h264", "yuvj420p")), std::nullopt);
  EXPECT_EQ(PlayType(video(1, 1, "mpeg4", "yuv420p")), "");
  EXPECT_EQ(upperHex(5), "05");
  // The fraction is dropped, not rounded: 244.7 gives F4, which is 244, and not F5.
  EXPECT_EQ(upperHex(244.7), "F4");
}

// The expected sizes scale both sides by the same factor: 3840×1600 at 720 is 3840 × 720 / 1600 =
// 1728 wide. The keyframe intervals fit half a second of frames, rounded and at least 1: 25 fps
// gives 12.5 and so 13, while 0.5 fps gives 0.25 and is raised to 1.
TEST(Proxies, SizesKeyframesAndReasons) {
  EXPECT_EQ(ProxySize(3840, 2160, 720), std::make_pair(1280, 720));
  EXPECT_EQ(ProxySize(1080, 1920, 720), std::make_pair(720, 1280));
  EXPECT_EQ(ProxySize(1280, 720, 1080), std::make_pair(1280, 720));
  EXPECT_EQ(ProxySize(3840, 1600, 720), std::make_pair(1728, 720));
  EXPECT_EQ(keyframeInterval(29.97), 15);
  EXPECT_EQ(keyframeInterval(25), 13);
  EXPECT_EQ(keyframeInterval(0.5), 1);
  EXPECT_EQ(keyframeInterval(30), 15);
  // The line that tells the cause is wanted, not ffmpeg's closing "Conversion failed!", which says
  // nothing about it.
  EXPECT_EQ(reasonOf("frame=1\n[h264 @ 0x1] error while decoding MB 3 4\nConversion failed!\n"),
            "[h264 @ 0x1] error while decoding MB 3 4");
  EXPECT_EQ(reasonOf(""), "ffmpeg failed");
  // A reason is cut at 300 characters, since it travels in the states JSON.
  EXPECT_EQ(reasonOf(std::string(400, 'x')).size(), 300u);
  // Each height has its own proxy, and the key does not depend on the path.
  EXPECT_NE(proxyKey(100, 5, 720), proxyKey(100, 5, 1080));
  EXPECT_EQ(proxyKey(100, 5.2, 720).size(), 20u);
  // 5.2 and 4.8 share a key because both round to 5; cutting the fraction off would give 5 and 4,
  // and so two keys.
  EXPECT_EQ(proxyKey(100, 5.2, 720), proxyKey(100, 4.8, 720));
}

// A project with a heavy video (4:2:2, so heavy though small) and one that plays as it is.
struct ProxyProject {
  fs::path root;
  explicit ProxyProject(const std::string& name) {
    root = freshDir(name);
    fs::create_directories(root / "assets");
    testing::writeText(root / "film.html", "<!doctype html><title>t</title>");
    // Both files come from this one command and differ only in pixel format, so a different
    // outcome in a test can only come from that.
    std::string q = "ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25:duration=2 -c:v libx264 ";
    EXPECT_TRUE(sh(q + "-pix_fmt yuv422p '" + (root / "assets/heavy.mp4").string() + "'"));
    EXPECT_TRUE(sh(q + "-pix_fmt yuv420p '" + (root / "assets/light.mp4").string() + "'"));
  }
  // Errors go into `ec`, because an exception leaving a destructor would end the whole test run.
  ~ProxyProject() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

// A parse failure is recorded with the text, and the caller goes on with an empty value instead of
// dereferencing a missing result.
jsval::Value parsed(const std::string& text) {
  auto v = jsval::Parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v.has_value() ? *v : jsval::Value();
}

// Asks until the video's proxy is ready (generous: the machine may be loaded).
std::string untilReady(Proxies& px, const fs::path& root, const std::vector<std::string>& videos,
                       const std::string& src, bool lighten, const std::vector<std::string>& undecoded) {
  // Each round calls EnsureProxies, so the first one also queues the work. After 120 seconds the
  // last states are returned as they are, and the caller's comparison then shows where the video
  // got stuck.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  std::string states;
  while (std::chrono::steady_clock::now() < until) {
    states = px.EnsureProxies(root, videos, 720, lighten, undecoded);
    std::string state = parsed(states).Get(src).Get("state").Str();
    // A failed encoding is not tried again, so waiting on would only use up the whole time limit.
    if (state == "ready" || state == "failed") return states;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return states;
}

// Runs one queue through its whole life with the built-in encoding; later steps rely on the
// proxies and marks left by earlier ones.
TEST(Proxies, HeavyVideoGetsAPlayableProxyWithRealFFmpeg) {
  ProxyProject p("proxy-real");
  Media m;
  Proxies px(m);
  std::vector<std::string> videos{"assets/heavy.mp4", "assets/light.mp4"};

  // Lightening off: nothing needs a proxy; the checks still describe the 4:2:2 video.
  EXPECT_EQ(px.EnsureProxies(p.root, videos, 720, false, {}), "{}");
  jsval::Value checks = parsed(px.PlayChecks(p.root, videos));
  // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
  // profile and level open.
  EXPECT_EQ(checks.Get("assets/heavy.mp4").Get("type").Str().rfind("video/mp4; codecs=\"avc1.", 0), 0u);
  EXPECT_EQ(checks.Get("assets/heavy.mp4").Get("width").Num(), 320);
  EXPECT_EQ(checks.Get("assets/heavy.mp4").Get("fps").Num(), 25);
  EXPECT_TRUE(checks.Get("assets/light.mp4").IsUndefined());

  std::string states = untilReady(px, p.root, videos, "assets/heavy.mp4", true, {});
  EXPECT_EQ(states, R"({"assets/heavy.mp4":{"state":"ready"}})");
  std::string file = px.ReadyProxy(p.root, "assets/heavy.mp4", 720);
  ASSERT_FALSE(file.empty());
  // The proxy was asked for at 720 only, so another height finds nothing, even though this small
  // video would have the same size at both.
  EXPECT_EQ(px.ReadyProxy(p.root, "assets/heavy.mp4", 540), "");
  EXPECT_FALSE(fs::exists(file + ".part.mp4"));
  std::string probe = testing::shOut(
      "ffprobe -v error -select_streams v:0 -show_entries stream=pix_fmt,width,height "
      "-of csv=p=0 '" +
      file + "'");
  EXPECT_EQ(probe, "320,240,yuv420p\n");  // never enlarged, playable pixels

  // An undecodable video needs its proxy even with lightening off, and says so.
  EXPECT_FALSE(px.Undecodable(p.root, "assets/light.mp4"));
  // The heavy video is passed too, but is missing from the answer although its proxy is ready:
  // with lightening off, only undecodable videos are reported.
  states = untilReady(px, p.root, videos, "assets/light.mp4", false, {"assets/light.mp4"});
  EXPECT_EQ(states, R"({"assets/light.mp4":{"state":"ready","needed":true}})");
  EXPECT_TRUE(px.Undecodable(p.root, "assets/light.mp4"));
  px.Close();
  EXPECT_FALSE(px.Undecodable(p.root, "assets/light.mp4"));
}

// Make stays null here, so the built-in encoding runs and really fails to start a program that
// does not exist.
TEST(Proxies, FailedEncodingGivesItsReasonAndIsNotRetried) {
  ProxyProject p("proxy-fail");
  Media m;
  Proxies px(m, {.FFmpeg = (p.root / "no-ffmpeg").string()});
  std::vector<std::string> videos{"assets/heavy.mp4"};
  std::string states = untilReady(px, p.root, videos, "assets/heavy.mp4", true, {});
  EXPECT_EQ(states, R"({"assets/heavy.mp4":{"state":"failed","reason":"spawn ffmpeg ENOENT"}})");
  // A job queued again would show as waiting, so equal states prove that the failure was kept.
  EXPECT_EQ(px.EnsureProxies(p.root, videos, 720, true, {}), states);
}

// An encoding that waits until it is stopped or let go, and records the order of its starts.
struct HeldMakes {
  std::mutex mu;  // guards started and release
  std::condition_variable cv;
  std::vector<std::string> started;
  bool release = false;

  // The encoding holds a pointer to this object, which must therefore outlive the queue that is
  // given it.
  ProxyDeps deps() {
    ProxyDeps d;
    d.Make = [this](const Context& ctx, const ProxyMake& m,
                    const std::function<void(double)>& progress) -> Status {
      // Progress is reported before the start is recorded, so a test that has waited for the start
      // can rely on the ratio 0.5.
      progress(0.5);
      {
        // The inner block gives the mutex back before it is locked again below; a std::mutex
        // locked twice by one thread would deadlock.
        std::lock_guard<std::mutex> l(mu);
        started.push_back(m.Video.filename().string());
      }
      cv.notify_all();
      std::unique_lock<std::mutex> l(mu);
      while (!release && !ctx.Done()) cv.wait_for(l, std::chrono::milliseconds(20));
      // Being stopped wins over being released, and leaves no output file behind.
      if (ctx.Done()) return Fail(Error("stopped", ErrCancelled));
      testing::writeText(m.Out, "proxy");
      return {};
    };
    return d;
  }
  // Starts add up and include restarts, so `n` counts from the beginning of the test.
  void waitStarts(std::size_t n) {
    std::unique_lock<std::mutex> l(mu);
    EXPECT_TRUE(cv.wait_for(l, std::chrono::seconds(60), [&] { return started.size() >= n; }));
  }
};

TEST(Proxies, NeededProxyStopsALighteningOneAndGoesFirst) {
  ProxyProject p("proxy-order");
  Media m;
  HeldMakes held;
  Proxies px(m, held.deps());
  std::vector<std::string> videos{"assets/heavy.mp4", "assets/light.mp4"};
  px.EnsureProxies(p.root, videos, 720, true, {});
  held.waitStarts(1);
  EXPECT_EQ(px.EnsureProxies(p.root, videos, 720, true, {}),
            R"({"assets/heavy.mp4":{"state":"making","ratio":0.5}})");

  // The browser cannot decode the light video: its proxy stops the heavy one's and runs first.
  std::string states = px.EnsureProxies(p.root, videos, 720, true, {"assets/light.mp4"});
  // Matching only this entry leaves open what the heavy video's job shows while it is being
  // stopped.
  EXPECT_NE(states.find(R"("assets/light.mp4":{"state":"waiting","needed":true})"), std::string::npos)
      << states;
  held.waitStarts(2);
  {
    std::lock_guard<std::mutex> l(held.mu);
    EXPECT_EQ(held.started[1], "light.mp4");
    held.release = true;
  }
  held.cv.notify_all();
  held.waitStarts(3);
  EXPECT_EQ(held.started[2], "heavy.mp4");  // again from nothing
  // No undecoded source is passed now, yet the light video still shows as needed: the mark from
  // the earlier call persists.
  states = untilReady(px, p.root, videos, "assets/heavy.mp4", true, {});
  EXPECT_EQ(states,
            R"({"assets/heavy.mp4":{"state":"ready"},"assets/light.mp4":{"state":"ready","needed":true}})");
}

// A studio serving the proxies route for one project "p1" at `root`, with the person's proxies off
// at 540: its derivation reads links as the studio's does, and its encodings wait for `held`.
struct ProxyStudio {
  fs::path data;  // the studio's data folder, known once it runs
  std::shared_ptr<Media> m =
      std::make_shared<Media>(MediaDeps{.Links = [this](const fs::path& base, const fs::path& joined) {
        // `data` is read when a link is checked, not when this is built, because it is still empty
        // at that point.
        return AllowedLinks(data)(base, joined);
      }});
  HeldMakes held;
  std::shared_ptr<Proxies> px = std::make_shared<Proxies>(*m, held.deps());
  studio::testing::Live live;

  ProxyStudio(const std::string& name, const fs::path& root)
      : live(name, [this](studio::EditorDeps& d) {
          d.Routes.push_back([m = m, px = px](route::Router::Group& api, const routehost::RouteHost& h) {
            AddRoutes(api, {.Derivation = m,
                            .ProxyQueue = px,
                            .Projects = h.Projects,
                            .FilmOrigin = h.FilmOrigin,
                            .Data = h.Library->deps().Data});
          });
        }) {
    // Only the running studio knows its home folder, so the project and the preferences can be
    // written no earlier than here.
    data = live.home;
    studio::testing::PutProject(*live.lib, {.ID = "p1", .Path = root.string()});
    testing::writeText(live.home / "prefs.json", R"({"proxies":{"on":false,"height":540}})");
  }
  // The held encodings are let go before Close, which waits for the drain task to end.
  ~ProxyStudio() {
    {
      std::lock_guard<std::mutex> l(held.mu);
      held.release = true;
    }
    held.cv.notify_all();
    px->Close();
  }
  studio::testing::Reply post(const std::string& body) {
    return studio::testing::request(
        live.port, "POST", "/api/projects/p1/proxies",
        {{"x-studio-key", live.key}, {"origin", live.origin}, {"content-type", "application/json"}}, body);
  }
};

TEST(Proxies, RouteAnswersStatesAndChecks) {
  ProxyProject p("proxy-route");
  ProxyStudio s("proxy-route-live", p.root);
  auto r = s.post("null");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(
      r.body,
      R"({"error":"Cannot destructure property 'undecoded' of '(intermediate value)' as it is null."})");
  EXPECT_EQ(s.post("{").status, 400);

  // Only the first entry survives the route's filter: the second is no video of the project and
  // the third is not a string.
  r = s.post(R"({"undecoded":["assets/light.mp4","assets/none.mp4",3]})");
  ASSERT_EQ(r.status, 200) << r.body;
  jsval::Value v = parsed(r.body);
  // The match ends before the state's value, which may be waiting or making depending on how far
  // the drain task has got.
  EXPECT_EQ(r.body.rfind(R"({"on":false,"height":540,"states":{"assets/light.mp4":{"state":)", 0), 0u)
      << r.body;
  EXPECT_TRUE(v.Get("states").Get("assets/light.mp4").Get("needed").Bool());
  EXPECT_TRUE(v.Get("states").Get("assets/heavy.mp4").IsUndefined());  // proxies are off
  EXPECT_FALSE(v.Get("checks").Get("assets/heavy.mp4").Get("type").Str().empty());
}

TEST(Proxies, RouteTakesTheFilmsVideosAnywhereAndLinkedOnes) {
  ProxyProject p("proxy-film");
  fs::path outside = freshDir("proxy-film-outside");
  fs::create_directories(p.root / "footage");
  // All copies are of the 4:2:2 video, which does have a play type. A missing check below
  // therefore means that the route left the file out, not that it plays everywhere.
  fs::copy_file(p.root / "assets/heavy.mp4", p.root / "footage/a.mov");
  fs::copy_file(p.root / "assets/heavy.mp4", p.root / "b.mp4");
  fs::copy_file(p.root / "assets/heavy.mp4", p.root / "footage/voice.mp4");
  fs::copy_file(p.root / "assets/heavy.mp4", outside / "far.mp4");
  fs::create_symlink(outside / "far.mp4", p.root / "assets/far.mp4");
  testing::writeText(p.root / "film.html",
                     "<!doctype html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n</head>\n<body>\n<section>\n"
                     "  <video id=\"a\" src=\"footage/a.mov#t=0,2\"></video>\n"
                     "  <video id=\"b\" src=\"b.mp4#t=2,4\"></video>\n"
                     "  <video id=\"c\" src=\"footage/a.mov#t=4,6\"></video>\n"
                     "</section>\n<section>\n"
                     "  <audio id=\"d\" src=\"footage/voice.mp4#t=0,2\"></audio>\n"
                     "</section>\n</body>\n</html>\n");
  ProxyStudio studio("proxy-film-live", p.root);
  auto post = [&](const std::string& body) {
    auto r = studio.post(body);
    EXPECT_EQ(r.status, 200) << r.body;
    return parsed(r.body);
  };
  // A link into a place the person never allowed is no video of the project's.
  jsval::Value v = post(R"({"undecoded":["footage/a.mov","b.mp4","assets/far.mp4","footage/voice.mp4"]})");
  EXPECT_TRUE(v.Get("checks").Get("assets/far.mp4").IsUndefined());
  EXPECT_TRUE(v.Get("states").Get("assets/far.mp4").IsUndefined());
  // The same request is sent again without restarting the studio, so the new allowance must take
  // effect on a running one.
  ASSERT_TRUE(medialinks::Add(studio.live.home, {outside / "far.mp4"}));

  v = post(R"({"undecoded":["footage/a.mov","b.mp4","assets/far.mp4","footage/voice.mp4"]})");
  for (const char* src : {"footage/a.mov", "b.mp4", "assets/far.mp4"}) {
    SCOPED_TRACE(src);
    EXPECT_EQ(v.Get("checks").Get(src).Get("type").Str().rfind("video/mp4; codecs=\"avc1.", 0), 0u);
    EXPECT_TRUE(v.Get("states").Get(src).Get("needed").Bool());
  }
  // A clip of a video's sound alone shows no picture: it is not asked about.
  EXPECT_TRUE(v.Get("checks").Get("footage/voice.mp4").IsUndefined());
  EXPECT_TRUE(v.Get("states").Get("footage/voice.mp4").IsUndefined());
  // This folder lies outside the project, so the fixture's destructor does not remove it.
  fs::remove_all(outside);
}

}  // namespace
}  // namespace fw::media
