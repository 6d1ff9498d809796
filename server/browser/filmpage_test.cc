// The driver over real film projects: film.html in the film format, page clips that draw by their
// time, and a video, a still and a sound made by ffmpeg, all served by the film page server.
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/process.h"
#include "browser/browser.h"
#include "browser/shared_test.h"
#include "filmserve/filmserve.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace fw::browser {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

void ffmpeg(std::vector<std::string> args) {
  args.insert(args.begin(), {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"});
  auto r = fw::Run(ProcessOptions{.argv = args}, "", 60s);
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(r->code, 0) << r->err;
}

void write(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  ASSERT_TRUE(WriteFileAtomic(file, text));
}

// A page clip whose colour is its own time: red is a hundredth of a second per step.
constexpr std::string_view kRampPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><style>html, body { margin: 0; height: 100%; }</style></head>
<body><img src="nothing.png" alt=""><script>
window.film = {
  duration: 3,
  ready: Promise.resolve(),
  frame(t) { document.body.style.background = `rgb(${Math.round(t * 100)}, 0, 200)`; },
};
</script></body></html>
)";

// A page clip that cannot draw past its first second.
constexpr std::string_view kBrittlePage = R"(<!doctype html>
<html><body><script>
window.film = {
  duration: 2,
  ready: () => new Promise((r) => setTimeout(r, 10)),
  frame(t) {
    if (t >= 1) throw new Error('nothing to draw past 1');
    document.body.style.background = 'rgb(0, 0, 255)';
  },
};
</script></body></html>
)";

std::string film(std::string_view head, std::string_view body) {
  return "<!doctype html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n" + std::string(head) +
         "</head>\n<body>\n" + std::string(body) + "</body>\n</html>\n";
}

// 320 x 180, 3 s: the ramp page over the whole stage for 0-2 s (its own 0.5-2.5 s), then a still in
// the top left quarter and a video (yellow, then cyan after its first half second) in the bottom right
// one for 2-3 s; a sound with fades that fill it, and one on a muted track.
constexpr std::string_view kFilmBody = R"(<section>
  <img id="still" src="assets/still.png#t=0,1" at="2" style="left: 0px; top: 0px; width: 160px; height: 90px">
</section>
<section>
  <iframe id="ramp" src="shots/ramp.html#t=0.5,2.5"></iframe>
  <video id="v" src="assets/v.mp4#t=0,1" at="2" volume="0.5" style="left: 160px; top: 90px; width: 160px; height: 90px"></video>
</section>
<section>
  <audio id="tone" src="assets/my%20tone.wav#t=0.25,1.75" at="0.5" speed="2" volume="0.8" overrides='[{"fade":[0.25,0.5]}]'></audio>
</section>
<section muted>
  <audio id="hush" src="assets/my%20tone.wav" at="1"></audio>
</section>
)";

class FilmPageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new fs::path(fs::temp_directory_path() / ("fw-filmpage-" + std::to_string(::getpid())));
    fs::remove_all(*root_);
    const fs::path& r = *root_;
    fs::create_directories(r / "assets");
    ffmpeg({"-f",
            "lavfi",
            "-i",
            "color=c=yellow:s=160x90:r=30:d=0.5",
            "-f",
            "lavfi",
            "-i",
            "color=c=cyan:s=160x90:r=30:d=0.5",
            "-f",
            "lavfi",
            "-i",
            "sine=frequency=440:duration=1:sample_rate=48000",
            "-filter_complex",
            "[0:v][1:v]concat=n=2:v=1:a=0[v]",
            "-map",
            "[v]",
            "-map",
            "2:a",
            "-c:v",
            "libx264",
            "-pix_fmt",
            "yuv420p",
            "-g",
            "10",
            "-c:a",
            "aac",
            "-shortest",
            (r / "assets/v.mp4").string()});
    ffmpeg({"-f", "lavfi", "-i", "color=s=64x36,format=rgb24,geq=r=0:g=255:b=0", "-frames:v", "1",
            (r / "assets/still.png").string()});
    ffmpeg({"-f", "lavfi", "-i", "sine=frequency=550:duration=2:sample_rate=48000",
            (r / "assets/my tone.wav").string()});
    write(r / "shots/ramp.html", kRampPage);
    write(r / "film.html", film("<meta name=\"viewport\" content=\"width=320, height=180\">\n", kFilmBody));
    // No viewport: the film is 1920 x 1080 whatever the window.
    write(r / "nostage/film.html",
          film("", "<section>\n  <iframe id=\"p\" src=\"../shots/ramp.html\"></iframe>\n</section>\n"));
    write(r / "gonepage/film.html",
          film("", "<section>\n  <iframe id=\"g\" src=\"missing.html#t=0,1\"></iframe>\n</section>\n"));
    write(r / "gonevideo/film.html",
          film("", "<section>\n  <video id=\"g\" src=\"missing.mp4#t=0,1\"></video>\n</section>\n"));
    write(
        r / "unreadable/film.html",
        film("", "<section>\n  <video id=\"g\" src=\"../assets/v.mp4\" at=\"soon\"></video>\n</section>\n"));
    write(r / "brittle/film.html",
          film("<meta name=\"viewport\" content=\"width=200, height=100\">\n",
               "<section>\n  <iframe id=\"b\" src=\"brittle.html#t=0,2\"></iframe>\n</section>\n"));
    write(r / "brittle/brittle.html", kBrittlePage);

    auto srv = filmserve::Serve(r);
    ASSERT_TRUE(srv) << srv.error().text();
    server_ = srv->release();
    LaunchShared(&browser_);
  }
  static void TearDownTestSuite() {
    CloseShared(&browser_);
    if (server_) {
      EXPECT_TRUE(server_->Close());
    }
    delete server_;
    std::error_code ec;
    if (root_) fs::remove_all(*root_, ec);
    delete root_;
    server_ = nullptr;
    root_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(browser_, nullptr);
    ASSERT_NE(server_, nullptr);
  }
  static std::string url(std::string_view path) { return server_->Origin() + std::string(path); }

  static fs::path* root_;
  static filmserve::Server* server_;
  static Browser* browser_;
};
fs::path* FilmPageTest::root_ = nullptr;
filmserve::Server* FilmPageTest::server_ = nullptr;
Browser* FilmPageTest::browser_ = nullptr;

void expectNear(const RGB& got, const RGB& want, int tolerance) {
  for (int i = 0; i < 3; i++)
    EXPECT_NEAR(got[i], want[i], tolerance)
        << "channel " << i << " of " << got[0] << "," << got[1] << "," << got[2];
}

TEST_F(FilmPageTest, MetaOfFilmsAndOfAPageOnItsOwn) {
  struct Case {
    std::string path;
    int w, h;
    double scale;
    double duration;
    int wantW, wantH;
    bool sized;
    int shotW, shotH;
  };
  for (const auto& c : std::vector<Case>{
           {"/film.html", 0, 0, 0, 3, 320, 180, true, 320, 180},
           {"/film.html", 640, 360, 2, 3, 320, 180, true, 640, 360},
           {"/nostage/film.html", 640, 360, 0, 3, 1920, 1080, true, 1920, 1080},
           // A page clip opened alone states no size: it takes the window it was opened at.
           {"/shots/ramp.html", 400, 300, 0, 3, 400, 300, false, 400, 300},
       }) {
    SCOPED_TRACE(c.path + " scale " + std::to_string(c.scale));
    auto o = browser_->OpenWith(url(c.path), c.w, c.h, 0ms, 0ms, false, c.scale);
    ASSERT_TRUE(o) << o.error().text();
    EXPECT_EQ(o->meta.Duration, c.duration);
    EXPECT_EQ(o->meta.Width, c.wantW);
    EXPECT_EQ(o->meta.Height, c.wantH);
    EXPECT_EQ(o->meta.Sized, c.sized);
    auto vp = o->page->Eval("() => [innerWidth, innerHeight]");
    ASSERT_TRUE(vp) << vp.error().text();
    EXPECT_EQ(vp->Index(0).Num(), c.wantW);
    EXPECT_EQ(vp->Index(1).Num(), c.wantH);
    ASSERT_TRUE(o->page->Seek(1.5));
    auto shot = o->page->Capture();
    ASSERT_TRUE(shot) << shot.error().text();
    Picture px = FromPNG(*shot);
    EXPECT_EQ(px.w, c.shotW);
    EXPECT_EQ(px.h, c.shotH);
    // At 1.5 s the trimmed clip of film.html is 0.5 s further on in its page.
    int red = c.path == "/film.html" ? 200 : 150;
    if (px.w > 0) expectNear(px.at(px.w / 2, px.h / 2), {red, 0, 200}, 0);
    EXPECT_TRUE(o->page->Close());
  }
}

TEST_F(FilmPageTest, SeeksShowTheClipsOnAtThatTime) {
  auto o = browser_->Open(url("/film.html"));
  ASSERT_TRUE(o) << o.error().text();
  FilmPage& p = *o->page;
  constexpr RGB kBlack{0, 0, 0}, kGreen{0, 255, 0}, kYellow{255, 255, 0}, kCyan{0, 255, 255};
  struct Case {
    double t;
    bool jpeg;
    RGB topLeft, bottomRight, topRight;
  };
  for (const auto& c : std::vector<Case>{
           {0.3, false, {80, 0, 200}, {80, 0, 200}, {80, 0, 200}},
           {1.2, false, {170, 0, 200}, {170, 0, 200}, {170, 0, 200}},
           {2.25, false, kGreen, kYellow, kBlack},
           {2.75, false, kGreen, kCyan, kBlack},
           {1.9, true, {240, 0, 200}, {240, 0, 200}, {240, 0, 200}},
           {2.6, true, kGreen, kCyan, kBlack},
           {2.1, false, kGreen, kYellow, kBlack},
           // Past the film's end nothing is on.
           {3.5, false, kBlack, kBlack, kBlack},
       }) {
    SCOPED_TRACE(testing::Message() << "t=" << c.t << (c.jpeg ? " jpeg" : " png"));
    ASSERT_TRUE(p.Seek(c.t));
    auto shot = c.jpeg ? p.CaptureJPEG(95) : p.Capture();
    ASSERT_TRUE(shot) << shot.error().text();
    Picture px = c.jpeg ? FromJPEG(*shot) : FromPNG(*shot);
    ASSERT_EQ(px.w, 320);
    ASSERT_EQ(px.h, 180);
    // Drawn pictures are exact; video frames went through YUV, JPEG through its own loss.
    int exact = c.jpeg ? 6 : 0;
    int video = c.jpeg ? 16 : 12;
    expectNear(px.at(80, 45), c.topLeft, exact);
    expectNear(px.at(240, 135), c.bottomRight, c.t >= 2 && c.t < 3 ? video : exact);
    expectNear(px.at(240, 45), c.topRight, exact);
    EXPECT_EQ(px.alpha(240, 45), 255);
  }
}

// What the film's own machinery does to load is no problem of the film: the one problem is the
// picture the page clip asks for and the server does not have.
TEST_F(FilmPageTest, OnlyTheFilmsOwnFaultsAreProblems) {
  auto o = browser_->Open(url("/film.html"));
  ASSERT_TRUE(o) << o.error().text();
  for (double t : {0.3, 2.25}) ASSERT_TRUE(o->page->Seek(t));
  EXPECT_THAT(o->page->Problems(), ElementsAre("request: 404 " + url("/shots/nothing.png")));
}

TEST_F(FilmPageTest, TheSameTimeDrawsTheSamePicture) {
  auto o = browser_->Open(url("/film.html"));
  ASSERT_TRUE(o) << o.error().text();
  FilmPage& p = *o->page;
  auto at = [&](double t) -> std::string {
    auto s = p.Seek(t);
    EXPECT_TRUE(s) << s.error().text();
    auto shot = p.Capture();
    EXPECT_TRUE(shot) << shot.error().text();
    return shot.value_or("");
  };
  for (double t : {1.2, 2.25, 2.8}) {
    SCOPED_TRACE(t);
    std::string first = at(t);
    at(t < 2 ? 2.6 : 0.4);  // somewhere else between
    std::string again = at(t);
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(first == again) << "the second drawing differs";
    EXPECT_EQ(at(t), again) << "a seek to where the film is changed the picture";
  }
}

TEST_F(FilmPageTest, SoundsOfTheFilm) {
  auto o = browser_->Open(url("/film.html"));
  ASSERT_TRUE(o) << o.error().text();
  const auto& s = o->meta.Sounds;
  // The video and the sound clip, in clip order; the muted track's sound is not heard.
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].Clip, "v");
  EXPECT_EQ(s[0].Src, "/assets/v.mp4");
  EXPECT_EQ(s[0].At, 2);
  EXPECT_EQ(s[0].From, 0);
  EXPECT_EQ(s[0].To, 1);
  EXPECT_EQ(s[0].Volume, 0.5);
  EXPECT_EQ(s[0].Speed, 1);
  EXPECT_FALSE(s[0].Fade);
  EXPECT_EQ(s[1].Clip, "tone");
  EXPECT_EQ(s[1].Src, "/assets/my%20tone.wav");
  EXPECT_EQ(s[1].At, 0.5);
  EXPECT_EQ(s[1].From, 0.25);
  EXPECT_EQ(s[1].To, 1.75);
  EXPECT_EQ(s[1].Volume, 0.8);
  EXPECT_EQ(s[1].Speed, 2);
  ASSERT_TRUE(s[1].Fade);
  EXPECT_EQ((*s[1].Fade)[0], 0.25);
  EXPECT_EQ((*s[1].Fade)[1], 0.5);
  // The page keeps the same list: reading it again gives what the meta holds.
  auto again = o->page->Eval("() => window.__filmSounds().map((e) => e.clip)");
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(jsval::Stringify(*again), R"(["v","tone"])");
}

TEST_F(FilmPageTest, FilmsThatCannotLoadSayWhy) {
  struct Case {
    std::string path;
    std::chrono::milliseconds filmWait;
    std::string start;
    std::vector<std::string> has;
  };
  for (const auto& c : std::vector<Case>{
           {"/gonepage/film.html",
            0ms,
            "browser: film.ready/读 meta 失败(上限 60s): ",
            {"missing.html: there is no such file; 页面问题: ",
             "request: 404 " + url("/gonepage/missing.html")}},
           {"/gonevideo/film.html",
            0ms,
            "browser: film.ready/读 meta 失败(上限 60s): ",
            {"missing.mp4: there is no such file; 页面问题: ",
             "request: 404 " + url("/gonevideo/missing.mp4")}},
           // A film.html the timeline cannot read never gets its window.film.
           {"/unreadable/film.html",
            1s,
            "browser: 等了 1s 仍未出现带 frame() 的 window.film; 页面问题: ",
            {"error: ", "at is a number of seconds (the film second it starts at)"}},
       }) {
    SCOPED_TRACE(c.path);
    auto o = browser_->OpenWith(url(c.path), 0, 0, c.filmWait, 0ms, false, 0);
    ASSERT_FALSE(o);
    EXPECT_THAT(o.error().text(), StartsWith(c.start));
    for (const auto& h : c.has) EXPECT_THAT(o.error().text(), HasSubstr(h));
  }
}

TEST_F(FilmPageTest, AClipThatFailsToDrawFailsTheSeekOnly) {
  auto o = browser_->Open(url("/brittle/film.html"));
  ASSERT_TRUE(o) << o.error().text();
  FilmPage& p = *o->page;
  EXPECT_EQ(o->meta.Width, 200);
  EXPECT_EQ(o->meta.Duration, 2);
  ASSERT_TRUE(p.Seek(0.5));
  auto bad = p.Seek(1.5);
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().text(), StartsWith("browser: seek(1.5) 失败(上限 60s): clip \"b\" ("));
  EXPECT_THAT(bad.error().text(), HasSubstr("brittle.html) at its 1.5s: nothing to draw past 1"));
  // The page stays usable for the times it can draw.
  ASSERT_TRUE(p.Seek(0.25));
  auto shot = p.Capture();
  ASSERT_TRUE(shot) << shot.error().text();
  Picture px = FromPNG(*shot);
  ASSERT_EQ(px.w, 200);
  expectNear(px.at(100, 50), {0, 0, 255}, 0);
}

TEST_F(FilmPageTest, TransparentFilmLeavesWhatNoClipCoversClear) {
  auto o = browser_->OpenWith(url("/film.html"), 0, 0, 0ms, 0ms, true, 0);
  ASSERT_TRUE(o) << o.error().text();
  FilmPage& p = *o->page;
  ASSERT_TRUE(p.AddStyle("html, body { background: transparent !important; }"));
  ASSERT_TRUE(p.Seek(2.25));
  auto shot = p.Capture();
  ASSERT_TRUE(shot) << shot.error().text();
  Picture px = FromPNG(*shot);
  ASSERT_EQ(px.w, 320);
  EXPECT_EQ(px.alpha(80, 45), 255);
  expectNear(px.at(80, 45), {0, 255, 0}, 0);
  EXPECT_EQ(px.alpha(240, 135), 255);
  EXPECT_EQ(px.alpha(240, 45), 0);
  EXPECT_EQ(px.alpha(80, 135), 0);
}

}  // namespace
}  // namespace fw::browser
