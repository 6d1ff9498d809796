/*
 * Drives a real headless Chromium against small pages served on loopback, and checks what the
 * pages report, which pixels they draw and how the errors read. The BrowserTest tests share one
 * browser and one page server, which live as long as the suite. Some Guard and Managed tests need
 * a process that can be killed or that has a bare search path: they start this same binary again
 * with a filter for one child test, mark it with an environment variable and read the line it
 * prints on standard output. In an ordinary run those child tests skip themselves.
 */
#include "browser/browser.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "base/files.h"
#include "base/process.h"
#include "base/testpaths.h"
#include "browser/internal.h"
#include "browser/shared_test.h"
#include "filmserve/filmserve.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "httpserve/server.h"
#include "zip/zip.h"

namespace fw::browser {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A tiny loopback HTTP server: fixed pages by path, 404 for anything else.
class PageServer {
 public:
  // Port 0 lets the system pick a free port, which Url reads back, so several test programs can
  // run side by side.
  explicit PageServer(std::map<std::string, std::string> pages)
      : pages_(std::move(pages)), srv_(std::move(*httpserve::Server::Listen(0))) {
    srv_->Serve([this](httpserve::Exchange& x) { serve(x); });
  }
  ~PageServer() { srv_->Shutdown(std::chrono::milliseconds(500)); }
  std::string Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(srv_->Port()) + std::string(path);
  }
  // How many requests asked for the path.
  int Asked(const std::string& path) {
    // Requests are counted while the test thread asks, hence the lock. A path nobody requested
    // reads as 0, because operator[] adds a zero entry for it.
    std::lock_guard<std::mutex> l(mu_);
    return asked_[path];
  }

 private:
  void serve(httpserve::Exchange& x) {
    namespace http = boost::beast::http;
    {
      // The lock covers the count alone; pages_ is const and needs none. Counting comes before the
      // lookup, so a request answered with 404 counts too.
      std::lock_guard<std::mutex> l(mu_);
      asked_[x.RawPath()]++;
    }
    auto it = pages_.find(x.RawPath());
    if (it == pages_.end()) {
      x.Res().result(http::status::not_found);
      x.Res().body().text = "not found";
      return;
    }
    // What is not named .html goes out as text/plain, and that includes the zip archives of the
    // Managed tests.
    x.Res().set(http::field::content_type,
                x.RawPath().ends_with(".html") ? "text/html; charset=utf-8" : "text/plain");
    x.Res().body().text = it->second;
  }
  const std::map<std::string, std::string> pages_;
  std::mutex mu_;  // guards asked_
  std::map<std::string, int> asked_;
  // Declared last so that it is built after the members above and destroyed before them: serve
  // uses them for as long as requests come in.
  std::unique_ptr<httpserve::Server> srv_;
};

// A page with a film: frame(t) paints the body red before 1 s and blue after.
std::string filmPage(std::string_view filmFields, std::string_view extra = "") {
  // filmFields must end with a comma, since frame follows it in the same object literal. extra
  // comes before the film's script, so what it defines is there once window.film appears. At
  // exactly t = 1 the box is already blue. frame returns a promise that settles 5 ms later, which
  // gives every seek something to wait for.
  return std::string(R"(<!doctype html><html><head><style>html,body{margin:0}</style></head><body>
<div id=box style="position:absolute;left:0;top:0;width:100%;height:100%"></div>)") +
         std::string(extra) + R"(<script>
window.film = {)" +
         std::string(filmFields) + R"(
  frame(t) { box.style.background = t < 1 ? 'rgb(255,0,0)' : 'rgb(0,0,255)';
             return new Promise((r) => setTimeout(r, 5)); },
};
</script></body></html>)";
}

// One browser and one page server for the whole program.
class BrowserTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // In a child process the test launches a browser of its own, so the shared one and the server
    // are left out.
    if (std::getenv("FW_BROWSER_CHILD")) return;
    // The pages cover the forms a film can take: ready as a promise, as a function returning one,
    // or null, and a duration and a size given or left out. /stuck.html never finishes a frame
    // from 5 s on. /nofilm.html raises one problem of each kind: a request, a console message and
    // an uncaught error.
    server_ = new PageServer({
        {"/sized.html", filmPage("duration: 2.5, width: 640, height: 360, ready: Promise.resolve(),")},
        {"/unsized.html", filmPage("ready() { return new Promise((r) => setTimeout(r, 20)); },")},
        {"/half.html", filmPage("duration: 1, width: 1919.5, height: 100, ready: null,")},
        {"/portrait.html", filmPage("duration: 3, width: 1080, height: 1920, ready: Promise.resolve(),")},
        {"/sounds.html",
         filmPage("duration: 4, ready: Promise.resolve(),",
                  "<script>window.__filmSounds = () => [{clip: 'v1', src: '/a.mp3', at: 1, from: 0.5, "
                  "to: 2, volume: 0.8, speed: 1, fade: [0.25, 0.5]}, {clip: 'v2', src: '/b.mp3', at: 2, "
                  "from: 0, to: 1, volume: 1, speed: 2}];</script>")},
        {"/nofilm.html",
         "<!doctype html><img src=/missing.png><script>console.error('bad', 42); "
         "setTimeout(() => { throw new Error('boom'); }, 0);</script>"},
        {"/plain.html", "<!doctype html><p>no film here</p>"},
        {"/clear.html",
         "<!doctype html><body style='margin:0'><div style='width:10px;height:10px;background:red'>"
         "</div><script>window.film = {width: 200, height: 100, ready: Promise.resolve(), frame() {}};"
         "</script>"},
        {"/stuck.html",
         "<!doctype html><script>window.film = {ready: Promise.resolve(), "
         "frame(t) { return t >= 5 ? new Promise(() => {}) : null; }};</script>"},
    });
    LaunchShared(&browser_);
  }
  static void TearDownTestSuite() {
    // The browser goes before the server that its pages were loaded from.
    CloseShared(&browser_);
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so a failed launch shows up as
    // failed tests and not as a null browser being used.
    if (std::getenv("FW_BROWSER_CHILD") == nullptr) {
      ASSERT_NE(browser_, nullptr);
    }
  }
  static Browser* browser_;
  static PageServer* server_;
};
Browser* BrowserTest::browser_ = nullptr;
PageServer* BrowserTest::server_ = nullptr;

TEST_F(BrowserTest, MetaOfSizedAndUnsizedFilms) {
  // w and h are the viewport asked for, where 0 means the default 1920 x 1080; wantW and wantH are
  // the size the film must end up with.
  struct Case {
    std::string path;
    int w, h;
    double duration;
    int wantW, wantH;
    bool sized;
  };
  // An unsized film takes the viewport it was opened at and has duration 0. A width of 1919.5
  // becomes 1920 whole pixels. The portrait film is taller than the default viewport, so its row
  // passes only if the viewport is changed to the film's size after loading.
  for (const auto& c : std::vector<Case>{
           {"/sized.html", 0, 0, 2.5, 640, 360, true},
           {"/unsized.html", 1280, 720, 0, 1280, 720, false},
           {"/half.html", 0, 0, 1, 1920, 100, true},
           {"/portrait.html", 0, 0, 3, 1080, 1920, true},
       }) {
    SCOPED_TRACE(c.path);
    auto o = browser_->OpenWith(server_->Url(c.path), c.w, c.h, 0ms, 0ms, false, 0);
    ASSERT_TRUE(o) << o.error().text();
    EXPECT_EQ(o->meta.Duration, c.duration);
    EXPECT_EQ(o->meta.Width, c.wantW);
    EXPECT_EQ(o->meta.Height, c.wantH);
    EXPECT_EQ(o->meta.Sized, c.sized);
    EXPECT_TRUE(o->meta.Sounds.empty());
    // The viewport follows the film's size.
    auto vp = o->page->Eval("() => [innerWidth, innerHeight]");
    ASSERT_TRUE(vp) << vp.error().text();
    EXPECT_EQ(vp->Index(0).Num(), c.wantW);
    EXPECT_EQ(vp->Index(1).Num(), c.wantH);
    EXPECT_TRUE(o->page->Close());
  }
}

TEST_F(BrowserTest, SoundsAsThePageReportsThem) {
  auto o = browser_->Open(server_->Url("/sounds.html"));
  ASSERT_TRUE(o) << o.error().text();
  ASSERT_EQ(o->meta.Sounds.size(), 2u);
  const Sound& a = o->meta.Sounds[0];
  EXPECT_EQ(a.Clip, "v1");
  EXPECT_EQ(a.Src, "/a.mp3");
  EXPECT_EQ(a.At, 1);
  EXPECT_EQ(a.From, 0.5);
  EXPECT_EQ(a.To, 2);
  // An exact comparison holds although 0.8 has no exact binary form: the page's number and the
  // literal are the same nearest double.
  EXPECT_EQ(a.Volume, 0.8);
  EXPECT_EQ(a.Speed, 1);
  ASSERT_TRUE(a.Fade);
  EXPECT_EQ((*a.Fade)[0], 0.25);
  EXPECT_EQ((*a.Fade)[1], 0.5);
  // A sound without a fade leaves the optional empty, which is distinct from a fade of 0 and 0
  // seconds.
  EXPECT_FALSE(o->meta.Sounds[1].Fade);
  EXPECT_EQ(o->meta.Sounds[1].Speed, 2);
}

TEST_F(BrowserTest, SeekAndCaptureAtTheFilmsSize) {
  auto o = browser_->Open(server_->Url("/sized.html"));
  ASSERT_TRUE(o) << o.error().text();
  FilmPage& p = *o->page;
  struct Case {
    double t;
    bool jpeg;
    std::array<int, 3> rgb;
  };
  // The times lie on both sides of the colour change at 1 s, and the step from 1.5 back to 0.2
  // shows that a seek can also go backwards.
  for (const auto& c : std::vector<Case>{{0.5, false, {255, 0, 0}},
                                         {1.5, false, {0, 0, 255}},
                                         {0.2, true, {255, 0, 0}},
                                         {2, true, {0, 0, 255}}}) {
    SCOPED_TRACE(testing::Message() << "t=" << c.t << " jpeg=" << c.jpeg);
    ASSERT_TRUE(p.Seek(c.t));
    auto shot = c.jpeg ? p.CaptureJPEG(95) : p.Capture();
    ASSERT_TRUE(shot) << shot.error().text();
    Picture px = c.jpeg ? FromJPEG(*shot) : FromPNG(*shot);
    ASSERT_EQ(px.w, 640);
    ASSERT_EQ(px.h, 360);
    auto got = px.rgbaAt(320, 180);
    // PNG is lossless and must match exactly, while JPEG may be off by up to 3 in a channel.
    for (int i = 0; i < 3; i++) EXPECT_NEAR(got[i], c.rgb[i], c.jpeg ? 3 : 0);
    EXPECT_EQ(got[3], 255);
  }
  // The film's own clock follows the seeks when the host flag is there.
  ASSERT_TRUE(p.Eval("() => { window.filmHost = { time(t) { window.seen = t; } }; }"));
  // Seek passes its time to filmHost.time as well, so the function just installed leaves 1.25 in
  // window.seen.
  ASSERT_TRUE(p.Seek(1.25));
  auto seen = p.Eval("() => window.seen");
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->Num(), 1.25);
}

TEST_F(BrowserTest, TransparentPagesLeaveUnpaintedPixelsClear) {
  struct Case {
    bool transparent;
    std::array<int, 4> unpainted;
  };
  for (const auto& c : std::vector<Case>{{false, {0, 0, 0, 255}}, {true, {0, 0, 0, 0}}}) {
    SCOPED_TRACE(c.transparent);
    auto o = browser_->OpenWith(server_->Url("/clear.html"), 0, 0, 0ms, 0ms, c.transparent, 0);
    ASSERT_TRUE(o) << o.error().text();
    ASSERT_TRUE(o->page->Seek(0));
    auto shot = o->page->Capture();
    ASSERT_TRUE(shot) << shot.error().text();
    Picture px = FromPNG(*shot);
    ASSERT_EQ(px.w, 200);
    // The red box fills only the top left 10 x 10 pixels, so (5, 5) is painted in both cases.
    // Nothing paints (100, 50), which is opaque black or fully clear depending on how the page was
    // opened.
    EXPECT_EQ(px.rgbaAt(5, 5), (std::array<int, 4>{255, 0, 0, 255}));
    EXPECT_EQ(px.rgbaAt(100, 50), c.unpainted);
  }
}

TEST_F(BrowserTest, SeekBoundedByItsLimitLeavesThePageUsable) {
  auto o = browser_->OpenWith(server_->Url("/stuck.html"), 320, 240, 0ms, 0ms, false, 0);
  ASSERT_TRUE(o) << o.error().text();
  // frame(5) returns a promise that never settles, so only the limit of 1 s can end this seek.
  auto s = o->page->SeekWithin(1s, 5);
  ASSERT_FALSE(s);
  EXPECT_THAT(s.error().text(), StartsWith("browser: seek(5) 失败(上限 1s): "));
  // The abandoned frame must not hold up the next one: frame(1) returns null and is done at once.
  EXPECT_TRUE(o->page->Seek(1));
  auto shot = o->page->CaptureJPEG(70);
  ASSERT_TRUE(shot) << shot.error().text();
  EXPECT_EQ(FromJPEG(*shot).w, 320);
}

TEST_F(BrowserTest, ProblemsAreRecordedAndEndTheErrors) {
  // The film wait is cut to 1 s because this page never gets a film; the problems that arrive
  // meanwhile are listed at the end of the error.
  auto o = browser_->OpenWith(server_->Url("/nofilm.html"), 0, 0, 1s, 0ms, false, 0);
  ASSERT_FALSE(o);
  const std::string& e = o.error().text();
  EXPECT_THAT(e, StartsWith("browser: 等了 1s 仍未出现带 frame() 的 window.film; 页面问题: "));
  // Each problem is looked for by itself, since the order in which the request, the console
  // message and the error arrive is not fixed.
  EXPECT_THAT(e, HasSubstr("request: 404 " + server_->Url("/missing.png")));
  EXPECT_THAT(e, HasSubstr("console: bad 42"));
  EXPECT_THAT(e, HasSubstr("error: Error: boom"));
  // The page server has no favicon and would answer 404 for it, but a request that the browser
  // makes by itself must not be listed as a problem of the page.
  EXPECT_THAT(e, Not(HasSubstr("favicon")));
}

TEST_F(BrowserTest, SeekAfterThePageReplacedItselfFails) {
  auto o = browser_->Open(server_->Url("/sized.html"));
  ASSERT_TRUE(o) << o.error().text();
  FilmPage& p = *o->page;
  ASSERT_TRUE(p.Seek(0));
  ASSERT_TRUE(p.Eval("() => { setTimeout(() => { location.href = '/plain.html'; }, 0); }"));
  // The page moves away from a timer, so the Eval that set it can return first. An Eval made
  // during the change may fail, which counts as not there yet. The loop makes at most 100 tries
  // with 20 ms between them, about 2 s of sleeping.
  for (int i = 0; i < 100; i++) {
    auto where = p.Eval("() => location.pathname");
    if (where && where->Str() == "/plain.html") break;
    std::this_thread::sleep_for(20ms);
  }
  // /plain.html has no window.film, so the seek has no frame to call and its error says so. The
  // 60s in the text is the limit that Seek uses when none is given.
  auto s = p.Seek(1.5);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(),
            "browser: seek(1.5) 失败(上限 60s): window.film.frame is gone (the page reloaded or "
            "replaced it)");
}

TEST_F(BrowserTest, EvalStyleAndTheirErrors) {
  auto o = browser_->Open(server_->Url("/sized.html"));
  ASSERT_TRUE(o) << o.error().text();
  FilmPage& p = *o->page;
  // The arguments reach the function as JSON values, and the promise of an async function is
  // awaited: 2 + 40 gives 42.
  auto sum = p.Eval("async (a, b) => a.n + b[0]", {[] {
                                                     auto v = jsval::Value::NewObject();
                                                     v.Set("n", jsval::Value::NewNumber(2));
                                                     return v;
                                                   }(),
                                                   jsval::Value::NewArray({jsval::Value::NewNumber(40)})});
  ASSERT_TRUE(sum) << sum.error().text();
  EXPECT_EQ(sum->Num(), 42);
  auto thrown = p.Eval("() => { throw new TypeError('no way'); }");
  ASSERT_FALSE(thrown);
  // The error is the JavaScript error's name and message alone, without the "browser: " prefix
  // that the other operations put before theirs.
  EXPECT_EQ(thrown.error().text(), "TypeError: no way");
  ASSERT_TRUE(p.AddStyle("body { color: rgb(1, 2, 3) !important; }"));
  auto color = p.Eval("() => getComputedStyle(document.body).color");
  ASSERT_TRUE(color);
  EXPECT_EQ(color->Str(), "rgb(1, 2, 3)");
}

TEST_F(BrowserTest, PrintPDFGivesOnePageOfThePaperAsked) {
  auto pdf = browser_->PrintPDF(
      "<!doctype html><body style='margin:0'><div style='width:1920px;height:1080px;background:#08f'>"
      "slide</div></body>",
      1920, 1080);
  ASSERT_TRUE(pdf) << pdf.error().text();
  ASSERT_THAT(*pdf, StartsWith("%PDF-"));
  // pdfinfo reads from a path, so the PDF goes through a file; the process id in its name keeps
  // test programs running at once apart.
  fs::path file = fs::temp_directory_path() / ("browser-test-" + std::to_string(::getpid()) + ".pdf");
  ASSERT_TRUE(WriteFileAtomic(file, *pdf));
  auto info = fw::Run(ProcessOptions{.argv = {"pdfinfo", file.string()}}, "", 30s);
  // Removed before the result is checked, because a failed assertion leaves the test at once and
  // would leave the file behind.
  fs::remove(file);
  ASSERT_TRUE(info) << info.error().text();
  EXPECT_THAT(info->out, ContainsRegex("Pages: +1\n"));
  // Paper is measured at 96 pixels and 72 points to the inch: 1920 / 96 = 20 in = 1440 pts, and
  // 1080 / 96 = 11.25 in = 810 pts.
  EXPECT_THAT(info->out, ContainsRegex("Page size: +1440 x 810 pts"));
}

TEST_F(BrowserTest, ShootClearAndShoot) {
  auto clear = browser_->ShootClear(
      "<!doctype html><body style='margin:0'><div style='width:10px;height:10px;background:red'>"
      "</div></body>",
      100, 50);
  ASSERT_TRUE(clear) << clear.error().text();
  Picture px = FromPNG(*clear);
  ASSERT_EQ(px.w, 100);
  ASSERT_EQ(px.h, 50);
  EXPECT_EQ(px.rgbaAt(5, 5), (std::array<int, 4>{255, 0, 0, 255}));
  EXPECT_EQ(px.rgbaAt(60, 30)[3], 0);
  // The last pixel of a 100 x 50 picture, counting from 0: the clear background reaches the very
  // corner.
  EXPECT_EQ(px.rgbaAt(99, 49)[3], 0);

  // The whole document, taller than the viewport.
  auto sheet = browser_->Shoot(
      "<!doctype html><body style='margin:0;background:#fff'><div style='width:200px;height:500px;"
      "background:linear-gradient(#000,#f00)'></div></body>",
      200, 100);
  ASSERT_TRUE(sheet) << sheet.error().text();
  Picture whole = FromPNG(*sheet);
  EXPECT_EQ(whole.w, 200);
  // The picture is 500 high although the viewport asked for was 100, so the part below the
  // viewport is included.
  EXPECT_EQ(whole.h, 500);
  // Row 490 of 500 lies near the red end of the gradient, at about 490 / 500 * 255 = 250. A bottom
  // part left unpainted would not have that red over white's or black's place in a smooth run.
  EXPECT_GT(whole.rgbaAt(100, 490)[0], 200);
}

TEST_F(BrowserTest, BlockDiff) {
  // Gives a picture of one flat colour. A failed shot is recorded as a test failure and returned
  // as an empty string, so the test goes on.
  auto shot = [&](std::string_view color, int w, int h) {
    auto r = browser_->ShootClear(
        "<!doctype html><body style='margin:0;background:" + std::string(color) + "'></body>", w, h);
    EXPECT_TRUE(r) << r.error().text();
    return r.value_or("");
  };
  std::string red = shot("rgb(200,0,0)", 64, 48);
  std::string red2 = shot("rgb(210,0,0)", 64, 48);
  std::string small = shot("rgb(200,0,0)", 32, 48);
  struct Case {
    std::string_view name;
    const std::string &a, &b;
    int want;
  };
  // The near pair differs by 10 in red and not at all in green and blue. The result is 10, so the
  // gap is not averaged over the three channels, which would give about 3. Pictures of unequal
  // size count as wholly different, 255.
  for (const auto& c :
       std::vector<Case>{{"same", red, red, 0}, {"near", red, red2, 10}, {"sizes differ", red, small, 255}}) {
    SCOPED_TRACE(c.name);
    auto d = browser_->BlockDiff(c.a, c.b);
    ASSERT_TRUE(d) << d.error().text();
    EXPECT_EQ(*d, c.want);
  }
  auto bad = browser_->BlockDiff("not a picture", red);
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().text(), StartsWith("browser: 页面内 blockDiff 失败: "));
}

TEST_F(BrowserTest, ProbeAndBlankPage) {
  // Only the product is checked: the renderer is empty on a machine without WebGL.
  auto p = browser_->Probe();
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_THAT(p->product, HasSubstr("Chrome/"));
  auto blank = browser_->OpenBlank();
  ASSERT_TRUE(blank) << blank.error().text();
  auto can = (*blank)->Eval("() => document.createElement('video').canPlayType('video/webm; codecs=vp9')");
  // It is enough that the call works on a page without a film. The answer itself is not compared,
  // since it depends on the codecs the browser was built with.
  ASSERT_TRUE(can) << can.error().text();
  EXPECT_EQ((*blank)->meta().Width, 0);
  EXPECT_TRUE((*blank)->Close());
}

// A page served by the film page server runs the host flag, so its own clock follows the seeks.
TEST_F(BrowserTest, FilmServerPageOnTheFilmsClock) {
  auto srv = filmserve::Serve(fw::testpaths::TestData());
  ASSERT_TRUE(srv) << srv.error().text();
  auto o = browser_->Open((*srv)->Origin() + "/clock.html");
  ASSERT_TRUE(o) << o.error().text();
  FilmPage& p = *o->page;
  EXPECT_EQ(o->meta.Width, 320);
  // The order goes forward, back and forward again, and ends on exactly 1 s, which already belongs
  // to the blue part.
  for (auto [t, blue] : std::vector<std::pair<double, int>>{{1.5, 255}, {0.25, 0}, {1, 255}}) {
    SCOPED_TRACE(t);
    ASSERT_TRUE(p.Seek(t));
    auto shot = p.Capture();
    ASSERT_TRUE(shot) << shot.error().text();
    EXPECT_EQ(FromPNG(*shot).rgbaAt(160, 90)[2], blue);
  }
  // The match is exact: the one missing picture is listed once, and nothing else is.
  EXPECT_THAT(p.Problems(), ::testing::ElementsAre("request: 404 " + (*srv)->Origin() + "/missing.png"));
  EXPECT_TRUE(p.Close());
  EXPECT_TRUE((*srv)->Close());
}

// Windows can run out of socket buffers for a moment with many browsers or servers at once: such a
// load is tried again, up to three tries, and no other failure is.
TEST(Load, TriedAgainOnlyWhileTheSystemHasNoBufferSpace) {
  const std::string full = "net::ERR_NO_BUFFER_SPACE";
  struct Case {
    std::vector<std::string> tries;  // each try's failure, "" for a load that succeeds
    std::vector<std::chrono::milliseconds> waits;
    int made;
    std::string error;  // "" for success
  };
  // A lack of buffer space is waited out for 500 ms and then 1000 ms. The second row holds a
  // fourth try that would succeed, to show that it is never made and that the last failure is
  // returned. In the third row a different failure follows a retry and ends the load at once with
  // its own text.
  for (const Case& c : std::vector<Case>{
           {{full, full, ""}, {500ms, 1000ms}, 3, ""},
           {{full, full, full, ""}, {500ms, 1000ms}, 3, full},
           {{full, "net::ERR_CONNECTION_REFUSED", ""}, {500ms}, 2, "net::ERR_CONNECTION_REFUSED"},
           {{"the page's load event did not come", ""}, {}, 1, "the page's load event did not come"},
           {{""}, {}, 1, ""},
       }) {
    int made = 0;
    std::vector<std::chrono::milliseconds> waits;
    // The second function only records the waits asked for, so the test checks the delays without
    // sleeping through them.
    Status s = loadTrying(
        [&]() -> Status {
          const std::string& e = c.tries[made++];
          if (e.empty()) return {};
          return Fail(e);
        },
        [&](std::chrono::milliseconds d) { waits.push_back(d); });
    EXPECT_EQ(made, c.made) << c.tries[0];
    EXPECT_EQ(waits, c.waits) << c.tries[0];
    EXPECT_EQ(s ? "" : s.error().text(), c.error) << c.tries[0];
  }
}

TEST(Launch, ChromiumNamedByTheEnvironment) {
  fs::path dir = fs::temp_directory_path();
  fs::path missing = dir / "no-such-chromium-here";
  struct Case {
    std::string value, want;
  };
  // A folder counts as a missing Chromium, just like a path that does not exist. /etc/passwd is a
  // plain file, so looking below it fails with "Not a directory" and not with "no such file", and
  // that gets the separate message for an unreadable path.
  for (const auto& c : std::vector<Case>{
           {dir.string(), "browser: FRINDLEWICK_CHROMIUM 指向的 Chromium 不存在: " + dir.string()},
           {missing.string(), "browser: FRINDLEWICK_CHROMIUM 指向的 Chromium 不存在: " + missing.string()},
           {"/etc/passwd/chrome",
            "browser: 读不到 FRINDLEWICK_CHROMIUM 指向的 Chromium: /etc/passwd/chrome: stat "
            "/etc/passwd/chrome: Not a directory"},
           // A program that is no browser starts but never answers on the pipe.
           {"/bin/true", "browser: 连接 Chromium 失败: "},
       }) {
    SCOPED_TRACE(c.value);
    // The path is set in ToolPaths directly; the errors name the environment variable all the
    // same.
    auto b = Launch(ToolPaths{.Chromium = c.value});
    ASSERT_FALSE(b);
    EXPECT_THAT(b.error().text(), StartsWith(c.want));
  }
  // A managed copy under the cache folder is named by its revision.
  EXPECT_EQ(ManagedChromiumDir(ToolPaths{.CacheFolder = "/c"}).string(), "/c/frindlewick/chromium/1321438");
}

// Run as a child by the test below: launches a browser, says where it is, and waits to be killed.
TEST(Guard, ChildHoldsABrowser) {
  if (!std::getenv("FW_BROWSER_CHILD")) GTEST_SKIP() << "only run as the child of EndsWithTheEngine";
  auto b = Launch(ToolsFromEnvironment());
  ASSERT_TRUE(b) << b.error().text();
  // With a page open, the browser has helper processes that the parent test can watch for as well.
  auto p = (*b)->OpenBlank();
  ASSERT_TRUE(p);
  // The parent looks for exactly this form: the word, a space, the folder and a line end. A plain
  // write skips the output buffer, whose contents would be lost when the process is killed.
  std::string line = "browser " + (*b)->UserDataDir().string() + "\n";
  (void)!::write(1, line.data(), line.size());
  // The parent kills this process long before the time is up; the bound ends it even if the parent
  // fails first.
  std::this_thread::sleep_for(60s);
}

// Every process whose command line names the folder.
std::vector<pid_t> processesNaming(const std::string& needle) {
  std::vector<pid_t> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    // Entries of /proc that are not processes, such as "self", turn into 0 here and are passed
    // over.
    pid_t pid = std::atoi(e.path().filename().c_str());
    if (pid <= 0) continue;
    // Read with plain calls: a process that ends meanwhile fails the read with ESRCH, which the
    // stream library would throw; such a process names nothing any more.
    int fd = ::open((e.path() / "cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    // The process may have ended since the folder was listed, or its command line may be closed to
    // this user.
    if (fd < 0) continue;
    std::string cmd;
    char buf[4096];
    // The arguments in cmdline are separated by NUL bytes. Appending with a length keeps all of
    // them, where a C string would stop after the program's name.
    for (ssize_t k; (k = ::read(fd, buf, sizeof buf)) > 0;) cmd.append(buf, static_cast<std::size_t>(k));
    ::close(fd);
    if (cmd.find(needle) != std::string::npos) out.push_back(pid);
  }
  return out;
}

TEST(Guard, CloseEndsEveryProcessAndRemovesTheFolder) {
  if (std::getenv("FW_BROWSER_CHILD")) GTEST_SKIP();
  auto b = Launch(ToolsFromEnvironment());
  ASSERT_TRUE(b) << b.error().text();
  std::string userData = (*b)->UserDataDir().string();
  auto p = (*b)->OpenBlank();
  ASSERT_TRUE(p);
  // Without this check, the empty list after Close would prove nothing.
  ASSERT_FALSE(processesNaming(userData).empty());
  EXPECT_TRUE((*b)->Close());
  // Checked once, without polling: Close must not return before the browser's processes are gone.
  EXPECT_TRUE(processesNaming(userData).empty());
  EXPECT_FALSE(fs::exists(userData));
  // A page outliving its browser fails cleanly.
  EXPECT_FALSE((*p)->Seek(1));
}

TEST(Guard, KillingTheEngineEndsTheBrowser) {
  if (std::getenv("FW_BROWSER_CHILD")) GTEST_SKIP();
  char self[4096];
  // readlink adds no terminating zero, so one byte of the buffer is kept free for it.
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  auto child = Process::Start(ProcessOptions{
      .argv = {self, "--gtest_filter=Guard.ChildHoldsABrowser"},
      .env = {{"FW_BROWSER_CHILD", "1"}},
      .out = Stdio::Pipe,
      .err = Stdio::Null,
  });
  ASSERT_TRUE(child) << child.error().text();
  std::string out;
  char buf[512];
  std::size_t at;
  // The pipe also carries the test framework's own output and may deliver the line in pieces, so
  // the loop reads on until "browser " and a line end after it are both there. If the child ends
  // early, at stays npos and the assertion below shows what it said.
  while ((at = out.find("browser ")) == std::string::npos || out.find('\n', at) == std::string::npos) {
    ssize_t k = ::read(child->stdoutFd(), buf, sizeof buf);
    if (k <= 0) break;
    out.append(buf, k);
  }
  ASSERT_NE(at, std::string::npos) << "child said: " << out;
  // Skips the 8 characters of "browser " and stops before the line end: for "browser /tmp/x" with
  // its line end at 14, the length is 14 - 0 - 8 = 6, which is "/tmp/x".
  std::string userData = out.substr(at + 8, out.find('\n', at) - at - 8);
  ASSERT_FALSE(processesNaming(userData).empty());
  ::kill(child->pid(), SIGKILL);  // the engine alone, not its group
  // Collects the killed child before the wait for the browser's processes begins.
  child->Wait();
  // The browser dies with the engine at once; its helpers notice their parent is gone by themselves,
  // which on a busy machine can take a good while.
  std::vector<pid_t> left;
  for (auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;) {
    left = processesNaming(userData);
    if (left.empty()) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(left.empty()) << left.size() << " Chromium processes outlived the engine";
  // The dead engine's user-data folder goes with the next launch (of this or another engine).
  auto next = Launch(ToolsFromEnvironment());
  ASSERT_TRUE(next) << next.error().text();
  EXPECT_FALSE(fs::exists(userData));
  EXPECT_TRUE((*next)->Close());
}

// Run as a child by the tests below, with a search path that holds unzip and no browser: says where
// ChromiumPath found one, or why it found none.
TEST(Managed, ChildFindsChromium) {
  if (!std::getenv("FW_MANAGED_CHILD")) GTEST_SKIP() << "only run as the child of the managed Chromium tests";
  // No Chromium is named and none is on the search path, so ChromiumPath has to come down to the
  // managed copy in the cache folder given by the parent.
  auto p = ChromiumPath(ToolPaths{.CacheFolder = std::getenv("FW_MANAGED_CACHE"),
                                  .ChromiumArchive = std::getenv("FW_MANAGED_ARCHIVE")});
  // Both outcomes pass here; the parent test judges the line.
  std::string line = p ? "path " + p->string() + "\n" : "error " + p.error().text() + "\n";
  (void)!::write(1, line.data(), line.size());
}

// A machine with no browser at all: the child test above run with a search path of unzip alone.
struct NoBrowserMachine {
  fs::path dir = fs::temp_directory_path() / ("fw-managed-" + std::to_string(::getpid()));
  fs::path bin = dir / "bin";
  fs::path cache = dir / "cache";
  // Must agree with the folder in which ManagedChromiumDir puts the copies.
  fs::path copies = cache / "frindlewick" / "chromium";
  PageServer archives;

  explicit NoBrowserMachine(std::map<std::string, std::string> served) : archives(std::move(served)) {
    // Process ids come round again, so a folder of the same name may remain from an earlier run
    // that was cut short.
    fs::remove_all(dir);
    fs::create_directories(bin);
    auto unzip = LookPath("unzip");
    EXPECT_TRUE(unzip) << "unzip is one of the setup's packages";
    // The search path of the child holds this one link and nothing else: unzip is found, and a
    // Chromium installed on the test machine is not.
    if (unzip) fs::create_symlink(*unzip, bin / "unzip");
  }
  ~NoBrowserMachine() { fs::remove_all(dir); }
  ProcessOptions child(const std::string& archive) const {
    char self[4096];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    self[n > 0 ? n : 0] = 0;
    return {.argv = {self, "--gtest_filter=Managed.ChildFindsChromium"},
            .env = {{"FW_MANAGED_CHILD", "1"},
                    {"FW_MANAGED_CACHE", cache.string()},
                    {"FW_MANAGED_ARCHIVE", archives.Url(archive)},
                    {"PATH", bin.string()}}};
  }
  // What the child said on its standard output: "path ..." or "error ...".
  RunResult find(const std::string& archive) const {
    auto r = Run(child(archive), "", 120s);
    EXPECT_TRUE(r) << r.error().text();
    // A child that could not be run gives an empty result, which fails the caller's comparisons as
    // well.
    return r ? *r : RunResult{};
  }
  // The names in the copies' folder.
  std::vector<std::string> left() const {
    std::vector<std::string> out;
    std::error_code ec;
    // With the error code, a folder that does not exist yet gives an empty list instead of an
    // exception. The names are then sorted, because a folder is listed in no particular order.
    for (const auto& e : fs::directory_iterator(copies, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

// The bytes of a zip archive of the members, as the snapshot archive holds them.
std::string zipOf(const std::vector<zip::ZipEntry>& entries) {
  fs::path file = fs::temp_directory_path() / ("fw-managed-" + std::to_string(::getpid()) + ".zip");
  Status st = zip::ZipFiles(Context(), file, entries);
  EXPECT_TRUE(st) << st.error().text();
  std::string bytes = ReadFile(file).value_or("");
  fs::remove(file);
  return bytes;
}

std::string lineOf(const std::string& out) {
  // Takes the reply out of the test framework's output around it. With neither word present the
  // whole output is returned, so a failed comparison shows what the child really said.
  std::size_t at = out.find("path ") == std::string::npos ? out.find("error ") : out.find("path ");
  return at == std::string::npos ? out : out.substr(at, out.find('\n', at) - at);
}

TEST(Managed, AMachineWithoutABrowserFetchesThePinnedOneOnceWholeAndKeepsIt) {
  if (std::getenv("FW_MANAGED_CHILD")) GTEST_SKIP();
  std::string browser =
      zipOf({{.Name = "chrome-linux/chrome", .Data = "#!/bin/sh\necho 'Chromium 1321438'\n", .Mode = 0755},
             {.Name = "chrome-linux/resources.pak", .Data = std::string(3 << 20, 'r')}});
  // The same member name but no mode given, so what is unpacked is not executable.
  std::string noExecutable = zipOf({{.Name = "chrome-linux/chrome", .Data = "#!/bin/sh\n"}});
  NoBrowserMachine m(
      {{"/chrome-linux.zip", browser}, {"/broken.zip", "PK not a zip"}, {"/plain.zip", noExecutable}});
  const std::string failed = "error browser: 获取受管 Chromium(revision 1321438)失败,可能是网络/磁盘不可用: ";
  // Whatever fails, the Part's message and nothing half made is left behind.
  struct Case {
    std::string archive, why;
  } cases[] = {
      {"/missing.zip", m.archives.Url("/missing.zip") + " answered 404"},
      {"/broken.zip", "unzip "},
      {"/plain.zip", m.archives.Url("/plain.zip") + " holds no executable chrome-linux/chrome"},
  };
  // All failures run on the same machine as the fetch that succeeds afterwards, so a failed try
  // must not stand in the way of a later one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    RunResult r = m.find(c.archive);
    EXPECT_THAT(lineOf(r.out), StartsWith(failed + c.why));
    // Only the lock file stays; the folder that the archive was unpacked into is gone.
    EXPECT_EQ(m.left(), std::vector<std::string>{"1321438.lock"});
  }

  RunResult fetched = m.find("/chrome-linux.zip");
  fs::path exe = m.copies / "1321438" / "chrome-linux" / "chrome";
  EXPECT_EQ(lineOf(fetched.out), "path " + exe.string());
  EXPECT_EQ(::access(exe.c_str(), X_OK), 0);
  // The finished copy can be read and entered by other users, not just by its owner.
  EXPECT_EQ(fs::status(m.copies / "1321438").permissions(), fs::perms(0755));
  // The large member, 3 << 20 = 3145728 bytes, comes through the download and the unpacking at
  // full length.
  EXPECT_EQ(ReadFile(m.copies / "1321438" / "chrome-linux" / "resources.pak")->size(), 3u << 20);
  EXPECT_FALSE(fs::exists(m.copies / "1321438" / "chrome-linux.zip"));
  EXPECT_EQ(m.left(), (std::vector<std::string>{"1321438", "1321438.lock"}));
  // The download says how far it is on standard error.
  EXPECT_THAT(fetched.err,
              HasSubstr("下载受管 Chromium(revision 1321438):" + m.archives.Url("/chrome-linux.zip")));
  EXPECT_THAT(fetched.err, HasSubstr("(100%)"));
  EXPECT_EQ(m.archives.Asked("/chrome-linux.zip"), 1);

  // Kept: the next program finds it without asking again.
  EXPECT_EQ(lineOf(m.find("/chrome-linux.zip").out), "path " + exe.string());
  // Still 1 after the second run, so that run used the copy on disk.
  EXPECT_EQ(m.archives.Asked("/chrome-linux.zip"), 1);
}

TEST(Managed, OneProcessFetchesAtATimeAndTheOthersTakeItsCopy) {
  if (std::getenv("FW_MANAGED_CHILD")) GTEST_SKIP();
  // The server holds no archive, so the child can succeed only by taking the copy that this test
  // puts in place.
  NoBrowserMachine m({});
  fs::create_directories(m.copies);
  // This test holds the lock as a fetching program would.
  int fd = ::open((m.copies / "1321438.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  // The lock belongs to the open file and goes when the last descriptor for it is closed.
  // O_CLOEXEC above keeps the child from inheriting one, which would hold the lock even after this
  // test lets go.
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  ProcessOptions o = m.child("/chrome-linux.zip");
  o.err = Stdio::Pipe;
  auto child = Process::Start(o);
  ASSERT_TRUE(child) << child.error().text();
  std::string err;
  char buf[512];
  // Waits until the child says that it is waiting for the lock. If the copy appeared earlier, the
  // child could find it straight away and the wait would go untested.
  while (err.find("等它下完") == std::string::npos) {
    ssize_t k = ::read(child->stderrFd(), buf, sizeof buf);
    if (k <= 0) break;
    err.append(buf, static_cast<std::size_t>(k));
  }
  ASSERT_THAT(err, HasSubstr("受管 Chromium(revision 1321438)正在别处下载,等它下完"));
  // The other program's copy is put in place, and its lock let go.
  fs::path exe = m.copies / "1321438" / "chrome-linux" / "chrome";
  fs::create_directories(exe.parent_path());
  // The copy has to be complete and executable before the lock is let go, since the child may look
  // for it as soon as it holds the lock.
  ASSERT_TRUE(WriteFileAtomic(exe, "#!/bin/sh\n", 0755));
  ::close(fd);
  std::string out;
  // Reads to the end of the output before waiting, so the child cannot block on a full pipe.
  for (ssize_t k; (k = ::read(child->stdoutFd(), buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<std::size_t>(k));
  EXPECT_EQ(child->Wait(), 0);
  EXPECT_EQ(lineOf(out), "path " + exe.string());
  EXPECT_EQ(m.archives.Asked("/chrome-linux.zip"), 0);
}

}  // namespace
}  // namespace fw::browser
