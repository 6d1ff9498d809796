/*
 * Drives DrawPages, keepChanges and their helpers, mostly with faked renders, machine facts,
 * hashes and counts, and in two tests with the engine itself. A Pages fixture writes a small
 * project and builds the timeline and DrawInput for it; a FakeRender hands out the PageDeps and
 * records what each render was asked. The tests then compare those records, the corrected
 * timeline, the sink's reports and the files left on disk. Renders call the fake from their own
 * tasks, so its records are shared state. Both fixtures must outlive the DrawPages call, because
 * the callbacks point back at them. The trim tests run ffmpeg and ffprobe on short generated
 * movies.
 */
#include "nle/pages.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/files.h"
#include "filmdoc/reader.h"
#include "nle/pages_internal.h"
#include "nle/tools_test.h"

namespace fw::nle {
namespace {

namespace fs = std::filesystem;
using testing::ProbeEntry;
using testing::Scratch;
using testing::Tool;

// Bytes as a double, so that a fraction such as 3.4 GiB can be given as free memory.
constexpr double kGiB = 1073741824.0;

// A project of page clips a, b and c and a video clip v, with a timeline whose render files are the
// given clips and frame counts.
struct Pages {
  // A Pages object must stay where it was built: in.Timeline points at its timeline and in.Namer
  // captures this, so a copy or move would leave both pointing at the old object.
  Scratch root;
  NleTimeline timeline;
  DrawInput in;
  Pages(const std::vector<std::pair<std::string, std::int64_t>>& renders, double fps = 30) {
    fs::create_directories(root / "shots");
    fs::create_directories(root / "media");
    EXPECT_TRUE(WriteFileAtomic(root / "shots/p.html",
                                "<!doctype html><style>html,body{margin:0;background:transparent}</style>"
                                "<div style=\"width:8px;height:8px;background:red\"></div>"
                                "<script>window.film = {duration: 20, frame(t) {}};</script>"));
    EXPECT_TRUE(WriteFileAtomic(root / "film.html", R"(<!doctype html>
<html><head><meta charset="utf-8"><meta name="viewport" content="width=64, height=36"></head><body>
<section>
  <iframe id="a" src="shots/p.html#t=0,20"></iframe>
  <iframe id="b" src="shots/p.html#t=0,20" at="20"></iframe>
  <iframe id="c" src="shots/p.html#t=0,20" at="40"></iframe>
  <video id="v" src="v.mp4#t=2,8" at="60" speed="2"></video>
</section>
</body></html>
)"));
    // The first field is the rate cut to an integer, so the tests pass whole rates: 30 by default,
    // 25 for the real renders.
    timeline.Rate = {static_cast<std::int64_t>(fps), false, fps};
    timeline.Video.emplace_back();
    int n = 0;
    for (const auto& [clip, frames] : renders) {
      std::string id = "file-" + std::to_string(++n);
      // Path is just the planned place; Namer keeps its last part, so /plan/media/a.mov is written
      // as media/a.mov below the scratch root.
      timeline.Files.push_back({.ID = id,
                                .Name = clip + ".mov",
                                .Path = "/plan/media/" + clip + ".mov",
                                .Job = {.Kind = "render", .Clip = clip, .Frames = frames},
                                .DurationFrames = frames});
      // Starting at 10 keeps End and Out apart: 250 frames give Out 250 and End 260, and a
      // correction has to change both.
      timeline.Video[0].Clips.push_back(
          {.ID = "c" + id, .FileID = id, .Start = 10, .End = 10 + frames, .Out = frames});
    }
    auto film = filmdoc::ReadFilmText(*ReadFile(root / "film.html"));
    in = {.Root = root.path,
          .Timeline = &timeline,
          .Namer = [this](const NleFile& f) { return root / "media" / fs::path(f.Path).filename(); },
          .Film = film.Doc,
          .Alpha = "prores4444",
          .Encoder = std::string("prores_ks")};
    // The video v is left out here; the test that renders it sets its own list.
    for (const char* id : {"a", "b", "c"}) in.Pictures.push_back({.ID = id, .Kind = "page"});
  }
};

// A stand-in renderer: records what it was asked, and how many renders ran at once.
struct FakeRender {
  std::mutex mu;                                   // guards calls and spans
  std::vector<std::pair<std::string, int>> calls;  // clip folder's clip id, workers
  std::vector<std::string> times;                  // the one-clip film's time override
  // Renders inside the fake now, and the highest number seen; atomic because clip tasks change
  // them without taking mu.
  std::atomic<int> running{0}, most{0};
  // Its status ends the render, and an empty hook means success. It runs without the lock, so it
  // may block on the context while other renders record themselves.
  std::function<Status(const std::string& id, const engine::RenderOpts&)> hook;
  // The returned functions capture this object. counted is the answer for every file, where 0
  // stands for unknown.
  PageDeps deps(const engine::MachineFacts& m, std::int64_t counted = 0) {
    PageDeps d;
    d.Machine = [m] { return m; };
    d.CountFrames = [counted](const Context&, const std::string&) { return counted; };
    d.Render = [this](const std::string& folder,
                      const engine::RenderOpts& o) -> Result<engine::RenderResult> {
      // The one-clip film has to be read during the render, because its folder is removed
      // afterwards. Its single clip tells which page is drawn and for what time.
      jsval::Value film = filmdoc::ReadFilmText(*ReadFile(fs::path(folder) / "film.html")).Doc;
      jsval::Value clip = film.Get("tracks").Index(0).Get("clips").Index(0);
      std::string id = clip.Get("id").Str();
      {
        std::lock_guard<std::mutex> g(mu);
        calls.emplace_back(id, o.Workers);
        times.push_back(jsval::Stringify(clip.Get("time")));
      }
      int now = ++running;
      // Raises most to now without a lock: a failed exchange reloads m, and the loop ends once the
      // stored value is at least now.
      for (int m = most.load(); now > m && !most.compare_exchange_weak(m, now);) {
      }
      // Keeps each render open long enough for those allowed to overlap to meet; otherwise most
      // could stay at 1 by chance.
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      if (o.Progress) o.Progress(2, 2);
      Status st = hook ? hook(id, o) : Status();
      --running;
      if (!st) return Fail(st.error());
      return engine::RenderResult{.Out = o.Out, .Encoder = "prores_ks"};
    };
    return d;
  }
};

TEST(Pages, SlotsFollowTheMachine) {
  {
    // The short clip is listed first, so the recorded order shows sorting by length rather than
    // the timeline's order.
    Pages p({{"b", 120}, {"a", 480}});
    FakeRender r;
    std::vector<std::pair<std::int64_t, std::int64_t>> reports;
    std::vector<std::string> encoders;
    exports::Sink sink{.Rendered =
                           [&](std::int64_t d, std::int64_t t, double share) {
                             EXPECT_EQ(share, 0.88);
                             reports.emplace_back(d, t);
                           },
                       .Encoder = [&](const std::string& e) { encoders.push_back(e); }};
    Status st = DrawPages(Context(), sink, p.in, r.deps({.CPU = 8, .Free = 8 * kGiB}));
    ASSERT_TRUE(st) << st.error().text();
    // The long clip first with all four slots; the short one waits for them and takes two.
    EXPECT_EQ(r.calls, (std::vector<std::pair<std::string, int>>{{"a", 4}, {"b", 2}}));
    EXPECT_EQ(r.most, 1);
    ASSERT_EQ(reports.size(), 2u);
    // Done frames are summed over the clips, 2 from each fake render, against the planned total of
    // 480 + 120 = 600.
    EXPECT_EQ(reports.back(), (std::pair<std::int64_t, std::int64_t>{4, 600}));
    EXPECT_TRUE(encoders.empty()) << "the job's encoder was the render's already";
    // 480 frames at 30 per second are 16 seconds from the start of the page.
    EXPECT_EQ(r.times[0], "[0,16]");
  }
  {
    // A short clip gets one worker however large the machine is, since its share is also capped by
    // its own frame count.
    Pages p({{"a", 59}});
    FakeRender r;
    ASSERT_TRUE(DrawPages(Context(), {}, p.in, r.deps({.CPU = 64, .Free = 64 * kGiB})));
    EXPECT_EQ(r.calls, (std::vector<std::pair<std::string, int>>{{"a", 1}}));
  }
  {
    // With 3.4 GiB free there is a single slot, so the renders queue; clips of equal length keep
    // the timeline's order.
    Pages p({{"a", 600}, {"b", 600}, {"c", 600}});
    FakeRender r;
    ASSERT_TRUE(DrawPages(Context(), {}, p.in, r.deps({.CPU = 8, .Free = 3.4 * kGiB})));
    EXPECT_EQ(r.calls, (std::vector<std::pair<std::string, int>>{{"a", 1}, {"b", 1}, {"c", 1}}));
    EXPECT_EQ(r.most, 1) << "one clip at a time";
  }
  {
    // Nothing to render: no machine facts, no report.
    Pages p({});
    PageDeps d{.Machine = []() -> engine::MachineFacts {
      ADD_FAILURE() << "asked the machine";
      return {};
    }};
    exports::Sink sink{.Rendered = [](std::int64_t, std::int64_t, double) { ADD_FAILURE() << "reported"; }};
    EXPECT_TRUE(DrawPages(Context(), sink, p.in, d));
  }
}

// The plan says 250 frames and the counter finds 245, so the file's length and the clip's Out drop
// to 245 and its End moves from 260 to 255.
TEST(Pages, RealFrameCountsCorrectThePlan) {
  Pages p({{"a", 250}});
  p.in.Encoder = "png";
  FakeRender r;
  std::vector<std::string> encoders;
  exports::Sink sink{.Encoder = [&](const std::string& e) { encoders.push_back(e); }};
  ASSERT_TRUE(DrawPages(Context(), sink, p.in, r.deps({.CPU = 2, .Free = 8 * kGiB}, 245)));
  EXPECT_EQ(p.timeline.Files[0].DurationFrames, 245);
  EXPECT_EQ(p.timeline.Video[0].Clips[0].Out, 245);
  EXPECT_EQ(p.timeline.Video[0].Clips[0].End, 10 + 245);
  EXPECT_EQ(encoders, std::vector<std::string>{"prores_ks"});
}

// The 60 planned frames are 2 seconds of film, which at speed 2 from second 2 would reach second 6
// of the source; it lasts 3 seconds, so the span is cut to [2,3].
TEST(Pages, VideoSpansEndAtTheSource) {
  Pages p({{"v", 60}});
  p.in.Pictures = {{.ID = "v", .Kind = "video", .From = 2, .Speed = 2}};
  p.in.Loaded["v"] = {.ID = "v", .Native = 3};
  FakeRender r;
  ASSERT_TRUE(DrawPages(Context(), {}, p.in, r.deps({.CPU = 2, .Free = 8 * kGiB})));
  EXPECT_EQ(r.times, std::vector<std::string>{"[2,3]"});
}

TEST(Pages, FailuresAndCancels) {
  // Enough room for both 120-frame clips at once, which the first two cases need: b has to be
  // running when a fails.
  engine::MachineFacts roomy{.CPU = 8, .Free = 8 * kGiB};
  {
    // The first failure is the answer; the render it stopped ends as cancelled and is dropped.
    Pages p({{"a", 120}, {"b", 120}});
    FakeRender r;
    r.hook = [](const std::string& id, const engine::RenderOpts& o) -> Status {
      if (id == "a") return Fail(Error("render: boom"));
      // Returns once the render's context ends, here through the failure of a; without that stop
      // the test would hang.
      o.Ctx.Wait();
      return Fail(Error("render: stopped"));
    };
    Status st = DrawPages(Context(), {}, p.in, r.deps(roomy));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "render: boom");
    EXPECT_TRUE(fs::is_empty(p.root / ".film/cache/export")) << "every one-clip film is removed";
  }
  {
    // A cancel of the job answers "cancelled", even when a clip failed first.
    Pages p({{"a", 120}, {"b", 120}});
    FakeRender r;
    auto [job, cancel] = Context::WithCancel(Context());
    r.hook = [cancel](const std::string& id, const engine::RenderOpts& o) -> Status {
      if (id == "a") return Fail(Error("render: boom"));
      o.Ctx.Wait();
      // By now the failure of a has already stopped this render, so the job's cancel surely comes
      // second and must still win.
      cancel();
      return Fail(Error("render: stopped"));
    };
    Status st = DrawPages(job, {}, p.in, r.deps(roomy));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "cancelled");
  }
  {
    // A clip the film lacks fails before anything renders; a fault inside a render is an error.
    Pages p({{"nope", 10}});
    FakeRender r;
    Status st = DrawPages(Context(), {}, p.in, r.deps(roomy));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "film.html has no clip \"nope\"");
    EXPECT_TRUE(r.calls.empty());
    Pages q({{"a", 10}});
    // The exception is raised on the clip's own task and has to come back as the status of the
    // call.
    r.hook = [](const std::string&, const engine::RenderOpts&) -> Status {
      throw std::runtime_error("oops");
    };
    Status panic = DrawPages(Context(), {}, q.in, r.deps(roomy));
    ASSERT_FALSE(panic);
    EXPECT_EQ(panic.error().text(), "render: panic: oops");
  }
}

TEST(Pages, FormatsOfAnExport) {
  Pages p({{"a", 10}});
  auto plain = pageFormats(p.in);
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->Main);
  EXPECT_FALSE(plain->Pair);
  p.in.DraftFormat = "capcut";
  p.in.Alpha = "auto";
  auto draft = pageFormats(p.in);
  ASSERT_TRUE(draft);
  ASSERT_TRUE(draft->Main && draft->Clear);
  // Video is a list of encoder arguments: entry 1 is the codec, and of the last one just the 14
  // characters naming the bitstream filter are compared.
  EXPECT_EQ(draft->Main->Video[1], "libx264");
  EXPECT_EQ(draft->Main->Video.back().substr(0, 14), "h264_metadata=");
  EXPECT_EQ(*draft->Clear, quickPNGFormat());
  p.in.Alpha = "prores";
  auto prores = pageFormats(p.in);
  ASSERT_TRUE(prores && prores->Main && prores->Clear);
  EXPECT_EQ(prores->Main->Video[3], "3");
  EXPECT_EQ(prores->Clear->Pix.substr(prores->Clear->Pix.find("format=")),
            "format=yuva444p10le,setparams=colorspace=bt709:color_primaries=bt709:color_trc=bt709");
}

// Which renders of an export are trimmed: a draft's that fell back to PNG, or were PNG from the
// start; never a ProRes draft's nor an editor XML's.
TEST(Pages, WhichRendersAreTrimmed) {
  struct Case {
    std::string draft, alpha;
    bool usedClear, trimmed;
  } cases[] = {{"jianying", "auto", false, false}, {"jianying", "auto", true, true},
               {"capcut", "png", false, true},     {"capcut", "prores", true, false},
               {"", "png", false, false},          {"", "prores4444", true, false}};
  for (const Case& c : cases) {
    Pages p({{"a", 10}});
    p.in.DraftFormat = c.draft;
    p.in.Alpha = c.alpha;
    p.in.StillFormat = quickPNGFormat();
    // Counts calls of the hash lister, which the trim needs before it can choose frames, so no
    // real movie is required to see whether a trim was started.
    int hashed = 0;
    PageDeps d{
        .Render = [&](const std::string&, const engine::RenderOpts& o) -> Result<engine::RenderResult> {
          return engine::RenderResult{.Out = o.Out, .Encoder = "libx264", .UsedClear = c.usedClear};
        },
        .Machine = [] { return engine::MachineFacts{.CPU = 2, .Free = 8 * kGiB}; },
        .FrameHashes = [&](const Context&, const std::string&) -> Result<std::vector<std::string>> {
          ++hashed;
          return std::vector<std::string>{};
        },
        .CountFrames = [](const Context&, const std::string&) -> std::int64_t { return 10; }};
    ASSERT_TRUE(DrawPages(Context(), {}, p.in, d)) << c.draft << " " << c.alpha;
    EXPECT_EQ(hashed, c.trimmed ? 1 : 0) << c.draft << " " << c.alpha << " " << c.usedClear;
  }
}

// A run of one frame becomes eq and a longer one between. The sum is split into halves, so its
// nesting grows with the logarithm of the number of runs; three runs split into one and two.
TEST(Pages, SelectExpressions) {
  EXPECT_EQ(selectExpr({{0, 0}, {99, 99}}), "(eq(n,0)+eq(n,99))");
  EXPECT_EQ(selectExpr({{0, 4}}), "between(n,0,4)");
  EXPECT_EQ(selectExpr({{0, 0}, {3, 5}, {9, 9}}), "(eq(n,0)+(between(n,3,5)+eq(n,9)))");
}

// A draft's still transparent page, rendered by the engine for real, keeps only its first and
// last frames, the last at its own time.
TEST(PagesRender, StillTransparentPageIsTrimmed) {
  Pages p({{"a", 100}}, 25);
  p.in.DraftFormat = "jianying";
  p.in.Alpha = "png";
  p.in.StillFormat = quickPNGFormat();
  // Just the machine is faked; the engine, the hashes and the counts are the defaults.
  PageDeps deps{.Machine = [] { return engine::MachineFacts{.CPU = 2, .Free = 8 * kGiB}; }};
  Status st = DrawPages(Context(), {}, p.in, deps);
  ASSERT_TRUE(st) << st.error().text();
  fs::path out = p.root / "media/a.mov";
  EXPECT_EQ(ProbeEntry(out, "v:0", "stream=codec_name"), "png");
  std::string pts = Tool({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                          "packet=pts_time", "-of", "csv=p=0", out.string()});
  // Frame 99 at 25 per second is shown at 99 / 25 = 3.96 seconds, so two packets still span the
  // page.
  EXPECT_EQ(pts, "0.000000\n3.960000\n");
  // The count has to be taken before the trim, as the trimmed file holds just 2 packets.
  EXPECT_EQ(p.timeline.Files[0].DurationFrames, 100) << "the plan keeps the render's own count";
  EXPECT_FALSE(fs::exists(out.string() + ".part.mov"));
  EXPECT_TRUE(fs::is_empty(p.root / ".film/cache/export"));
}

}  // namespace
}  // namespace fw::nle

namespace fw::nle {
namespace {

// The processes whose parent is this one.
std::vector<std::string> children() {
  std::vector<std::string> out;
  std::error_code ec;
  // Entries without a readable stat, or without a bracket in it, are passed over. A child that
  // ended but was not waited for is still listed, so it counts as left over.
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    auto stat = ReadFile(e.path() / "stat");
    if (!stat) continue;
    // The line reads pid (name) state ppid. The name may itself hold spaces and brackets, so the
    // last closing bracket is the one that ends it.
    std::size_t close = stat->rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat->substr(close + 2));
    std::string state;
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid == ::getpid()) out.push_back(stat->substr(0, close + 1));
  }
  return out;
}

// Cancelling the job ends the render's browsers and encoders with it: none is left running.
TEST(PagesRender, ACancelEndsEveryChild) {
  Pages p({{"a", 3000}}, 25);
  PageDeps deps{.Machine = [] { return engine::MachineFacts{.CPU = 3, .Free = 8 * kGiB}; }};
  auto [job, cancel] = Context::WithCancel(Context());
  std::atomic<bool> cancelled{false};
  exports::Sink sink{.Rendered = [&, cancel = cancel](std::int64_t done, std::int64_t, double) {
    // Cancels from inside a progress report; the exchange keeps later reports from doing it again.
    if (done >= 2 && !cancelled.exchange(true)) cancel();
  }};
  Status st = DrawPages(job, sink, p.in, deps);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "cancelled");
  EXPECT_TRUE(cancelled);
  // Looked up directly after DrawPages returns, so the children must be ended and waited for
  // before that.
  EXPECT_EQ(children(), std::vector<std::string>{});
  EXPECT_TRUE(fs::is_empty(p.root / ".film/cache/export"));
}

}  // namespace
}  // namespace fw::nle

namespace fw::nle {
namespace {

// Trimming a real movie by given frame hashes: which frames stay and at what times.
TEST(PagesTrim, KeepsTheFramesThatChange) {
  Scratch dir;
  testing::MakeMedia({"-f", "lavfi", "-i", "testsrc=r=25:s=16x16", "-frames:v", "8", "-c:v", "png"},
                     dir / "a.mov");
  auto pts = [](const fs::path& f) {
    return Tool({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time",
                 "-of", "csv=p=0", f.string()});
  };
  PageDeps deps{.FrameHashes = [](const Context&, const std::string&) -> Result<std::vector<std::string>> {
    // A frame stays when its hash differs from the one before: 0, 3 and 5, plus the last, 7. At 25
    // per second these are 0, 0.12, 0.2 and 0.28 seconds.
    return std::vector<std::string>{"x", "x", "x", "y", "y", "z", "z", "z"};
  }};
  ASSERT_TRUE(keepChanges(Context(), ToolPaths{}, dir / "a.mov", deps));
  EXPECT_EQ(pts(dir / "a.mov"), "0.000000\n0.120000\n0.200000\n0.280000\n");
  EXPECT_EQ(ProbeEntry(dir / "a.mov", "v:0", "stream=codec_name"), "png");

  // A one-frame movie keeps its frame; nothing is left beside the file.
  testing::MakeMedia({"-f", "lavfi", "-i", "testsrc=r=25:s=16x16", "-frames:v", "1", "-c:v", "png"},
                     dir / "one.mov");
  // Empty deps make the trim take its hashes from ffmpeg.
  ASSERT_TRUE(keepChanges(Context(), ToolPaths{}, dir / "one.mov", {}));
  EXPECT_EQ(pts(dir / "one.mov"), "0.000000\n");
  EXPECT_FALSE(fs::exists(dir / "one.mov.part.mov"));

  // A failed lister leaves the file as it was.
  PageDeps broken{.FrameHashes = [](const Context&, const std::string&) -> Result<std::vector<std::string>> {
    return Fail(Error("ffmpeg: broken"));
  }};
  Status st = keepChanges(Context(), ToolPaths{}, dir / "one.mov", broken);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "ffmpeg: broken");
}

// A long selection goes through a filter file, removed afterwards.
TEST(PagesTrim, LongSelectionsGoThroughAFile) {
  Scratch dir;
  const int n = 6000;
  testing::MakeMedia(
      {"-f", "lavfi", "-i", "color=c=red:r=25:s=16x16", "-frames:v", std::to_string(n), "-c:v", "png"},
      dir / "long.mov");
  // Each change is a run of its own, which gives about 2000 terms. A third of the frames change,
  // below the half above which the file would just be re-encoded.
  PageDeps deps{.FrameHashes = [n](const Context&, const std::string&) -> Result<std::vector<std::string>> {
    std::vector<std::string> h;
    for (int i = 0; i < n; ++i) h.push_back(std::to_string(i / 3));  // every third frame changes
    return h;
  }};
  ASSERT_TRUE(keepChanges(Context(), ToolPaths{}, dir / "long.mov", deps));
  // Frames 0, 3, 6 up to 5997 are 2000 changes, and the last frame, 5999, is kept besides: 2001.
  EXPECT_EQ(countFrames(Context(), ToolPaths{}, (dir / "long.mov").string()), n / 3 + 1);
  EXPECT_FALSE(fs::exists(dir / "long.mov.part.mov.filter"));
  EXPECT_FALSE(fs::exists(dir / "long.mov.part.mov"));
}

}  // namespace
}  // namespace fw::nle
