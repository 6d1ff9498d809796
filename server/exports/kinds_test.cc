#include "exports/kinds.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <set>
#include <thread>

#include "base/files.h"
#include "base/process.h"
#include "browser/shared_test.h"
#include "engine/testutil_test.h"
#include "exports/burn.h"
#include "exports/names.h"

namespace fw::exports {
namespace {

namespace fs = std::filesystem;
using engine::testing::MakeFilm;
namespace tool = engine::testing;
using jsval::Value;

TEST(ExportMoments, FromCutsAndSeconds) {
  auto moments = [](bool poster, std::vector<double> at, std::vector<Cut> cuts, double d) {
    std::vector<std::pair<double, std::string>> out;
    auto m = MomentsOf(poster, at, std::move(cuts), d);
    EXPECT_TRUE(m.has_value());
    if (m)
      for (const Moment& x : *m) out.emplace_back(x.T, x.Label);
    return out;
  };
  using M = std::vector<std::pair<double, std::string>>;
  // No visual clips: the middle, unlabelled.
  EXPECT_EQ(moments(false, {}, {}, 4), (M{{2, ""}}));
  // Cuts 0.3 s apart give one moment; 0.4 s after the last taken gives its own; sorted by start.
  EXPECT_EQ(moments(false, {}, {{"c", 1.0, 2.0}, {"a", 0, 1}, {"b", 0.3, 1}}, 4),
            (M{{0.5, "a"}, {1.5, "c"}}));
  // A cut at or after the end, or without length, gives none; an open end runs to the film's end.
  EXPECT_EQ(moments(false, {}, {{"late", 4, 5}, {"empty", 1, 1}, {"open", 2, 1e15}}, 4), (M{{3, "open"}}));
  // Seconds past the end are drawn 1 ms before it; repeats stay; the later of overlapping cuts names.
  EXPECT_EQ(moments(false, {9, 1, 1}, {{"a", 0, 2}, {"b", 0.5, 1.5}}, 4),
            (M{{3.999, ""}, {1, "b"}, {1, "b"}}));
  // A poster: its second (at most 1 ms before the end), else the middle; cuts never name it.
  EXPECT_EQ(moments(true, {7}, {}, 4), (M{{3.999, ""}}));
  EXPECT_EQ(moments(true, {}, {}, 4), (M{{2, ""}}));
  // A page without a duration draws the listed seconds as they are, and refuses to guess a middle.
  EXPECT_EQ(moments(false, {12}, {}, 0), (M{{12, ""}}));
  auto none = MomentsOf(false, {}, {}, 0);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().text(),
            "this page has no duration, so it has no middle or end: say which moments to export");
  // At most 120 moments from cuts.
  std::vector<Cut> many;
  for (int i = 0; i < 130; ++i) many.push_back({"", i * 1.0, i + 1.0});
  EXPECT_EQ(MomentsOf(false, {}, many, 200)->size(), 120u);
}

TEST(ExportSoundStem, ByFolderThenName) {
  struct Case {
    const char* path;
    const char* stem;
  } cases[] = {
      {"assets/v.mp4", "footage"},           {"assets/music/take.wav", "music"},
      {"assets/BGM/x.wav", "music"},         {"assets/sfx/boom.wav", "sfx"},
      {"assets/sound-effects/a.wav", "sfx"}, {"assets/vo/line.wav", "voice"},
      {"assets/bed-slow.mp3", "music"},      {"assets/door_whoosh.wav", "sfx"},
      {"assets/tone.wav", "voice"},          {"assets/bedroom.wav", "voice"},
      {"music/sfx/hit.wav", "sfx"},          {"assets/narration/theme.wav", "voice"},
  };
  for (const Case& c : cases) EXPECT_EQ(SoundStem(c.path), c.stem) << c.path;
}

// Real exports of a real film: the queue's own runs, headless Chromium and ffmpeg. The suite makes
// the film once and opens it in one browser; each test writes into an output folder of its own.
class ExportKinds : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new fs::path(fs::temp_directory_path() / ("fw-export-kinds-" + std::to_string(::getpid())));
    fs::remove_all(*root_);
    MakeFilm(*root_ / "film");
    browser::LaunchShared(&browser_);
  }
  static void TearDownTestSuite() {
    browser::CloseShared(&browser_);
    fs::remove_all(*root_);
    delete root_;
  }
  void SetUp() override {
    ASSERT_TRUE(browser_) << "the shared browser did not start";
    film_ = *root_ / "film";
    out_ = *root_ / ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  void TearDown() override { fs::remove_all(out_); }

  // Runs one export to its end and gives its job.
  Job run(const std::string& askText, const std::string& folder = "",
          std::function<std::set<std::string>()> encoders = nullptr,
          std::function<Result<captions::ExportSubtitles>(const std::string&)> captions = nullptr,
          const std::string& name = "Film") {
    QueueDeps deps;
    deps.Captions = std::move(captions);
    deps.Run = [encoders](const Context& ctx, const Job& job, const Sink& sink) {
      return RunKindWith(KindDeps{browser_, encoders}, ctx, job, sink);
    };
    Queue q(std::move(deps));
    auto j = q.Start("p1", name, folder.empty() ? film_.string() : folder, *jsval::Parse(askText),
                     Value::NewString(out_.string()));
    EXPECT_TRUE(j.has_value()) << askText;
    if (!j) return {};
    auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (q.Running("p1") && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return q.List("p1").front();
  }
  static double seconds(const fs::path& f) {
    return std::stod(tool::Run({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                "default=nw=1:nk=1", f.string()}));
  }
  // The colour of one pixel of a picture, read back by ffmpeg.
  static std::array<int, 3> pixel(const fs::path& f, int x, int y) {
    std::string raw = tool::Run({"ffmpeg", "-v", "error", "-i", f.string(), "-vf",
                                 "crop=1:1:" + std::to_string(x) + ":" + std::to_string(y), "-f", "rawvideo",
                                 "-pix_fmt", "rgb24", "-"});
    if (raw.size() < 3) return {-1, -1, -1};
    return {static_cast<unsigned char>(raw[0]), static_cast<unsigned char>(raw[1]),
            static_cast<unsigned char>(raw[2])};
  }
  static bool near(std::array<int, 3> a, std::array<int, 3> b, int by) {
    for (int i = 0; i < 3; ++i)
      if (std::abs(a[i] - b[i]) > by) return false;
    return true;
  }
  static fs::path* root_;
  static browser::Browser* browser_;
  fs::path film_, out_;
};
fs::path* ExportKinds::root_ = nullptr;
browser::Browser* ExportKinds::browser_ = nullptr;

TEST_F(ExportKinds, SoundMixAndStemsAsWavThenASpanAsM4a) {
  Job j = run(R"({"kind":"audio","stems":true})");
  ASSERT_EQ(j.Status, "done") << j.Error.value_or("");
  EXPECT_EQ(j.Encoder, "pcm_s16le");
  ASSERT_EQ(j.Outputs, (std::vector<std::string>{(out_ / "Film - mix.wav").string(),
                                                 (out_ / "Film - voice.wav").string(),
                                                 (out_ / "Film - footage.wav").string()}));
  for (const auto& o : j.Outputs) {
    EXPECT_NEAR(seconds(o), 2.0, 0.05) << o;
    EXPECT_EQ(engine::testing::Probe(o, "a:0", "codec_name"), "pcm_s16le") << o;
  }
  EXPECT_GT(j.Bytes.value_or(0), 0);

  Job span = run(R"({"kind":"audio","format":"m4a","range":[0.5,1.5],"name":"Cut"})");
  ASSERT_EQ(span.Status, "done") << span.Error.value_or("");
  ASSERT_EQ(span.Outputs, std::vector<std::string>{(out_ / "Cut - mix.m4a").string()});
  EXPECT_NEAR(seconds(span.Outputs[0]), 1.0, 0.1);
  EXPECT_EQ(engine::testing::Probe(span.Outputs[0], "a:0", "codec_name"), "aac");
  // No partial file is left beside the outputs.
  int files = 0;
  for (const auto& e : fs::directory_iterator(out_))
    files += e.path().filename().string().starts_with(".") ? 100 : 1;
  EXPECT_EQ(files, 4);
}

TEST_F(ExportKinds, SoundStemsComeInTheirOrderWhateverTheFilmsOrder) {
  // A second of a page over footage, an effect, music and a voice, listed in that order.
  fs::path trip = out_.string() + "-trip";
  fs::create_directories(trip / "assets" / "vo");
  fs::create_directories(trip / "assets" / "sfx");
  fs::create_directories(trip / "assets" / "music");
  fs::copy(film_ / "shots", trip / "shots");
  tool::FFmpeg({"-f", "lavfi", "-i", "testsrc=s=64x36:r=30:d=1", "-f", "lavfi", "-i", "sine=f=200:d=1",
                "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest",
                (trip / "assets" / "take.mp4").string()});
  for (const char* s : {"vo/line.wav", "sfx/hit.wav", "music/bed.wav"})
    tool::FFmpeg({"-f", "lavfi", "-i", "sine=f=440:d=1", (trip / "assets" / s).string()});
  ASSERT_TRUE(WriteFileAtomic(trip / "film.html", R"(<!doctype html><html><head><meta charset="utf-8">
<meta name="viewport" content="width=320, height=180"></head><body><section>
<iframe id="a" src="shots/a.html#t=0,1"></iframe></section><section>
<video id="take" src="assets/take.mp4#t=0,1"></video></section><section>
<audio id="hit" src="assets/sfx/hit.wav#t=0,1"></audio></section><section>
<audio id="bed" src="assets/music/bed.wav#t=0,1"></audio></section><section>
<audio id="line" src="assets/vo/line.wav#t=0,1"></audio></section></body></html>)")
                  .has_value());
  Job j = run(R"({"kind":"audio","stems":true})", trip.string(), nullptr, nullptr, "Trip");
  ASSERT_EQ(j.Status, "done") << j.Error.value_or("");
  std::vector<std::string> want;
  for (const char* s : {"mix", "voice", "music", "sfx", "footage"})
    want.push_back((out_ / (std::string("Trip - ") + s + ".wav")).string());
  EXPECT_EQ(j.Outputs, want);
  fs::remove_all(trip);
}

TEST_F(ExportKinds, SoundOfAFilmWithoutSoundOrOutsideItsSpanFails) {
  // The film's pages alone: 1.2 s without a sound, in a folder of its own beside the shared film.
  fs::path pages = out_.string() + "-pages";
  fs::create_directories(pages);
  fs::copy(film_ / "shots", pages / "shots");
  ASSERT_TRUE(WriteFileAtomic(pages / "film.html", R"(<!doctype html><html><head><meta charset="utf-8">
<meta name="viewport" content="width=320, height=180"></head><body><section>
<iframe id="a" src="shots/a.html#t=0,0.6"></iframe><iframe id="b" src="shots/b.html#t=0,0.6" at="0.6"></iframe>
</section></body></html>)")
                  .has_value());
  Job none = run(R"({"kind":"audio"})", pages.string());
  EXPECT_EQ(none.Status, "failed");
  EXPECT_EQ(none.Error, "this film has no sound");
  Job outside = run(R"({"kind":"audio","ranges":[[0,1],[1.2,6]]})", pages.string());
  EXPECT_EQ(outside.Status, "failed");
  EXPECT_EQ(outside.Error, "a selected range is outside the film");
  EXPECT_TRUE(!fs::exists(out_) || fs::is_empty(out_));
  fs::remove_all(pages);
}

TEST_F(ExportKinds, SoundOfSpansOfALongFilmAndRefusalsBeforeMixing) {
  // 20 s of one page over a 20 s tone.
  fs::path film = out_.string() + "-long";
  fs::create_directories(film / "shots");
  fs::create_directories(film / "assets");
  ASSERT_TRUE(WriteFileAtomic(film / "shots" / "a.html", tool::AnimatedPage("#203060", 20)).has_value());
  tool::FFmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=20:sample_rate=48000", "-ac", "2",
                (film / "assets" / "tone.wav").string()});
  ASSERT_TRUE(WriteFileAtomic(film / "film.html", R"(<!doctype html><html><head><meta charset="utf-8">
<meta name="viewport" content="width=320, height=180"></head><body><section>
<iframe id="a" src="shots/a.html#t=0,20"></iframe></section><section>
<audio id="t" src="assets/tone.wav#t=0,20"></audio></section></body></html>)")
                  .has_value());
  Job spans = run(R"({"kind":"audio","ranges":[[2,4],[10,12]]})", film.string());
  ASSERT_EQ(spans.Status, "done") << spans.Error.value_or("");
  ASSERT_EQ(spans.Outputs.size(), 1u);
  EXPECT_NEAR(seconds(spans.Outputs[0]), 4.0, 0.05);
  // One span, or one of a list, that starts at or after the end is refused rather than mixed.
  for (const char* ask :
       {R"({"kind":"audio","range":[20,30]})", R"({"kind":"audio","ranges":[[0,1],[25,30]]})"}) {
    Job late = run(ask, film.string());
    EXPECT_EQ(late.Status, "failed") << ask;
    EXPECT_EQ(late.Error, "a selected range is outside the film") << ask;
  }
  Job mp3 =
      run(R"({"kind":"audio","format":"mp3"})", film.string(), [] { return std::set<std::string>{"aac"}; });
  EXPECT_EQ(mp3.Status, "failed");
  EXPECT_EQ(mp3.Error, "this computer's ffmpeg has no MP3 encoder (libmp3lame)");
  EXPECT_EQ(mp3.Phase, std::nullopt);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(out_)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left.size(), 1u);
  fs::remove_all(film);
}

TEST_F(ExportKinds, StillsOfEachCutAndAPosterAsJpeg) {
  Job j = run(R"({"kind":"stills","as":"files"})");
  ASSERT_EQ(j.Status, "done") << j.Error.value_or("");
  EXPECT_EQ(j.Encoder, "png");
  ASSERT_EQ(j.Outputs, (std::vector<std::string>{(out_ / "Film stills 01 a.png").string(),
                                                 (out_ / "Film stills 02 b.png").string(),
                                                 (out_ / "Film stills 03 v.png").string()}));
  EXPECT_EQ(j.FramesDone, 3);
  // Each picture is its cut's page at the stage's size.
  EXPECT_EQ(engine::testing::Probe(j.Outputs[0], "v:0", "width"), "320");
  EXPECT_EQ(engine::testing::Probe(j.Outputs[0], "v:0", "height"), "180");
  EXPECT_TRUE(near(pixel(j.Outputs[0], 4, 4), {0x20, 0x30, 0x60}, 6));
  EXPECT_TRUE(near(pixel(j.Outputs[1], 4, 4), {0x60, 0x20, 0x30}, 6));

  Job p = run(R"({"kind":"poster","format":"jpg","at":0.9})");
  ASSERT_EQ(p.Status, "done") << p.Error.value_or("");
  EXPECT_EQ(p.Encoder, "mjpeg");
  ASSERT_EQ(p.Outputs, std::vector<std::string>{(out_ / "Film poster.jpg").string()});
  EXPECT_EQ(engine::testing::Probe(p.Outputs[0], "v:0", "codec_name"), "mjpeg");
  EXPECT_TRUE(near(pixel(p.Outputs[0], 4, 4), {0x60, 0x20, 0x30}, 12));

  // Listed seconds, one repeated: as many pictures, named by the cut that holds them.
  Job at = run(R"({"kind":"stills","at":[0.1,0.1],"name":"Two","as":"files"})");
  ASSERT_EQ(at.Status, "done") << at.Error.value_or("");
  EXPECT_EQ(at.Outputs, (std::vector<std::string>{(out_ / "Two stills 01 a.png").string(),
                                                  (out_ / "Two stills 02 a.png").string()}));
}

TEST_F(ExportKinds, StillsAsZipGoIntoOneArchive) {
  // Several pictures go into one archive unless the ask wants files.
  Job j = run(R"({"kind":"stills"})");
  ASSERT_EQ(j.Status, "done") << j.Error.value_or("");
  ASSERT_EQ(j.Outputs, std::vector<std::string>{(out_ / "Film stills.zip").string()});
  EXPECT_EQ(j.Out, j.Outputs[0]);
  EXPECT_EQ(tool::Run({"unzip", "-Z1", j.Outputs[0]}), "01 a.png\n02 b.png\n03 v.png\n");
  EXPECT_EQ(tool::Run({"python3", "-c",
                       "import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); print(z.testzip(), "
                       "[z.read(n)[:4] == b'\\x89PNG' for n in z.namelist()])",
                       j.Outputs[0]}),
            "None [True, True, True]\n");
  // Only the archive is left: no pictures beside it, no scratch folder in the temporary folder.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(out_)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"Film stills.zip"});
  EXPECT_FALSE(fs::exists(fs::temp_directory_path() /
                          ("frindlewick-export-" + std::to_string(::getpid()) + "-" + j.ID)));
}

// A page without clips whose colour tells its time: red before 1.5 s, green to 2.5 s, blue after.
std::string timedPage(double duration) {
  return R"(<!doctype html><html><head><meta charset="utf-8"><meta name="viewport" content="width=160, height=90">
<style>html,body{margin:0;width:160px;height:90px;background:#f00}</style></head><body><script>
window.film = { duration: )" +
         std::to_string(duration) + R"(, width: 160, height: 90, ready: Promise.resolve(), frame(t) {
  document.body.style.background = t < 1.5 ? '#f00' : t < 2.5 ? '#0f0' : '#00f';
} };
</script></body></html>)";
}

TEST_F(ExportKinds, StillsOfAFilmWithoutCutsFramedAndSized) {
  fs::path plain = *root_ / "plain", endless = *root_ / "endless";
  fs::create_directories(plain);
  fs::create_directories(endless);
  ASSERT_TRUE(WriteFileAtomic(plain / "index.html", timedPage(4)));
  ASSERT_TRUE(WriteFileAtomic(endless / "index.html", timedPage(0)));
  // No cuts and no seconds: one picture at the middle, named by its number alone.
  Job one = run(R"({"kind":"stills"})", plain.string());
  ASSERT_EQ(one.Status, "done") << one.Error.value_or("");
  ASSERT_EQ(one.Outputs, std::vector<std::string>{(out_ / "Film stills 01.png").string()});
  EXPECT_TRUE(near(pixel(one.Outputs[0], 80, 45), {0, 255, 0}, 8));
  EXPECT_EQ(one.FramesTotal, 1);
  EXPECT_EQ(one.Progress, 1);
  // A square frame at a short edge of 64: the film contained, padded with black.
  Job square = run(R"({"kind":"poster","frame":"1:1","shortEdge":64,"at":3})", plain.string());
  ASSERT_EQ(square.Status, "done") << square.Error.value_or("");
  ASSERT_EQ(square.Outputs, std::vector<std::string>{(out_ / "Film poster.png").string()});
  EXPECT_EQ(engine::testing::Probe(square.Outputs[0], "v:0", "width"), "64");
  EXPECT_EQ(engine::testing::Probe(square.Outputs[0], "v:0", "height"), "64");
  EXPECT_TRUE(near(pixel(square.Outputs[0], 32, 32), {0, 0, 255}, 8));
  EXPECT_TRUE(near(pixel(square.Outputs[0], 32, 2), {0, 0, 0}, 8));
  // A page without a duration needs its moments named; with them it is drawn as endless.
  Job refused = run(R"({"kind":"stills"})", endless.string());
  EXPECT_EQ(refused.Status, "failed");
  EXPECT_EQ(refused.Error,
            "this page has no duration, so it has no middle or end: say which moments to export");
  Job named = run(R"({"kind":"stills","at":[2,9]})", endless.string());
  ASSERT_EQ(named.Status, "done") << named.Error.value_or("");
  ASSERT_EQ(named.Outputs, std::vector<std::string>{(out_ / "Film stills.zip").string()});
  EXPECT_EQ(tool::Run({"unzip", "-Z1", named.Outputs[0]}), "01.png\n02.png\n");
  fs::remove_all(plain);
  fs::remove_all(endless);
}

// How many of two same-sized pictures' pixels differ by more than 40 in some channel.
int differing(const std::string& a, const std::string& b) {
  int n = 0;
  for (std::size_t i = 0; i + 2 < std::min(a.size(), b.size()); i += 3)
    for (std::size_t c = 0; c < 3; ++c)
      if (std::abs(static_cast<unsigned char>(a[i + c]) - static_cast<unsigned char>(b[i + c])) > 40) {
        ++n;
        break;
      }
  return n;
}
std::string frameAt(const fs::path& video, double t) {
  return tool::Run({"ffmpeg", "-v", "error", "-ss", std::to_string(t), "-i", video.string(), "-frames:v", "1",
                    "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
}

// The film's cues, large, while the first second plays.
Result<captions::ExportSubtitles> bigCue(const std::string&, const std::string& text) {
  captions::ExportSubtitles subs{.Cues = {captions::Cue{.StartMs = 0, .DurMs = 1000, .Text = text}},
                                 .Style = captions::DefaultStyle()};
  subs.Style.Font.SizePct = 20;
  subs.Style.On = false;  // burnt in all the same: the ask says so
  return subs;
}

// A shot page that plays a video of its own, one the browser cannot play (ProRes): the film names
// no video, so the copy is made once the page has asked the film server for the file, and the page
// opened again draws the copy's picture over its magenta background.
TEST_F(ExportKinds, AVideoAShotPagePlaysIsDrawnFromItsCopy) {
  fs::path film = *root_ / "shotvideo";
  fs::create_directories(film / "shots");
  fs::create_directories(film / "assets");
  tool::FFmpeg({"-f", "lavfi", "-i", "color=c=0x208040:s=64x36:r=24:d=1", "-c:v", "prores_ks",
                (film / "assets" / "clip.mov").string()});
  ASSERT_TRUE(WriteFileAtomic(film / "shots" / "v.html", R"(<!doctype html><html><head><meta charset="utf-8">
<style>html, body { margin: 0; width: 100%; height: 100%; background: #f0f; }
video { display: block; width: 100%; height: 100%; object-fit: fill; }</style></head>
<body><video id="v" src="../assets/clip.mov" muted preload="auto"></video><script>
const v = document.getElementById('v');
const settled = (ev) => new Promise((done) => {
  v.addEventListener(ev, done, { once: true });
  v.addEventListener('error', done, { once: true });
  setTimeout(done, 5000);
});
window.film = { duration: 1, ready: v.readyState >= 2 ? Promise.resolve() : settled('loadeddata'),
  frame(t) {
    if (v.error) return Promise.resolve();
    const seeked = settled('seeked');
    v.currentTime = t;
    return seeked;
  } };
</script></body></html>)"));
  ASSERT_TRUE(WriteFileAtomic(film / "film.html", R"(<!doctype html>
<html><head><meta charset="utf-8"><meta name="viewport" content="width=160, height=90"></head>
<body><section><iframe id="s" src="shots/v.html#t=0,1"></iframe>
<video id="late" src="assets/late.mov#t=0,1" at="8" style="left: 0px; top: 0px; width: 160px; height: 90px"></video>
</section></body></html>
)"));
  tool::FFmpeg({"-f", "lavfi", "-i", "color=c=0x3050a0:s=64x36:r=24:d=1", "-c:v", "prores_ks",
                (film / "assets" / "late.mov").string()});
  Job j = run(R"({"kind":"stills","at":[0.5,8.5],"as":"files"})", film.string());
  ASSERT_EQ(j.Status, "done") << j.Error.value_or("");
  ASSERT_EQ(j.Outputs.size(), 2u);
  const std::array<int, 3> want[] = {{0x20, 0x80, 0x40}, {0x30, 0x50, 0xa0}};
  for (std::size_t i = 0; i < 2; ++i) {
    std::array<int, 3> got = pixel(j.Outputs[i], 80, 45);
    EXPECT_TRUE(near(got, want[i], 16))
        << j.Outputs[i] << " shows " << got[0] << "," << got[1] << "," << got[2];
  }
  fs::remove_all(film);
}

TEST_F(ExportKinds, SubtitlesBurntIntoAVideo) {
  auto cues = [](const std::string& root) { return bigCue(root, "HELLO WORLD"); };
  Job plain = run(R"({"kind":"video","audio":false})", "", nullptr, cues);
  ASSERT_EQ(plain.Status, "done") << plain.Error.value_or("");
  Job burnt = run(R"({"kind":"video","audio":false,"burnSubtitles":true,"name":"Burnt"})", "", nullptr, cues);
  ASSERT_EQ(burnt.Status, "done") << burnt.Error.value_or("");
  ASSERT_EQ(burnt.Outputs.size(), 1u);
  EXPECT_EQ(engine::testing::Probe(burnt.Outputs[0], "v:0", "width"), "320");
  // While the cue shows, its letters are in the picture; after it, the frames are the film's own.
  int during = differing(frameAt(plain.Outputs[0], 0.3), frameAt(burnt.Outputs[0], 0.3));
  int after = differing(frameAt(plain.Outputs[0], 1.5), frameAt(burnt.Outputs[0], 1.5));
  EXPECT_GT(during, 200) << "no subtitle drawn";
  EXPECT_LT(after, 20) << "the wrapper changed the film";
  if (const char* shots = std::getenv("FW_SHOTS"))
    tool::FFmpeg(
        {"-ss", "0.3", "-i", burnt.Outputs[0], "-frames:v", "1", (fs::path(shots) / "burnt.png").string()});
  // The wrapper folder is gone once the export ended.
  std::error_code ec;
  EXPECT_TRUE(!fs::exists(film_ / ".film/cache/export", ec) ||
              fs::is_empty(film_ / ".film/cache/export", ec));
}

TEST_F(ExportKinds, BurntSubtitleTextIsDrawnAsText) {
  const std::string text = "<img src=x onerror=\"document.title='owned'\"></script>&amp;";
  captions::Style style = bigCue("", text)->Style;
  auto burn = BurnFilm(film_, 320, 180, "native", "contain", false,
                       {captions::Cue{.StartMs = 0, .DurMs = 1000, .Text = text}}, style);
  ASSERT_TRUE(burn) << burn.error().what();
  BurnGuard guard{};
  guard.burn = std::move(*burn);
  LoadedFilm film;
  ASSERT_TRUE(LoadFilm(ToolPaths{}, film_.string(), guard.burn->Dir.string(), film, browser_));
  EXPECT_EQ(film.meta.Width, 320);
  ASSERT_TRUE(film.page->Seek(0.5));
  auto shown = film.page->Eval(R"(() => ({ text: document.getElementById('subs').textContent,
    imgs: document.querySelectorAll('#subs img').length, title: document.title }))");
  ASSERT_TRUE(shown) << shown.error().what();
  EXPECT_EQ(shown->Get("text").Str(), text);
  EXPECT_EQ(shown->Get("imgs").Num(), 0);
  EXPECT_NE(shown->Get("title").Str(), "owned");
}

TEST_F(ExportKinds, SlidesAsPptxAndPdf) {
  Job deck = run(R"({"kind":"slides"})");
  ASSERT_EQ(deck.Status, "done") << deck.Error.value_or("");
  EXPECT_EQ(deck.Encoder, "pptx");
  ASSERT_EQ(deck.Outputs, std::vector<std::string>{(out_ / "Film.pptx").string()});
  EXPECT_NE(tool::Run({"unzip", "-t", deck.Outputs[0]}).find("No errors detected"), std::string::npos);
  std::string names = tool::Run({"unzip", "-Z1", deck.Outputs[0]});
  EXPECT_EQ(std::count(names.begin(), names.end(), '\n'), 17 + 5 * 3);
  // Without a short edge the pictures are 1080 high; each cut's id is its slide's description.
  fs::path x = out_ / "x";
  tool::Run({"unzip", "-q", deck.Outputs[0], "-d", x.string()});
  EXPECT_EQ(engine::testing::Probe(x / "ppt/media/image1.jpeg", "v:0", "height"), "1080");
  EXPECT_NE(ReadFile(x / "ppt/slides/slide2.xml")->find("descr=\"b\""), std::string::npos);
  EXPECT_NE(ReadFile(x / "docProps/core.xml")->find("<dc:title>Film</dc:title>"), std::string::npos);

  Job pdf = run(R"({"kind":"slides","format":"pdf","shortEdge":90,"at":[0.1,1.5]})");
  ASSERT_EQ(pdf.Status, "done") << pdf.Error.value_or("");
  EXPECT_EQ(pdf.Encoder, "pdf");
  ASSERT_EQ(pdf.Outputs, std::vector<std::string>{(out_ / "Film.pdf").string()});
  std::string info = tool::Run({"pdfinfo", pdf.Outputs[0]});
  EXPECT_NE(info.find("Pages:           2\n"), std::string::npos) << info;
  // 160 x 90 CSS pixels: 120 x 67.5 points (Chromium rounds the paper to its own units).
  std::smatch size;
  ASSERT_TRUE(std::regex_search(info, size, std::regex("Page size: +([0-9.]+) x ([0-9.]+) pts"))) << info;
  EXPECT_NEAR(std::stod(size[1]), 120, 0.5);
  EXPECT_NEAR(std::stod(size[2]), 67.5, 0.5);
}

// A USB stick's file system, made in an image file and mounted by its FUSE program: FAT and exFAT
// refuse hard links and the no-replace rename, FAT also changing a file's mode. Unmounted (and its
// loop device let go) in every case, also when the test fails.
struct Stick {
  std::string missing;  // what this machine lacks to mount it; empty once mounted
  fs::path image, at;
  std::string loop;
  bool mounted = false;

  static Result<RunResult> sh(const std::vector<std::string>& argv) {
    ProcessOptions o;
    o.argv = argv;
    o.outlive = true;  // the FUSE program stays behind as the file system's server
    return fw::Run(o);
  }
  static bool ran(const std::vector<std::string>& argv, std::string* err = nullptr) {
    auto r = sh(argv);
    if (err) *err = r ? r->err : r.error().text();
    return r && r->code == 0;
  }
  // `kind` "fat" (fusefat on the image itself) or "exfat" (mount.exfat-fuse, which needs a block
  // device when run as root, so the image goes through a loop device).
  Stick(const std::string& kind, const fs::path& dir) : image(dir / (kind + ".img")), at(dir / kind) {
    const bool fat = kind == "fat";
    const char* mkfs = fat ? "mkfs.vfat" : "mkfs.exfat";
    const char* fuse = fat ? "fusefat" : "mount.exfat-fuse";
    for (const char* program : {mkfs, fuse, "fusermount"})
      if (!LookPath(program)) missing += std::string(program) + " is not installed; ";
    if (::access("/dev/fuse", R_OK | W_OK) != 0) missing += "/dev/fuse cannot be opened; ";
    if (!fat && !LookPath("losetup")) missing += "losetup is not installed; ";
    if (!missing.empty()) return;
    fs::create_directories(at);
    std::string err;
    if (!ran({"truncate", "-s", "64M", image.string()}, &err) || !ran({mkfs, image.string()}, &err)) {
      missing = std::string(mkfs) + " failed: " + err;
      return;
    }
    std::string device = image.string();
    if (!fat) {
      auto r = sh({"losetup", "-f", "--show", image.string()});
      if (!r || r->code != 0) {
        missing = "no loop device could be set up: " + (r ? r->err : r.error().text());
        return;
      }
      loop = device = r->out.substr(0, r->out.find('\n'));
    }
    std::vector<std::string> mount = fat ? std::vector<std::string>{fuse, "-o", "rw+", device, at.string()}
                                         : std::vector<std::string>{fuse, device, at.string()};
    mounted = ran(mount, &err);
    if (!mounted) missing = std::string(fuse) + " could not mount (no right to mount?): " + err;
  }
  ~Stick() {
    if (mounted) {
      for (int i = 0; i < 50 && !ran({"fusermount", "-u", at.string()}); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a closing file keeps it busy
    }
    if (!loop.empty()) ran({"losetup", "-d", loop});
    std::error_code ec;
    fs::remove(at, ec);
    fs::remove(image, ec);
  }
};

// Exports as the studio makes them, into a folder on such a stick: the subtitles and a short video
// with sound come out whole, and a file already at an export's name is left as it was.
TEST_F(ExportKinds, ExportsToAStickWithoutHardLinksOrTheNoReplaceMove) {
  std::vector<std::string> skipped;
  int ran = 0;
  const fs::path sticks = *root_ / "sticks";
  fs::create_directories(sticks);
  for (const std::string kind : {"fat", "exfat"}) {
    SCOPED_TRACE(kind);
    Stick stick(kind, sticks);
    if (!stick.mounted) {
      skipped.push_back(kind + ": " + stick.missing);
      continue;
    }
    ++ran;
    // The very refusals the exports must get past.
    std::ofstream(stick.at / "probe") << "p";
    EXPECT_EQ(::link((stick.at / "probe").c_str(), (stick.at / "linked").c_str()), -1);
    EXPECT_NE(::renameat2(AT_FDCWD, (stick.at / "probe").c_str(), AT_FDCWD, (stick.at / "probe2").c_str(),
                          RENAME_NOREPLACE),
              0);
    fs::remove(stick.at / "probe");
    // A secret's narrow mode is not given up: where it cannot be set, nothing is written.
    if (kind == "fat") {
      EXPECT_FALSE(WriteFileAtomic(stick.at / "secret", "s", 0600));
      EXPECT_TRUE(fs::is_empty(stick.at));
    }
    out_ = stick.at / "Exports";
    fs::create_directories(out_);
    std::ofstream(out_ / "Film.srt") << "mine";
    auto cues = [](const std::string& root) { return bigCue(root, "HELLO"); };
    Job subs = run(R"({"kind":"subtitles"})", "", nullptr, cues);
    ASSERT_EQ(subs.Status, "done") << subs.Error.value_or("");
    EXPECT_EQ(subs.Outputs, std::vector<std::string>{(out_ / "Film 2.srt").string()});
    EXPECT_EQ(ReadFile(out_ / "Film 2.srt").value_or(""), "1\n00:00:00,000 --> 00:00:01,000\nHELLO\n");
    EXPECT_EQ(ReadFile(out_ / "Film.srt").value_or(""), "mine");

    const std::string video = R"({"kind":"video","range":[0,1],"sidecar":"vtt"})";
    const std::string name = BaseName("Film", *Checked(*jsval::Parse(video))) + ".mp4";
    std::ofstream(out_ / name) << "mine too";
    Job clip = run(video, "", nullptr, cues);
    ASSERT_EQ(clip.Status, "done") << clip.Error.value_or("");
    ASSERT_GE(clip.Outputs.size(), 1u);
    EXPECT_NE(clip.Outputs[0], (out_ / name).string());
    EXPECT_EQ(ReadFile(out_ / name).value_or(""), "mine too");
    EXPECT_NEAR(seconds(clip.Outputs[0]), 1.0, 0.1);
    EXPECT_EQ(engine::testing::Probe(clip.Outputs[0], "v:0", "codec_name"), "h264");
    EXPECT_EQ(engine::testing::Probe(clip.Outputs[0], "a:0", "codec_name"), "aac");
    ASSERT_EQ(clip.Outputs.size(), 2u);
    EXPECT_EQ(ReadFile(clip.Outputs[1]).value_or(""), "WEBVTT\n\n00:00:00.000 --> 00:00:01.000\nHELLO\n");
    // Nothing half-made stays behind.
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(out_)) left.insert(e.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"Film.srt", "Film 2.srt", name,
                                           fs::path(clip.Outputs[0]).filename().string(),
                                           fs::path(clip.Outputs[1]).filename().string()}));
    out_ = *root_ / "unused";
  }
  if (ran == 0) GTEST_SKIP() << "no stick could be mounted: " << skipped[0] << " " << skipped[1];
  for (const auto& why : skipped) std::cout << "not tried: " << why << "\n";
}

}  // namespace
}  // namespace fw::exports
