#include "engine/render.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "base/files.h"
#include "base/testpaths.h"
#include "browser/browser.h"
#include "engine/internal.h"
#include "engine/render_internal.h"
#include "engine/testutil_test.h"
#include "ffmpeg/format.h"
#include "filmserve/filmserve.h"

namespace fw::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FrameHashes;
using testing::MakeFilm;
using testing::Probe;
using testing::TempDir;

}  // namespace
// Children of this process still alive (browsers and ffmpeg runs the render left behind).
std::vector<std::string> children() {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
    auto text = ReadFile(task.path() / "children");
    if (!text) continue;
    std::string s = *text;
    std::size_t at = 0;
    while (at < s.size()) {
      auto sp = s.find(' ', at);
      std::string pid = s.substr(at, sp - at);
      at = sp == std::string::npos ? s.size() : sp + 1;
      if (!pid.empty()) out.push_back(pid);
    }
  }
  return out;
}
namespace {

std::vector<fs::path> partsFolders(const fs::path& film) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(film / ".film" / "cache" / "render", ec))
    if (e.path().filename().string().starts_with(".parts-")) out.push_back(e.path());
  return out;
}

class RenderFilm : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { film_ = new fs::path(MakeFilm(TempDir("film"))); }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(*film_, ec);
    delete film_;
  }
  static fs::path* film_;
};
fs::path* RenderFilm::film_ = nullptr;

TEST_F(RenderFilm, ThreeWorkersWriteTheWholeFilmWithSound) {
  RenderOpts o;
  o.Out = (*film_ / "out" / "movie.MP4").string();
  o.Workers = 3;
  std::int64_t last = 0, calls = 0;
  bool grew = true;
  o.Progress = [&](std::int64_t done, std::int64_t total) {
    grew = grew && done == last + 1 && total == 60;
    last = done;
    calls++;
  };
  auto r = RenderWith(film_->string(), o);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->Out, (*film_ / "out" / "movie.MP4").string());
  EXPECT_EQ(r->Encoder, "libx264");
  EXPECT_TRUE(grew);
  EXPECT_EQ(calls, 60);
  EXPECT_EQ(Probe(r->Out, "v:0", "codec_name"), "h264");
  EXPECT_EQ(Probe(r->Out, "v:0", "width"), "320");
  EXPECT_EQ(Probe(r->Out, "v:0", "height"), "180");
  EXPECT_EQ(Probe(r->Out, "v:0", "r_frame_rate"), "30/1");
  EXPECT_EQ(Probe(r->Out, "v:0", "nb_read_frames"), "60");
  EXPECT_EQ(Probe(r->Out, "a:0", "codec_name"), "aac");
  double audio = std::stod(Probe(r->Out, "a:0", "duration"));
  EXPECT_NEAR(audio, 2.0, 0.05);
  EXPECT_TRUE(partsFolders(*film_).empty());
  EXPECT_TRUE(children().empty());
}

TEST_F(RenderFilm, OneAndThreeWorkersDrawTheSameFrames) {
  // Lossless frames, so that the decoded pictures are the captured ones whatever the parts were.
  ffmpeg::Format lossless;
  lossless.Video = {"-c:v", "libx264", "-preset", "ultrafast", "-qp", "0"};
  struct Case {
    int workers;
    bool holdFirstPart;  // the first part waits at its third frame until the second is drawn
    int pages = 1;       // each browser's
  } cases[] = {{1, false}, {3, false}, {2, true}, {1, false, 2}, {2, false, 2}};
  std::vector<std::vector<std::string>> hashes;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.workers << " browsers, " << c.pages << " pages each");
    RenderOpts o;
    o.Out = (*film_ / "out" / ("same-" + std::to_string(c.workers) + ".mp4")).string();
    o.Workers = c.workers;
    o.PagesPerBrowser = c.pages;
    o.Silent = true;
    o.Format = lossless;
    std::mutex mu;  // guards steps and secondDrawn: the parts' tasks report at once
    std::condition_variable cv;
    std::vector<std::string> steps;
    bool secondDrawn = false;
    o.Step = [&](const std::string& s) {
      std::lock_guard<std::mutex> l(mu);
      steps.push_back(s);
      secondDrawn = secondDrawn || s == "part-1 drawn";
      cv.notify_all();
    };
    if (c.holdFirstPart) {
      o.BeforeFrame = [&](std::int64_t j) {
        std::unique_lock<std::mutex> l(mu);
        if (j == 2) cv.wait_for(l, 60s, [&] { return secondDrawn; });
      };
    }
    auto r = RenderWith(film_->string(), o);
    ASSERT_TRUE(r) << r.error().text();
    hashes.push_back(FrameHashes(r->Out));
    // The page done first draws the later half of what the held part had left.
    if (c.holdFirstPart) {
      EXPECT_NE(std::find(steps.begin(), steps.end(), "part-2 shared"), steps.end());
    }
    // Each page of a browser draws a part of its own beside the others.
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "browser launched"), c.workers);
    EXPECT_EQ(
        std::count_if(steps.begin(), steps.end(), [](const std::string& s) { return s.ends_with(" ready"); }),
        c.workers * c.pages);
  }
  ASSERT_EQ(hashes[0].size(), 60u);
  for (std::size_t i = 1; i < hashes.size(); i++) EXPECT_EQ(hashes[0], hashes[i]) << "case " << i;
  // The film moves: its frames are not all one picture.
  EXPECT_NE(hashes[0].front(), hashes[0][20]);
}

TEST_F(RenderFilm, SelectionsAndStretches) {
  RenderOpts o;
  o.Out = (*film_ / "out" / "sel.webm").string();
  o.Workers = 2;
  o.Ranges = {{0.2, 0.5}, {1.5, 1.7}};
  auto r = RenderWith(film_->string(), o);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->Encoder, "libvpx-vp9");
  ASSERT_EQ(r->Ranges.size(), 2u);
  EXPECT_NEAR(r->Ranges[1][0], 1.5, 1e-9);
  EXPECT_EQ(Probe(r->Out, "v:0", "nb_read_frames"), "15");
  EXPECT_EQ(Probe(r->Out, "a:0", "codec_name"), "opus");

  RenderOpts beyond;
  beyond.Out = (*film_ / "out" / "end.webm").string();
  beyond.Range = Stretch{1.8, 9};
  beyond.Silent = true;
  beyond.Workers = 1;  // six frames: more browsers would only start and close again
  auto e = RenderWith(film_->string(), beyond);
  ASSERT_TRUE(e) << e.error().text();
  EXPECT_EQ(Probe(e->Out, "v:0", "nb_read_frames"), "6");

  RenderOpts none;
  none.Out = (*film_ / "out" / "none.webm").string();
  none.Range = Stretch{1.01, 1.02};  // between frames 30 and 31: no frame shows it
  auto n = RenderWith(film_->string(), none);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().text(), "render: 1.01 到 1.02s 之间无可渲染的帧");
}

TEST_F(RenderFilm, CancellingLeavesNoPartsFolderAndNoBrowser) {
  auto [ctx, cancel] = Context::WithCancel(Context());
  RenderOpts o;
  o.Out = (*film_ / "out" / "cancel.mp4").string();
  o.Workers = 2;
  o.Ctx = ctx;
  o.Progress = [cancel = cancel](std::int64_t done, std::int64_t) {
    if (done == 5) cancel();
  };
  auto r = RenderWith(film_->string(), o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "render: cancelled");
  EXPECT_TRUE(r.error().Is(ErrCancelled));
  EXPECT_TRUE(partsFolders(*film_).empty());
  EXPECT_TRUE(children().empty());
  EXPECT_FALSE(fs::exists(o.Out));
}

TEST_F(RenderFilm, APanicInOnePartStopsTheRender) {
  RenderOpts o;
  o.BeforeFrame = [](std::int64_t frame) {
    if (frame == 40) throw std::runtime_error("boom at 40");
  };
  o.Out = (*film_ / "out" / "panic.mp4").string();
  o.Workers = 2;
  o.Silent = true;
  auto r = RenderWith(film_->string(), o);
  ASSERT_FALSE(r);
  // The producer's exception is its error, under the capture step's prefix.
  EXPECT_EQ(r.error().text(), "render: 截帧失败: render: panic: boom at 40");
  EXPECT_TRUE(partsFolders(*film_).empty());
  EXPECT_TRUE(children().empty());
}

TEST_F(RenderFilm, AJoinThatFailsLeavesTheEarlierOutputAsItWas) {
  fs::path out = *film_ / "out" / "kept.mp4";
  fs::create_directories(out.parent_path());
  ASSERT_TRUE(WriteFileAtomic(out, "an earlier render"));
  ffmpeg::Format broken;
  broken.Tag = {"-bsf:v", "no_such_bitstream_filter"};
  RenderOpts o;
  o.Out = out.string();
  o.Workers = 1;
  o.Silent = true;
  o.Range = Stretch{0, 0.2};
  o.Format = broken;
  auto r = RenderWith(film_->string(), o);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("render: 封装成片失败: ffmpeg 封装: ")) << r.error().text();
  EXPECT_EQ(*ReadFile(out), "an earlier render");
  for (const auto& e : fs::directory_iterator(out.parent_path()))
    EXPECT_FALSE(e.path().filename().string().starts_with(".kept.mp4")) << e.path();
}

// The mean colour of a rectangle of the first frame of `file`, decoded with the exact arithmetic
// of the scaler as the BT.709 limited range the file is tagged (or as the JPEG it is).
std::array<double, 3> meanColour(const fs::path& file, int x, int y, const std::string& in) {
  std::string rgb =
      testing::Run({"ffmpeg", "-v", "error", "-i", file.string(), "-frames:v", "1", "-vf",
                    in + "flags=accurate_rnd+full_chroma_int,format=rgb24,crop=16:16:" + std::to_string(x) +
                        ":" + std::to_string(y),
                    "-f", "rawvideo", "-"});
  std::array<double, 3> sum{};
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3)
    for (int c = 0; c < 3; c++) sum[c] += static_cast<unsigned char>(rgb[i + c]);
  double n = static_cast<double>(rgb.size() / 3);
  for (auto& v : sum) v /= n;
  return sum;
}

TEST(RenderColour, FlatColoursDecodeAsTheyWereCaptured) {
  fs::path dir = TempDir("colour");
  ASSERT_TRUE(WriteFileAtomic(dir / "index.html", R"(<!doctype html><html><head><style>
html, body { margin: 0; width: 100%; height: 100%; background: #112233; }
#o { position: absolute; left: 50%; top: 0; width: 50%; height: 100%; background: rgb(226, 135, 28); }
</style></head><body><div id="o"></div><script>
window.film = { duration: 0.2, width: 320, height: 180, ready: Promise.resolve(), frame(t) {} };
</script></body></html>)"));
  // The captured frame, as the browser hands it to the encoder.
  auto server = filmserve::Serve(dir);
  ASSERT_TRUE(server);
  auto b = browser::Launch(fw::ToolsFromEnvironment());
  ASSERT_TRUE(b) << b.error().text();
  auto opened = (*b)->Open((*server)->Origin() + "/index.html");
  ASSERT_TRUE(opened) << opened.error().text();
  ASSERT_TRUE(opened->page->Seek(0));
  auto jpeg = opened->page->CaptureJPEG(95);
  ASSERT_TRUE(jpeg);
  ASSERT_TRUE(WriteFileAtomic(dir / "captured.jpg", *jpeg));
  (void)opened->page->Close();
  (void)(*b)->Close();
  (void)(*server)->Close();

  RenderOpts o;
  o.Out = (dir / "flat.mp4").string();
  o.Workers = 1;
  o.Silent = true;
  auto r = RenderWith(dir.string(), o);
  ASSERT_TRUE(r) << r.error().text();
  for (int x : {40, 240}) {
    auto want = meanColour(dir / "captured.jpg", x, 80, "scale=");
    auto got = meanColour(dir / "flat.mp4", x, 80, "scale=in_color_matrix=bt709:in_range=tv:");
    for (int c = 0; c < 3; c++)
      EXPECT_NEAR(got[c], want[c], 1.0)
          << "x " << x << " channel " << c << ": " << got[c] << " for " << want[c];
  }
  fs::remove_all(dir);
}

// Renders a film of red and blue stills cut at `cuts` (frame numbers) at `fps` in its own folder, and
// checks that each cut shows the incoming clip on its own frame.
void checkCutsAt(double fps, const std::string& name, const std::vector<std::int64_t>& cuts,
                 std::int64_t frames) {
  SCOPED_TRACE(std::to_string(fps) + " fps");
  fs::path dir = TempDir(name);
  for (const char* c : {"red", "blue"})
    testing::FFmpeg({"-f", "lavfi", "-i", std::string("color=c=") + c + ":s=16x16", "-frames:v", "1",
                     (dir / (std::string(c) + ".png")).string()});
  auto ms = [&](std::int64_t n) { return std::llround(static_cast<double>(n) * 1000 / fps); };
  auto secs = [](std::int64_t m) {
    std::ostringstream o;
    o << static_cast<double>(m) / 1000;
    return o.str();
  };
  std::string clips;
  std::vector<std::int64_t> edges = {0};
  edges.insert(edges.end(), cuts.begin(), cuts.end());
  edges.push_back(frames);
  for (std::size_t i = 0; i + 1 < edges.size(); i++)
    clips += "  <img id=\"c" + std::to_string(i) + "\" src=\"" + (i % 2 ? "blue" : "red") + ".png#t=0," +
             secs(ms(edges[i + 1]) - ms(edges[i])) + "\" at=\"" + secs(ms(edges[i])) + "\">\n";
  ASSERT_TRUE(WriteFileAtomic(dir / "film.html", R"(<!doctype html>
<html><head><meta charset="utf-8"><meta name="viewport" content="width=32, height=18"></head>
<body>
<section>
)" + clips + R"(</section>
</body></html>
)"));
  auto r = RenderWith(dir.string(), testing::OneBrowserSilent(dir, fps));
  ASSERT_TRUE(r) << r.error().text();
  std::string rgb = testing::FrameColours(r->Out);
  ASSERT_EQ(rgb.size(), static_cast<std::size_t>(3 * frames));
  for (std::int64_t f = 0; f < frames; f++) {
    auto red = static_cast<unsigned char>(rgb[3 * f]), blue = static_cast<unsigned char>(rgb[3 * f + 2]);
    bool wantBlue = std::count_if(cuts.begin(), cuts.end(), [&](std::int64_t c) { return c <= f; }) % 2 == 1;
    EXPECT_EQ(blue > red, wantBlue) << "frame " << f << " (red " << int(red) << ", blue " << int(blue) << ")";
  }
  fs::remove_all(dir);
}

// Cuts placed as the editor places them, at the millisecond nearest a frame's time, show the
// incoming clip on that frame at every rate, also where the millisecond lies after the frame's exact
// time (a frame of 1.96667 s and a cut written at 1.967). Each rate's render waits mostly on its
// browser and ffmpeg, so the renders run side by side.
TEST(RenderCuts, EveryCutShowsTheIncomingClipOnItsOwnFrame) {
  const std::vector<std::int64_t> cuts = {7, 29, 59};
  const std::int64_t frames = 62;
  const std::vector<double> rates = {24000.0 / 1001, 24.0, 25.0, 30000.0 / 1001, 30.0, 60.0};
  std::vector<std::thread> renders;
  for (std::size_t k = 0; k < rates.size(); k++)
    renders.emplace_back([&, k] { checkCutsAt(rates[k], "cuts-" + std::to_string(k), cuts, frames); });
  for (auto& t : renders) t.join();
}

// A film renders to the same bytes every time: the encoded segments begin where the frame count
// puts them, not where a page that finished early took over frames of another, and the copies of
// its video are made afresh for each render.
TEST(RenderSameBytes, ColdRendersOfAFilmWithAVideoGiveOneFile) {
  fs::path dir = TempDir("same");
  fs::create_directories(dir / "assets");
  ASSERT_TRUE(WriteFileAtomic(dir / "a.html", testing::AnimatedPage("#203060", 1.5)));
  ASSERT_TRUE(WriteFileAtomic(dir / "b.html", testing::AnimatedPage("#602030", 1)));
  testing::FFmpeg({"-f", "lavfi", "-i", "testsrc2=s=160x90:r=30:d=2", "-f", "lavfi", "-i",
                   "sine=frequency=330:duration=2:sample_rate=48000", "-c:v", "libx264", "-pix_fmt",
                   "yuv420p", "-g", "60", "-c:a", "aac", "-shortest", (dir / "assets" / "v.mp4").string()});
  ASSERT_TRUE(WriteFileAtomic(dir / "film.html", R"(<!doctype html>
<html><head><meta charset="utf-8"><meta name="viewport" content="width=160, height=90"></head>
<body>
<section>
  <iframe id="a" src="a.html#t=0,1.5"></iframe>
  <iframe id="b" src="b.html#t=0,1" at="1.5"></iframe>
  <video id="v" src="assets/v.mp4#t=0,2" at="2.5"></video>
</section>
</body></html>
)"));
  std::vector<std::string> firstHashes;
  std::string firstBytes;
  for (int i = 0; i < 10; i++) {
    SCOPED_TRACE("render " + std::to_string(i));
    fs::remove_all(dir / ".film");
    RenderOpts o;
    o.Out = (dir / "out.mp4").string();
    o.Workers = 3;
    auto r = RenderWith(dir.string(), o);
    ASSERT_TRUE(r) << r.error().text();
    auto hashes = FrameHashes(r->Out);
    auto bytes = ReadFile(r->Out);
    ASSERT_TRUE(bytes);
    ASSERT_EQ(hashes.size(), 135u);
    if (i == 0) {
      firstHashes = hashes;
      firstBytes = *bytes;
      continue;
    }
    EXPECT_EQ(hashes, firstHashes);
    EXPECT_TRUE(*bytes == firstBytes) << "the file differs from the first render's";
  }
  fs::remove_all(dir);
}

// Chinese titles are drawn with their own glyphs: two different titles differ from each other and from
// a row of characters no font has, which every font draws as the same empty boxes. Without a CJK
// font all three rows would be the same boxes.
TEST(RenderText, AChineseTitleIsDrawnNotAsBoxes) {
  fs::path dir = TempDir("cjk");
  ASSERT_TRUE(WriteFileAtomic(dir / "index.html", R"(<!doctype html><html><head><meta charset="utf-8"><style>
html, body { margin: 0; background: #000; color: #fff; }
p { margin: 0; height: 40px; font: 28px/40px sans-serif; white-space: nowrap; }
</style></head><body><p>中文标题</p><p>影片开始</p><p>&#x378;&#x378;&#x378;&#x378;</p><script>
window.film = { duration: 0.1, width: 240, height: 120, ready: Promise.resolve(), frame(t) {} };
</script></body></html>)"));
  RenderOpts o;
  o.Out = (dir / "title.mp4").string();
  o.Workers = 1;
  o.Silent = true;
  auto r = RenderWith(dir.string(), o);
  ASSERT_TRUE(r) << r.error().text();
  std::string grey = testing::Run(
      {"ffmpeg", "-v", "error", "-i", o.Out, "-frames:v", "1", "-vf", "format=gray", "-f", "rawvideo", "-"});
  ASSERT_EQ(grey.size(), 240u * 120u);
  auto rowDiff = [&](int a, int b) {
    double sum = 0;
    for (std::size_t i = 0; i < 240u * 40u; ++i)
      sum += std::abs(static_cast<unsigned char>(grey[a * 9600 + i]) -
                      static_cast<unsigned char>(grey[b * 9600 + i]));
    return sum / 9600;
  };
  EXPECT_GT(rowDiff(0, 1), 5);
  EXPECT_GT(rowDiff(0, 2), 5);
  EXPECT_GT(rowDiff(1, 2), 5);
  fs::remove_all(dir);
}

TEST(RenderVideo, EveryFrameOfAVariableRateVideoIsTheOneAtItsTime) {
  // Seconds 3 on of the video: frames 90 to 99, then from frame 100 on each shown for two film frames.
  // Key frames far apart get a copy for speed on a 2 s render; B-frames with key frames close
  // together get one for its seeks even on a render too short for the speed check. Behind a page,
  // the clip comes on in a browser that woke its video while it was hidden, and parts begin inside it.
  struct Case {
    std::string name;
    std::vector<std::string> encoder;
    std::string to;
    int frames;
    int lead = 0;  // seconds of a page before the clip
    int workers = 1;
    int pages = 1;  // each browser's
  } cases[] = {
      {"sparse keys", {}, "5", 60},
      {"dense keys with B-frames", {"-g", "6", "-x264-params", "b-adapt=0:bframes=2"}, "4", 30},
      {"behind a page, three browsers", {}, "5", 60, 1, 3},
      {"behind a page, three pages of one browser", {}, "5", 60, 1, 1, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path dir = TempDir("vfr");
    fs::create_directories(dir / "assets");
    testing::VariableRateVideo(dir / "assets" / "v.mp4", c.encoder);
    ASSERT_EQ(testing::FrameNumbers(dir / "assets" / "v.mp4").front(), 0);
    std::string lead;
    if (c.lead > 0) {
      ASSERT_TRUE(WriteFileAtomic(dir / "p.html", testing::AnimatedPage("#203060", c.lead)));
      lead = "  <iframe id=\"p\" src=\"p.html#t=0," + std::to_string(c.lead) + "\"></iframe>\n";
    }
    ASSERT_TRUE(WriteFileAtomic(dir / "film.html", R"(<!doctype html>
<html>
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=160, height=90">
</head>
<body>
<section>
)" + lead + R"(  <video id="v" src="assets/v.mp4#t=3,)" +
                                                       c.to + R"(" at=")" + std::to_string(c.lead) +
                                                       R"("></video>
</section>
</body>
</html>
)"));
    RenderOpts o;
    o.Out = (dir / "out.mp4").string();
    o.Workers = c.workers;
    o.PagesPerBrowser = c.pages;
    o.Silent = true;
    auto r = RenderWith(dir.string(), o);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_FALSE(fs::is_empty(dir / ".film" / "cache" / "seek")) << "the render seeks in a copy";
    std::vector<int> want;
    for (int j = 0; j < c.frames; j++) want.push_back(90 + j < 100 ? 90 + j : 100 + (90 + j - 100) / 2);
    auto got = testing::FrameNumbers(r->Out);
    ASSERT_GE(got.size(), static_cast<std::size_t>(30 * c.lead));
    EXPECT_EQ(std::vector<int>(got.begin() + 30 * c.lead, got.end()), want);
    fs::remove_all(dir);
  }
}

// A video fading in from its first frame, on the road that seeks (reordered frames, which the fed
// road does not take), shows each frame's own picture: after a frame drawn wholly faded out, the
// browser could report the next frame presented while the picture still held the one before.
TEST(RenderVideo, AFadingInVideoShowsEachFramesOwnPicture) {
  fs::path dir = TempDir("fadein");
  fs::create_directories(dir / "assets");
  // Source frame n is red, green or blue by n mod 3; B-frames reorder them.
  testing::FFmpeg({"-f", "lavfi", "-i", "color=c=black:s=320x180:r=30:d=1", "-vf",
                   "geq=r='255*eq(mod(N,3),0)':g='255*eq(mod(N,3),1)':b='255*eq(mod(N,3),2)'", "-c:v",
                   "libx264", "-bf", "2", "-x264-params", "b-adapt=0", "-g", "30", "-pix_fmt", "yuv420p",
                   (dir / "assets" / "v.mp4").string()});
  testing::FFmpeg(
      {"-f", "lavfi", "-i", "color=c=gray:s=32x18", "-frames:v", "1", (dir / "assets" / "s.png").string()});
  // Six blocks in one film, each a still then the video fading in (a video element of its own), so
  // one render tries the fade six times: the fault showed in about one render in twenty, and a
  // browser's start costs more than the frames.
  constexpr int kBlocks = 6, kBlockFrames = 18;
  std::string clips;
  for (int k = 0; k < kBlocks; k++) {
    std::string at = std::to_string(k * 6 / 10) + "." + std::to_string(k * 6 % 10);
    std::string videoAt = std::to_string((k * 6 + 2) / 10) + "." + std::to_string((k * 6 + 2) % 10);
    clips += "  <img id=\"s" + std::to_string(k) + "\" src=\"assets/s.png#t=0,0.2\"" +
             (k ? " at=\"" + at + "\"" : "") + ">\n";
    clips += "  <video id=\"v" + std::to_string(k) + "\" src=\"assets/v.mp4#t=0,0.4\" at=\"" + videoAt +
             "\" overrides='[{\"fade\":[0.2,0]}]'></video>\n";
  }
  ASSERT_TRUE(WriteFileAtomic(dir / "film.html", R"(<!doctype html>
<html><head><meta charset="utf-8"><meta name="viewport" content="width=320, height=180"></head>
<body>
<section>
)" + clips + R"(</section>
</body></html>
)"));
  int wrong = 0;
  std::string seen;
  for (int i = 0; i < 4; i++) {
    auto r = RenderWith(dir.string(), testing::OneBrowserSilent(dir));
    ASSERT_TRUE(r) << r.error().text();
    std::string rgb = testing::FrameColours(r->Out);
    ASSERT_EQ(rgb.size(), 3u * kBlocks * kBlockFrames);
    // Each video's first frame (the block's frame 6) is wholly faded out; from its second on the
    // brightest channel is the frame's own colour.
    for (int k = 0; k < kBlocks; k++) {
      for (int b = 7; b < kBlockFrames; b++) {
        int f = k * kBlockFrames + b;
        const auto* px = reinterpret_cast<const unsigned char*>(rgb.data() + 3 * f);
        int brightest = static_cast<int>(std::max_element(px, px + 3) - px);
        if (brightest != (b - 6) % 3) {
          wrong++;
          seen += " render " + std::to_string(i) + " frame " + std::to_string(f) + ";";
        }
      }
    }
  }
  EXPECT_EQ(wrong, 0) << "frames showing another frame's picture:" << seen;
  fs::remove_all(dir);
}

// A sound whose file is gone fails the render as a missing picture does, with or without a trim
// in its address: a film rendered without it would pass for the whole film.
TEST(RenderSound, AMissingSoundFileFailsTheRenderAndNamesIt) {
  fs::path film = MakeFilm(TempDir("nosound"));
  fs::remove(film / "assets" / "tone.wav");
  std::string text = *ReadFile(film / "film.html");
  for (const char* src : {"assets/tone.wav#t=0,1.5", "assets/tone.wav"}) {
    std::string now = text;
    now.replace(now.find("assets/tone.wav#t=0,1.5"), std::string_view("assets/tone.wav#t=0,1.5").size(), src);
    ASSERT_TRUE(WriteFileAtomic(film / "film.html", now));
    RenderOpts o;
    o.Out = (film / "out.mp4").string();
    o.Workers = 1;
    o.Range = Stretch{0, 0.2};
    auto r = RenderWith(film.string(), o);
    ASSERT_FALSE(r) << src;
    EXPECT_NE(r.error().text().find("assets/tone.wav: there is no such file"), std::string::npos)
        << src << ": " << r.error().text();
    EXPECT_EQ(r.error().text().find("no length to trim against"), std::string::npos) << r.error().text();
    EXPECT_FALSE(fs::exists(film / "out.mp4")) << src;
  }
  fs::remove_all(film);
}

// Checks that fail before a browser starts: a browser that cannot start would give its own error.
TEST(RenderChecks, RefusedBeforeAnythingStarts) {
  fs::path film = MakeFilm(TempDir("checks"));
  const ToolPaths noBrowser{.Chromium = "/nonexistent/chromium"};
  struct Case {
    const char* name;
    RenderOpts opts;
    std::string want;
  };
  auto with = [&](auto f) {
    RenderOpts o;
    o.Tools = noBrowser;
    f(o);
    return o;
  };
  Case cases[] = {
      {"unsupported rate", with([](RenderOpts& o) { o.FPS = 24.5; }),
       "render: --fps=24.5 不受支持: fps 必须是整数或受支持的 NTSC 率(23.976 / 29.97 / 59.94)"},
      {"gif", with([](RenderOpts& o) { o.Out = "clip.gif"; }),
       "render: can't write .gif: use .mp4, .webm or .mov"},
      {"no extension", with([](RenderOpts& o) { o.Out = "clip"; }),
       "render: can't write : use .mp4, .webm or .mov"},
      {"alpha mp4", with([](RenderOpts& o) {
         o.Out = "clip.mp4";
         o.Alpha = true;
       }),
       "render: mp4 has no transparency: write .webm or .mov with --alpha"},
      {"loudness too loud", with([](RenderOpts& o) { o.Loudness = -4; }),
       "render: --loudness is a target from -70 to -5 LUFS, e.g. --loudness=-14 for online video"},
      {"loudness too quiet", with([](RenderOpts& o) { o.Loudness = -71; }),
       "render: --loudness is a target from -70 to -5 LUFS, e.g. --loudness=-14 for online video"},
      {"range and ranges", with([](RenderOpts& o) {
         o.Range = Stretch{0, 1};
         o.Ranges = {{0, 1}};
       }),
       "render: choose a range or ranges, not both"},
      {"outside the root", with([&](RenderOpts& o) { o.Root = (film / "shots").string(); }),
       "render: " + film.string() + " 不在服务的根 " + (film / "shots").string() + " 里"},
      {"the film itself", with([&](RenderOpts& o) { o.Out = (film / "film.html").string(); }),
       "render: can't write .html: use .mp4, .webm or .mov"},
      {"a video the film plays", with([&](RenderOpts& o) { o.Out = (film / "assets" / "v.mp4").string(); }),
       "render: can't write " + (film / "assets" / "v.mp4").string() + ": it is one of the film's own files"},
  };
  for (auto& c : cases) {
    auto r = RenderWith(film.string(), c.opts);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text(), c.want) << c.name;
  }
  auto empty = RenderWith((film / "assets").string(), RenderOpts{.Tools = noBrowser});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text(),
            "render: " + (film / "assets").string() + " 里没有 film.html 或 index.html");
  auto fps = RenderWith(film.string(), cases[0].opts);
  EXPECT_TRUE(fps.error().Is(ErrUnsupportedFPS));
  EXPECT_FALSE(fs::exists(film / ".film" / "cache" / "render"));
  // The rates that pass the check reach the browser.
  for (double ok : {0.0, 29.97, 60.0}) {
    RenderOpts o;
    o.Tools = noBrowser;
    o.FPS = ok;
    auto r = RenderWith(film.string(), o);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with("render: 启动浏览器失败: ")) << ok << ": " << r.error().text();
  }
  // A movie.mov beside film.html and a film.html of another name are fine; a link to the film is not.
  fs::create_symlink(film / "film.html", film / "alias.mov");
  RenderOpts link;
  link.Out = (film / "alias.mov").string();
  auto l = RenderWith(film.string(), link);
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error().text(), "render: can't write " + link.Out + ": it is one of the film's own files");
  // A hard link elsewhere names the same bytes as the film's video: writing there would destroy it.
  fs::path elsewhere = TempDir("checks-link");
  fs::create_hard_link(film / "assets" / "v.mp4", elsewhere / "x.mp4");
  RenderOpts hard;
  hard.Out = (elsewhere / "x.mp4").string();
  auto h = RenderWith(film.string(), hard);
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().text(), "render: can't write " + hard.Out + ": it is one of the film's own files");
  fs::remove_all(elsewhere);
  fs::remove_all(film);
}

TEST(RenderSteps, ContainerFormats) {
  auto mp4 = containerFormat(".mp4", std::nullopt);
  ASSERT_TRUE(mp4);
  EXPECT_EQ(*mp4, ffmpeg::FormatMP4());
  ffmpeg::Format given;
  given.Video = {"-c:v", "libx265"};
  auto mixed = containerFormat(".mp4", given);
  ASSERT_TRUE(mixed);
  EXPECT_EQ(mixed->Video, given.Video);
  EXPECT_EQ(mixed->Pix, ffmpeg::FormatMP4().Pix);
  EXPECT_EQ(mixed->Audio, ffmpeg::FormatMP4().Audio);
  EXPECT_EQ(encoderOf(*mixed), "libx265");
  EXPECT_EQ(encoderOf(ffmpeg::Format{}), "ffmpeg");
  EXPECT_EQ(encoderOf(ffmpeg::FormatMOV()), "prores_ks");
  EXPECT_FALSE(containerFormat(".avi", std::nullopt));
  EXPECT_TRUE(IsLoudness(-70));
  EXPECT_TRUE(IsLoudness(-5));
  EXPECT_FALSE(IsLoudness(NAN));
}

TEST(RenderSteps, PartsSplitTheFramesInOrderByTheirWeight) {
  auto heavyFirst3 = [](std::int64_t j) { return j < 3 ? 3.0 : 1.0; };
  struct Case {
    std::int64_t first, count;
    int pages;
    std::function<double(std::int64_t)> weight;
    std::vector<std::array<std::int64_t, 2>> want;
  } cases[] = {
      {0, 100, 3, nullptr, {{0, 33}, {33, 67}, {67, 100}}},
      {0, 2, 4, nullptr, {{0, 1}, {1, 2}}},
      {30, 10, 1, nullptr, {{30, 40}}},
      // Every page given gets a part when there are frames enough.
      {5, 9, 4, nullptr, {{5, 7}, {7, 10}, {10, 12}, {12, 14}}},
      // Heavy frames make shorter parts: weights 6, 4 and 5.
      {0, 9, 3, heavyFirst3, {{0, 2}, {2, 4}, {4, 9}}},
      // However heavy the first frames, each later part keeps a frame.
      {0, 3, 3, [](std::int64_t j) { return j == 0 ? 100.0 : 1.0; }, {{0, 1}, {1, 2}, {2, 3}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(partFrames(c.first, c.count, c.pages, c.weight), c.want) << c.count << "/" << c.pages;
}

// Parts joined as the render joins them (ffmpeg's concat reader, streams copied) follow one another
// frame for frame: every frame lasts as long as every other, also where a part's length is not a
// whole number of milliseconds.
TEST(RenderSteps, JoinedPartsKeepEveryFrameTheSameLength) {
  fs::path dir = TempDir("join");
  struct Case {
    rate::Rate rate;
    std::vector<std::int64_t> frames;
  } cases[] = {{{30, 1}, {7, 13, 40}}, {{30000, 1001}, {7, 13, 40}}, {{24, 1}, {5, 1, 11}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate.Num) + "/" + std::to_string(c.rate.Den));
    std::string rt = std::to_string(c.rate.Num) + "/" + std::to_string(c.rate.Den);
    std::vector<std::pair<std::string, std::int64_t>> parts;
    for (std::size_t k = 0; k < c.frames.size(); k++) {
      std::string name = "part-" + std::to_string(k) + ".mp4";
      testing::FFmpeg({"-f", "lavfi", "-i", "testsrc2=s=64x36:r=" + rt, "-frames:v",
                       std::to_string(c.frames[k]), "-r", rt, "-c:v", "libx264", "-pix_fmt", "yuv420p",
                       (dir / name).string()});
      parts.emplace_back(name, c.frames[k]);
    }
    ASSERT_TRUE(WriteFileAtomic(dir / "list.txt", joinList(parts, c.rate), 0644));
    testing::FFmpeg({"-f", "concat", "-safe", "0", "-i", (dir / "list.txt").string(), "-c", "copy",
                     (dir / "out.mp4").string()});
    std::istringstream pts(testing::Run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                         "packet=pts", "-of", "csv=p=0", (dir / "out.mp4").string()}));
    std::vector<long long> times;
    for (long long t; pts >> t;) times.push_back(t);
    std::sort(times.begin(), times.end());
    std::int64_t all = 0;
    for (auto n : c.frames) all += n;
    ASSERT_EQ(static_cast<std::int64_t>(times.size()), all);
    std::set<long long> lengths;
    for (std::size_t i = 1; i < times.size(); i++) lengths.insert(times[i] - times[i - 1]);
    EXPECT_EQ(lengths.size(), 1u);
    EXPECT_EQ(Probe(dir / "out.mp4", "v:0", "r_frame_rate"), rt);
  }
  fs::remove_all(dir);
}

TEST(RenderSteps, DeadRendersPartsFoldersAreSwept) {
  fs::path dir = TempDir("sweep");
  pid_t dead = 0;
  if (pid_t p = fork(); p == 0) {
    _exit(0);
  } else {
    int st;
    waitpid(p, &st, 0);
    dead = p;
  }
  fs::path gone = dir / (".parts-" + std::to_string(dead) + "-abc");
  fs::path mine = dir / (".parts-" + std::to_string(getpid()) + "-def");
  fs::path other = dir / "keep";
  for (const auto& p : {gone, mine, other}) fs::create_directories(p / "x");
  sweepDeadParts(dir);
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_TRUE(fs::exists(mine));
  EXPECT_TRUE(fs::exists(other));
  fs::remove_all(dir);
}

TEST(Workers, DefaultWorkers) {
  constexpr double GiB = 1024.0 * 1024 * 1024;
  struct Case {
    std::int64_t frames;
    MachineFacts m;
    int want;
  } cases[] = {
      {600, {8, 16 * GiB}, 4},  // 16 logical processors
      {600, {4, 16 * GiB}, 3},  // 8 processors
      {600, {2, 16 * GiB}, 1},  // 4 processors
      {119, {8, 16 * GiB}, 1},  // under two seconds of frames per worker
      {600, {8, 0}, 1},         // memory unknown
      {600, {8, 5 * GiB}, 2},   // 2 GiB reserve, 1.5 GiB each
      {600, {8, 3 * GiB}, 1},  {6000, {64, 64 * GiB}, 4},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DefaultWorkersFor(c.frames, c.m), c.want) << c.frames << " " << c.m.CPU;
  struct PagesCase {
    int browsers;
    std::int64_t frames;
    MachineFacts m;
    int want;
  } pages[] = {
      {3, 300, {8, 16 * GiB}, 6},  // two a browser
      {3, 300, {4, 16 * GiB}, 5},  // 8 processors: two thirds of them
      {1, 300, {1, 16 * GiB}, 1},  // 2 processors
      {2, 90, {8, 16 * GiB}, 3},   // a second of frames a page at least
      {4, 10, {8, 16 * GiB}, 4},   // never fewer than the browsers
      {3, 600, {8, 8 * GiB}, 5},   // 2 GiB reserve, 1.5 GiB a browser, 0.75 GiB a page more
      {4, 600, {8, 0}, 4},         // memory unknown
  };
  for (const auto& c : pages)
    EXPECT_EQ(PagesFor(c.browsers, c.frames, c.m), c.want) << c.browsers << " " << c.frames << " " << c.m.CPU;
  EXPECT_GE(DefaultWorkers(600), 1);
  EXPECT_LE(DefaultWorkers(600), 4);
  // A process held to two processors (taskset, a cpuset) counts those two, however many the machine has.
  cpu_set_t was, two;
  ASSERT_EQ(sched_getaffinity(0, sizeof(was), &was), 0);
  CPU_ZERO(&two);
  for (int c = 0, n = 0; c < CPU_SETSIZE && n < 2; c++) {
    if (!CPU_ISSET(c, &was)) continue;
    CPU_SET(c, &two);
    n++;
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof(two), &two), 0);
  MachineFacts held = Machine();
  ASSERT_EQ(sched_setaffinity(0, sizeof(was), &was), 0);
  EXPECT_EQ(held.CPU, 1);
  EXPECT_EQ(memAvailable("MemTotal:  100 kB\nMemAvailable:   2048 kB\n"), 2048.0 * 1024);
  EXPECT_EQ(memAvailable("MemTotal:  100 kB\n"), 0);
  EXPECT_EQ(Panicked("x").text(), "render: panic: x");
}

}  // namespace
}  // namespace fw::engine

namespace fw::engine {
namespace {

namespace fs = std::filesystem;

// A film of one page clip whose page paints `background` behind a moving box.
fs::path pageFilm(const std::string& name, const std::string& background) {
  fs::path dir = testing::TempDir(name);
  fs::create_directories(dir / "shots");
  std::string pageText = testing::AnimatedPage(background, 0.5);
  (void)WriteFileAtomic(dir / "shots" / "p.html", pageText);
  (void)WriteFileAtomic(dir / "film.html", R"(<!doctype html>
<html><head><meta charset="utf-8"><meta name="viewport" content="width=160, height=90"></head>
<body><section><iframe id="p" src="shots/p.html#t=0,0.5"></iframe></section></body></html>
)");
  return dir;
}

TEST(RenderClear, AnOpaqueTryFallsBackWhenAPixelShowsThrough) {
  struct Case {
    const char* background;
    bool usedClear;
    std::string encoder;
  } cases[] = {{"#345", false, "libx264"}, {"transparent", true, "prores_ks"}};
  for (const auto& c : cases) {
    fs::path film = pageFilm("clear", c.background);
    RenderOpts o;
    o.Out = (film / "clip.mov").string();
    o.Alpha = true;
    o.Workers = 2;
    ffmpeg::Format opaque;
    opaque.Video = {"-c:v", "libx264", "-preset", "ultrafast"};
    opaque.Pix = "format=yuv420p";
    o.Format = opaque;
    o.Clear = ffmpeg::Format{};
    auto r = RenderWith(film.string(), o);
    ASSERT_TRUE(r) << c.background << ": " << r.error().text();
    EXPECT_EQ(r->UsedClear, c.usedClear) << c.background;
    EXPECT_EQ(r->Encoder, c.encoder) << c.background;
    EXPECT_EQ(testing::Probe(r->Out, "v:0", "codec_name"), c.usedClear ? "prores" : "h264");
    EXPECT_EQ(testing::Probe(r->Out, "v:0", "nb_read_frames"), "15");
    fs::remove_all(film);
  }
}

TEST(RenderTools, WithoutFFmpegTheEncoderFailsAndNothingHangs) {
  fs::path film = pageFilm("noffmpeg", "#345");
  auto chromium = LookPath("chromium");
  ASSERT_TRUE(chromium);
  RenderOpts o;
  o.Tools = {
      .Ffmpeg = "/nonexistent/ffmpeg", .Ffprobe = "/nonexistent/ffprobe", .Chromium = chromium->string()};
  o.Workers = 2;
  auto r = RenderWith(film.string(), o);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("render: 编码失败: ")) << r.error().text();
  EXPECT_TRUE(children().empty());
  fs::remove_all(film);
}

}  // namespace
}  // namespace fw::engine

namespace fw::engine {
namespace {

TEST(RenderCommand, ExitCodesAndTheExampleFilm) {
  fs::path program = fs::path(fw::testpaths::BinaryDir()) / "frindlewick";
  fs::path out = testing::TempDir("command") / "hello.mp4";
  fs::path hello = fs::path(fw::testpaths::SourceDir()) / "examples" / "hello";
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out, err;
  } cases[] = {
      {{"render", "--fps", "24.5", hello.string()},
       2,
       "",
       "render 用法错误:render: --fps=24.5 不受支持: fps 必须是整数或受支持的 NTSC 率(23.976 / 29.97 / "
       "59.94)\n"},
      {{"render", "--out", "clip.gif", hello.string()},
       1,
       "",
       "render 失败:render: can't write .gif: use .mp4, .webm or .mov\n"},
      {{"render", "--out", (hello / "tone.m4a").string(), hello.string()},
       1,
       "",
       "render 失败:render: can't write .m4a: use .mp4, .webm or .mov\n"},
      {{"render", "--out", out.string(), hello.string()}, 0, out.string() + "\n", ""},
  };
  for (const auto& c : cases) {
    ProcessOptions o;
    o.argv = {program.string()};
    o.argv.insert(o.argv.end(), c.args.begin(), c.args.end());
    auto r = fw::Run(o);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->code, c.code) << c.args[2];
    EXPECT_EQ(r->out, c.out) << c.args[2];
    EXPECT_EQ(r->err, c.err) << c.args[2];
  }
  EXPECT_EQ(testing::Probe(out, "v:0", "nb_read_frames"), "90");
  EXPECT_EQ(testing::Probe(out, "a:0", "codec_name"), "aac");
  fs::remove_all(out.parent_path());
}

// A film long enough to be stopped while it draws.
fs::path longFilm(const std::string& name) {
  fs::path dir = testing::TempDir(name);
  (void)WriteFileAtomic(dir / "index.html", R"(<!doctype html><html><body style="margin:0;background:#234">
<script>window.film = { duration: 60, width: 320, height: 180, ready: Promise.resolve(), frame(t) {
  document.body.style.background = 'hsl(' + (t * 30 % 360) + ',50%,40%)'; } };</script></body></html>)");
  return dir;
}

// Whether the render has drawn: one of its parts files has bytes in it.
bool drawing(const fs::path& film) {
  std::error_code ec;
  for (const auto& parts : fs::directory_iterator(film / ".film" / "cache" / "render", ec))
    for (const auto& f : fs::directory_iterator(parts.path(), ec))
      if (f.path().filename().string().starts_with("part-") && fs::file_size(f.path(), ec) > 0) return true;
  return false;
}

TEST(RenderCommand, AnInterruptOrATerminationStopsTheRenderAndCleansUp) {
  fs::path program = fs::path(fw::testpaths::BinaryDir()) / "frindlewick";
  for (auto [sig, name] : {std::pair{SIGINT, "SIGINT"}, std::pair{SIGTERM, "SIGTERM"}}) {
    fs::path film = longFilm(std::string("stop-") + name);
    ProcessOptions o;
    o.argv = {program.string(), "render", "--out", (film / "out.mp4").string(), film.string()};
    o.out = Stdio::Null;
    auto p = Process::Start(o);
    ASSERT_TRUE(p) << p.error().text();
    auto stderrText = [&] {
      std::string err;
      char buf[4096];
      for (ssize_t n; (n = ::read(p->stderrFd(), buf, sizeof buf)) > 0;)
        err.append(buf, static_cast<std::size_t>(n));
      return err;
    };
    // Generous: on a loaded machine the browser's start and the film's first frame are slow.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (!drawing(film) && std::chrono::steady_clock::now() < deadline && !p->Exited())
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!drawing(film)) {
      bool exited = p->Exited();
      ::kill(p->pid(), SIGKILL);
      (void)p->WaitFor(std::chrono::seconds(60));
      FAIL() << name << ": the render " << (exited ? "ended" : "had not begun to draw within 5 minutes")
             << " before the signal; it said: " << stderrText();
    }
    ::kill(p->pid(), sig);
    auto code = p->WaitFor(std::chrono::minutes(3));
    ASSERT_TRUE(code) << name << ": the render did not end within 3 minutes of the signal";
    EXPECT_EQ(*code, 128 + sig) << name;
    std::string err = stderrText();
    EXPECT_EQ(err, std::string("render 已停止:收到 ") + name + ",未写出视频,临时文件已清理\n");
    EXPECT_TRUE(partsFolders(film).empty()) << name;
    EXPECT_FALSE(fs::exists(film / "out.mp4")) << name;
    std::string profile = "frindlewick-chromium-" + std::to_string(p->pid()) + "-";
    for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
      EXPECT_FALSE(e.path().filename().string().starts_with(profile)) << e.path();
    fs::remove_all(film);
  }
}

}  // namespace
}  // namespace fw::engine
