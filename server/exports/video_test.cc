/*
 * Tests of the film exports, from the stage size and folder checks to finished videos and GIFs.
 * The helpers write a small film to disk, put one export job through a real queue and keep each
 * state the job reports, so a test can check both the path and the end. The first two tests
 * replace the stage reader, renderer and encoder list with lambdas that count or fix their
 * answers, and so need no browser or encode. The fixture's tests render for real and read the
 * results back with ffprobe or Python. Scratch folders carry the process ID, so parallel runs stay
 * apart.
 */
#include "exports/video.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "base/files.h"
#include "engine/testutil_test.h"
#include "exports/kinds.h"

namespace fw::exports {
namespace {

namespace fs = std::filesystem;
namespace tool = engine::testing;
using jsval::Value;

// Deletes what an earlier process with the same ID may have left, so a test starts from an empty
// folder; removing it afterwards is up to the caller.
fs::path scratchDir(const std::string& name) {
  fs::path d = fs::temp_directory_path() / ("fw-export-video-" + std::to_string(::getpid()) + "-" + name);
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

// A film of `seconds` on a w x h stage: one animated page clip, on a colour or (transparent) on
// nothing; with `tone` a sound under it.
fs::path makeFilm(const fs::path& dir, int w, int h, double seconds, bool transparent, bool tone) {
  fs::create_directories(dir / "shots");
  std::string page = tool::AnimatedPage(transparent ? "transparent" : "#203060", seconds);
  (void)WriteFileAtomic(dir / "shots" / "a.html", page);
  // One text of the length serves the film's time fragments and ffmpeg's duration, so picture and
  // sound end together; 0.3 has to stay a short decimal in both.
  std::string s = jsval::FormatNumber(seconds);
  std::string sound;
  // The sound becomes a second section beside the clip's; without a tone that text is empty and
  // the film has no audio element at all.
  if (tone) {
    fs::create_directories(dir / "assets");
    tool::FFmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=" + s + ":sample_rate=48000", "-ac", "2",
                  (dir / "assets" / "tone.wav").string()});
    sound = "<section><audio id=\"t\" src=\"assets/tone.wav#t=0," + s + "\"></audio></section>";
  }
  (void)WriteFileAtomic(dir / "film.html",
                        "<!doctype html><html><head><meta charset=\"utf-8\">"
                        "<meta name=\"viewport\" content=\"width=" +
                            std::to_string(w) + ", height=" + std::to_string(h) +
                            "\"></head><body><section><iframe id=\"a\" src=\"shots/a.html#t=0," + s +
                            "\"></iframe></section>" + sound + "</body></html>\n");
  return dir;
}

// Gives ffprobe's bare key=value lines without section wrappers. A selector that matches no stream
// gives an empty string, which is how the tests prove that an export is silent.
std::string probe(const fs::path& f, const std::string& stream, const std::string& entries) {
  return tool::Run({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries", entries, "-of",
                    "default=nw=1", f.string()});
}

// Runs one job on a queue of its own to its end; `cancelAt` cancels it once a change shows that phase.
struct Ran {
  // Copies of the job in the order the queue reported them, so a test can look at states the job
  // has since left.
  std::vector<Job> changes;
  Job end;
};
// Blocks until the job ends or five minutes pass. The queue belongs to this call alone, so project
// "p1" holds just this job. A refused Start fails the test and returns an empty Ran, whose status
// then fails the caller's own check too.
Ran runJob(const fs::path& film, const fs::path& out, const std::string& askText, const VideoDeps& deps = {},
           const std::string& cancelAt = "", std::vector<captions::Cue> cues = {}) {
  // Shared ownership lets the queue's callbacks hold the record and its mutex by value instead of
  // pointing into this call's stack.
  auto run = std::make_shared<Ran>();
  auto mu = std::make_shared<std::mutex>();
  std::shared_ptr<Queue> q;
  QueueDeps d;
  d.Run = [deps](const Context& ctx, const Job& job, const Sink& sink) {
    return job.Kind == "gif" ? ExportGif(deps, ctx, job, sink) : ExportVideo(deps, ctx, job, sink);
  };
  d.Captions = [cues](const std::string&) -> Result<captions::ExportSubtitles> {
    return captions::ExportSubtitles{.Cues = cues};
  };
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  // The callback only records the change and raises a flag. The loop below does the cancelling, so
  // Cancel is not called from inside the queue's own callback, and the job ID it needs comes from
  // Start's result.
  d.Changed = [run, mu, cancel, cancelAt](const Job& j) {
    std::lock_guard l(*mu);
    run->changes.push_back(j);
    if (!cancelAt.empty() && j.Phase == cancelAt) *cancel = true;
  };
  q = std::make_shared<Queue>(std::move(d));
  auto j = q->Start("p1", "My film", film.string(), *jsval::Parse(askText), Value::NewString(out.string()));
  EXPECT_TRUE(j.has_value()) << askText << ": " << (j ? "" : j.error().text());
  if (!j) return {};
  auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (q->Running("p1") && std::chrono::steady_clock::now() < until) {
    // The exchange lowers the flag as it reads it, so one raise leads to one Cancel, though a
    // later change in the same phase can raise it again.
    if (cancel->exchange(false)) (void)q->Cancel(j->ID);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Stops the queue before the final state is read, which also ends a job that outlasted the
  // deadline. The lock then guards the copy of the changes against a callback still writing.
  q->StopAll();
  std::lock_guard l(*mu);
  run->end = q->List("p1").front();
  return *run;
}

// A missing folder counts as an empty one, and the names are sorted because directory iteration
// has no set order.
std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> names;
  if (!fs::exists(dir)) return names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ExportStage, FromFilmHtmlElseThePage) {
  fs::path dir = scratchDir("stage");
  makeFilm(dir / "clean", 1280, 720, 1, false, false);
  int asked = 0;
  // Answers with a size that differs from the film's 1280 x 720, so the result itself shows which
  // source was used, and the counter shows whether the page was opened.
  VideoDeps deps{.StageReader = [&](const fs::path&) -> Result<std::pair<int, int>> {
    ++asked;
    return std::pair{640, 480};
  }};
  EXPECT_EQ(StageOf(dir / "clean", ToolPaths{}, deps).value(), (std::pair{1280, 720}));
  EXPECT_EQ(asked, 0);
  // A film.html with problems, or none at all, is read by opening the page.
  fs::create_directories(dir / "index");
  (void)WriteFileAtomic(dir / "index" / "index.html", "<!doctype html><p>hi</p>");
  fs::create_directories(dir / "bad");
  (void)WriteFileAtomic(dir / "bad" / "film.html", "<section><iframe src=\"x.html\" at=\"oops\"></section>");
  EXPECT_EQ(StageOf(dir / "index", ToolPaths{}, deps).value(), (std::pair{640, 480}));
  EXPECT_EQ(StageOf(dir / "bad", ToolPaths{}, deps).value(), (std::pair{640, 480}));
  EXPECT_EQ(asked, 2);

  EXPECT_EQ(InsideRoot("/p/trip", "/p/trip").value(), ".");
  EXPECT_EQ(InsideRoot("/p/trip", "/p/trip/.film/cache/export/burn-1").value(), ".film/cache/export/burn-1");
  // The first shares the root's leading text but is a sibling, the second leaves through "..", and
  // the third is the parent. A plain prefix comparison would let the first two in. The error
  // repeats the folder as it was given, with its ".." intact.
  for (const char* outside : {"/p/trip2", "/p/trip/../other", "/p"}) {
    auto r = InsideRoot("/p/trip", outside);
    ASSERT_FALSE(r.has_value()) << outside;
    EXPECT_EQ(r.error().HttpStatus(), 400);
    EXPECT_EQ(r.error().text(), std::string(outside) + " is not inside /p/trip");
  }
  // The loader refuses a folder beside the project before it serves or launches anything.
  LoadedFilm beside;
  Status st = LoadFilm(ToolPaths{}, (dir / "clean").string(), (dir / "index").string(), beside, nullptr);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().HttpStatus(), 400);
  EXPECT_EQ(st.error().text(), (dir / "index").string() + " is not inside " + (dir / "clean").string());
  // Neither member is set, so the refusal came before anything was started that would need
  // stopping.
  EXPECT_FALSE(beside.server || beside.own);
  fs::remove_all(dir);
}

// The engine's place is taken by a renderer that reports 300 frames quickly: what is measured is how
// the job follows the reports, and that refusals come before any render.
TEST(ExportRenderTo, ProgressIsPacedSidecarsFollowTheRangeAndRefusalsComeFirst) {
  fs::path dir = scratchDir("pace");
  makeFilm(dir / "film", 320, 180, 1, false, false);
  int renders = 0;
  VideoDeps deps;
  std::chrono::steady_clock::duration took{};
  deps.Renderer = [&](const std::string&, const engine::RenderOpts& o) -> Result<engine::RenderResult> {
    ++renders;
    auto start = std::chrono::steady_clock::now();
    // At 3 ms or more a report, the 300 reports take at least 900 ms, long enough to span several
    // 200 ms steps.
    for (int i = 1; i <= 300; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
      o.Progress(i, 300);
    }
    took = std::chrono::steady_clock::now() - start;
    (void)WriteFileAtomic(o.Out, "not really a video");
    return engine::RenderResult{.Out = o.Out};
  };
  // With libx264 as the only encoder, the default codec passes and the HEVC request further down
  // is refused, whatever this computer has.
  deps.Encoders = [] { return std::set<std::string>{"libx264"}; };
  Ran r = runJob(dir / "film", dir / "out", R"({"kind":"video"})", deps);
  ASSERT_EQ(r.end.Status, "done") << r.end.Error.value_or("");
  std::vector<Job> rendering;
  // Keeps one change for each new frame count while the job is running, so repeats and the final
  // "done" change do not count against the limit.
  for (const Job& j : r.changes)
    if (j.FramesTotal == 300 && j.Status == "running" &&
        (rendering.empty() || rendering.back().FramesDone != j.FramesDone))
      rendering.push_back(j);  // a change of the render's report, not of the job's files
  ASSERT_GE(rendering.size(), 2u);
  // The first frame, at most one change per 200 ms, and the last.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
  // Integer division keeps the limit whole: a render of 950 ms allows 950 / 200 = 4 paced changes
  // plus the first and the last, 6 in all.
  EXPECT_LE(rendering.size(), static_cast<std::size_t>(ms / 200 + 2)) << ms << " ms";
  const Job& last = rendering.back();
  EXPECT_EQ(last.Phase, "finishing");
  EXPECT_EQ(last.FramesDone, 300);
  EXPECT_EQ(last.EtaMs, 0);
  // Rendering is weighted as 0.96 of the job, so the last frame leaves 0.04 for the steps that
  // follow it.
  EXPECT_DOUBLE_EQ(last.Progress, 0.96);
  EXPECT_GT(last.Rate, 0);

  // A WebVTT sidecar of a range starts at the range; with no cue at all none is written.
  std::vector<captions::Cue> cues{{.StartMs = 9000, .DurMs = 2000, .Text = "Hello."},
                                  {.StartMs = 30000, .DurMs = 1000, .Text = "Later."}};
  // The first cue runs from 9000 to 11000 ms. Cut to the range it starts at 10000, and moved back
  // by 10000 it becomes 0 to 1000 ms. The second starts at 30000, past the range's end at 20000,
  // and is dropped.
  Ran vtt = runJob(dir / "film", dir / "side", R"({"kind":"video","sidecar":"vtt","range":[10,20]})", deps,
                   "", cues);
  ASSERT_EQ(vtt.end.Status, "done") << vtt.end.Error.value_or("");
  fs::path video = dir / "side" / "My film 10-20s.mp4", side = dir / "side" / "My film 10-20s.vtt";
  EXPECT_EQ(vtt.end.Outputs, (std::vector<std::string>{video.string(), side.string()}));
  EXPECT_EQ(ReadFile(side).value_or(""), "WEBVTT\n\n00:00:00.000 --> 00:00:01.000\nHello.\n");
  Ran bare = runJob(dir / "film", dir / "bare", R"({"kind":"video","sidecar":"srt"})", deps);
  ASSERT_EQ(bare.end.Status, "done") << bare.end.Error.value_or("");
  EXPECT_EQ(bare.end.Outputs, std::vector<std::string>{(dir / "bare" / "My film.mp4").string()});
  EXPECT_EQ(renders, 3);

  // The queue accepts this job and the export itself then fails it, so the message is found on the
  // job and not in Start's result. The render count staying at 3 shows that the encoder check came
  // first.
  Ran hevc = runJob(dir / "film", dir / "out", R"({"kind":"video","codec":"hevc_alpha"})", deps);
  EXPECT_EQ(hevc.end.Status, "failed");
  EXPECT_EQ(hevc.end.Error, "HEVC with alpha needs macOS's hevc_videotoolbox encoder");
  EXPECT_EQ(renders, 3);
  fs::remove_all(dir);
}

// Real renders of a tiny film through the engine, headless Chromium and ffmpeg.
class ExportVideoReal : public ::testing::Test {
 protected:
  // The films are made once and shared, so tests must not change them. "clear" is transparent and
  // 0.3 s long to keep the alpha encodes short; "wide" is large and 6 s long, so a cancel can
  // arrive while it still renders.
  static void SetUpTestSuite() {
    dir_ = new fs::path(scratchDir("real"));
    makeFilm(*dir_ / "film", 320, 180, 1, false, true);
    makeFilm(*dir_ / "clear", 64, 36, 0.3, true, false);
    makeFilm(*dir_ / "wide", 1920, 1080, 6, false, true);
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
  }
  // Gives each test an output folder named after it, so numbered names such as "My film 2.mp4"
  // depend only on that test's own exports. The folder is not created here.
  void SetUp() override { out_ = *dir_ / ::testing::UnitTest::GetInstance()->current_test_info()->name(); }
  static fs::path* dir_;
  fs::path out_;
};
fs::path* ExportVideoReal::dir_ = nullptr;

TEST_F(ExportVideoReal, H264IsTaggedBt709AtTheFilmsRateWithSound) {
  Ran r = runJob(*dir_ / "film", out_, R"({"kind":"video"})");
  ASSERT_EQ(r.end.Status, "done") << r.end.Error.value_or("");
  fs::path mp4 = out_ / "My film.mp4";
  ASSERT_EQ(r.end.Outputs, std::vector<std::string>{mp4.string()});
  EXPECT_EQ(r.end.Encoder, "libx264");
  EXPECT_EQ(
      probe(mp4, "v:0",
            "stream=codec_name,width,height,pix_fmt,color_range,color_space,color_transfer,color_primaries,"
            "r_frame_rate"),
      "codec_name=h264\nwidth=320\nheight=180\npix_fmt=yuv420p\ncolor_range=tv\ncolor_space=bt709\n"
      "color_transfer=bt709\ncolor_primaries=bt709\nr_frame_rate=30/1\n");
  EXPECT_EQ(probe(mp4, "a", "stream=codec_type"), "codec_type=audio\n");
  EXPECT_EQ(r.end.Bytes, static_cast<std::int64_t>(fs::file_size(mp4)));

  Ran again = runJob(*dir_ / "film", out_, R"({"kind":"video","audio":false})");
  ASSERT_EQ(again.end.Status, "done") << again.end.Error.value_or("");
  // The same title in the same folder gets a number instead of replacing the first export.
  fs::path second = out_ / "My film 2.mp4";
  ASSERT_EQ(again.end.Outputs, std::vector<std::string>{second.string()});
  EXPECT_EQ(probe(second, "a", "stream=codec_type"), "");
  // The space sorts before the dot, hence the order. An exact list also shows that no partial file
  // was left beside the two videos.
  EXPECT_EQ(namesIn(out_), (std::vector<std::string>{"My film 2.mp4", "My film.mp4"}));
}

TEST_F(ExportVideoReal, AlphaCodecsKeepTransparency) {
  Ran png = runJob(*dir_ / "clear", out_, R"({"kind":"video","codec":"png"})");
  ASSERT_EQ(png.end.Status, "done") << png.end.Error.value_or("");
  fs::path zip = out_ / "My film (alpha).zip";
  // At 30 frames a second, 0.3 s makes 9 images, numbered 000000 to 000008. Python's testzip gives
  // None when every entry's checksum holds, and each entry must begin with the PNG signature.
  ASSERT_EQ(png.end.Outputs, std::vector<std::string>{zip.string()});
  EXPECT_EQ(
      tool::Run({"python3", "-c",
                 "import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); n = z.namelist(); "
                 "print(z.testzip(), len(n), n[0], n[-1], all(z.read(x)[:4] == b'\\x89PNG' for x in n))",
                 zip.string()}),
      "None 9 My film (alpha)_000000.png My film (alpha)_000008.png True\n");

  Ran vp9 = runJob(*dir_ / "clear", out_, R"({"kind":"video","codec":"vp9"})");
  ASSERT_EQ(vp9.end.Status, "done") << vp9.end.Error.value_or("");
  fs::path webm = out_ / "My film (alpha).webm";
  ASSERT_EQ(vp9.end.Outputs, std::vector<std::string>{webm.string()});
  EXPECT_EQ(vp9.end.Alpha, std::optional<bool>(true));
  EXPECT_EQ(probe(webm, "v:0", "stream=codec_name:stream_tags=alpha_mode"),
            "codec_name=vp9\nTAG:alpha_mode=1\n");

  // An opaque film in an alpha codec says so.
  Ran opaque = runJob(*dir_ / "film", out_, R"({"kind":"video","codec":"vp9","range":[0,0.3]})");
  ASSERT_EQ(opaque.end.Status, "done") << opaque.end.Error.value_or("");
  // False differs here from an empty optional, which would mean that the pixels could not be
  // checked.
  EXPECT_EQ(opaque.end.Alpha, std::optional<bool>(false));
}

TEST_F(ExportVideoReal, CancelledRenderLeavesNothing) {
  Ran r = runJob(*dir_ / "wide", out_, R"({"kind":"video"})", {}, "rendering");
  EXPECT_EQ(r.end.Status, "cancelled");
  // Holds whether the export folder was never made or was emptied again.
  EXPECT_EQ(namesIn(out_), std::vector<std::string>{});
  // Builds the scratch folder's name from this process's ID and the job's, which works because the
  // export runs inside the test process.
  EXPECT_FALSE(fs::exists(fs::temp_directory_path() /
                          ("frindlewick-export-" + std::to_string(::getpid()) + "-" + r.end.ID)));
}

TEST_F(ExportVideoReal, GifSizesRatesAndRanges) {
  Ran r = runJob(*dir_ / "wide", out_, R"({"kind":"gif","range":[2,5.5]})");
  ASSERT_EQ(r.end.Status, "done") << r.end.Error.value_or("");
  fs::path gif = out_ / "My film 2-5.5s.gif";
  ASSERT_EQ(r.end.Outputs, std::vector<std::string>{gif.string()});
  EXPECT_EQ(r.end.Encoder, "gif");
  EXPECT_EQ(probe(gif, "v:0", "stream=codec_name,width,height,r_frame_rate"),
            "codec_name=gif\nwidth=640\nheight=360\nr_frame_rate=15/1\n");
  EXPECT_EQ(probe(gif, "a", "stream=codec_type"), "");
  double seconds = std::stod(tool::Run({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                        "default=nw=1:nk=1", gif.string()}));
  // 3.5 s at 15 frames a second is 52.5 frames, which no GIF can hold exactly; the tolerance of
  // 0.15 s is a little over two frames.
  EXPECT_NEAR(seconds, 3.5, 0.15);

  // The 16:9 film would be 1080 high at this width, so a height of 1920 can only come from the 1:1
  // frame. The 0.2 s range keeps this large GIF to about 3 frames.
  Ran square = runJob(*dir_ / "wide", out_, R"({"kind":"gif","width":1920,"frame":"1:1","fill":"cover",
    "range":[0,0.2],"name":"Square"})");
  ASSERT_EQ(square.end.Status, "done") << square.end.Error.value_or("");
  ASSERT_EQ(square.end.Outputs.size(), 1u);
  EXPECT_EQ(probe(square.end.Outputs[0], "v:0", "stream=width,height"), "width=1920\nheight=1920\n");
}

}  // namespace
}  // namespace fw::exports
