// The inner steps behind engine's `render.h`, shared by the package's sources and its tests;
// other packages use the public header. The render's pieces are in files by job: render.cc the run
// and its steps (the options, the places, the stretch and the formats), render_parts.cc the parts
// and the board their pages share them on, render_seats.cc the browsers and the pages that draw,
// render_copies.cc the seekable copies of the film's videos, render_join.cc the parts folder, the
// sound and the join.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/tools.h"
#include "browser/browser.h"
#include "engine/ranges.h"
#include "engine/render.h"
#include "engine/seekable.h"
#include "engine/workers.h"
#include "ffmpeg/format.h"
#include "filmserve/filmserve.h"
#include "rate/rate.h"

namespace fw::engine {

// The argument after the first "-c:v" of the format's video arguments, or "ffmpeg".
std::string encoderOf(const ffmpeg::Format& f);

// Refuses (ErrUnsupportedFPS) a frame rate that is neither a positive whole number nor an exact
// N/1001 rate such as 29.97.
Status supportedFPS(double fps);
// Refuses an output file whose extension is not .mp4, .webm or .mov (any case), and .mp4 when the
// film keeps its transparency.
Status checkContainer(const std::filesystem::path& out, bool alpha);
// The format of the container of that (lower-case) extension with the given format's non-empty
// parts over it; an extension other than .mp4, .webm and .mov is refused.
Result<ffmpeg::Format> containerFormat(std::string_view ext, const std::optional<ffmpeg::Format>& given);
// The frames [a, b) of each part for `count` frames from `first` on at most `pages` pages, of about
// equal weight by `weight(frame)` (each frame 1 without it), every part at least one frame.
std::vector<std::array<std::int64_t, 2>> partFrames(
    std::int64_t first, std::int64_t count, int pages,
    const std::function<double(std::int64_t)>& weight = nullptr);
// The join's list of part files (name, frame count) for ffmpeg's concat reader, each with its exact
// length at rate r: read from an MP4 part, the length is rounded to the millisecond, so each later
// part would begin up to 0.7 ms late and the frame before it last that much longer.
std::string joinList(const std::vector<std::pair<std::string, std::int64_t>>& parts, rate::Rate r);
// Removes the parts folders in `cacheDir` left by processes that no longer run.
void sweepDeadParts(const std::filesystem::path& cacheDir);

// --- The render's pieces ---
// The render's cancellation error.
Error cancelled();

// Each "/" piece escaped as a path segment of a URL, the slashes between them kept.
std::string escapePath(std::string_view path);

// Whether t lies within one of the stretches [from, to).
inline bool anyHolds(const std::vector<Stretch>& stretches, double t) {
  return std::any_of(stretches.begin(), stretches.end(),
                     [t](const Stretch& s) { return s[0] <= t && t < s[1]; });
}

// A frame a video may show costs a seek and its decoding on top of the capture, about half a
// frame's drawing again: weighed so, the first parts take about equal time, and sharing the
// parts' ends at the end mends what the weight misjudges.
inline constexpr double kVideoFrameWeight = 1.5;

// Where a render reads and writes: the film folder, the served root and the page, and the output.
struct Place {
  std::filesystem::path dir, root;
  std::string relSlash;  // the film folder relative to the root, with forward slashes
  std::string page;      // "film.html" or "index.html"
  std::string addrPath;  // the page's URL path on the server
  std::vector<std::string> allow;
  std::filesystem::path out;
  std::string ext;  // the output's extension in lower case
};

// The stretch of the film to draw: its time range, spans and frames.
struct Extent {
  double dur = 0, from = 0, to = 0;
  std::vector<Span> spans;
  rate::FrameRange frames;
};

struct Owned;

// --- The seekable copies (render_copies.cc) ---

struct CopyState {
  // The videos the pages asked for and the copies served in their place.
  ServedCopies served;
  std::mutex mu;  // guards the four below: the film server's tasks read them while the render writes
  // The copies film.html shows a need for, made while the pages open: every page was served them
  // from the start.
  std::map<std::filesystem::path, std::filesystem::path> early;
  // Done once the early copies are made; invalid when none are being made.
  std::shared_future<void> earlyMade;
  // Ready once the early videos are judged: true when their files alone judge them all, so that the
  // browser's copy step leaves them to the early copies. Invalid when none are being made.
  std::shared_future<bool> earlyJudged;
  // The videos the early copies are made for: the only ones a page is kept waiting for.
  std::vector<std::filesystem::path> earlyVideos;
  std::shared_ptr<CopyJobs> jobs;  // set before the render's tasks start, then only read
};

// Whether a stretch is long enough for copies of videos whose key frames lie far apart: for a
// shorter one a copy costs more than its seeks.
bool slowCopiesFor(const Extent& st, double fps);

// The videos of the render's film, as the copy step lists them.
std::vector<std::filesystem::path> filmVideosOf(const Place& pl, const RenderOpts& o);

// Starts the film page server, owned by `own` from now on, whose copy resolver notes the videos the
// pages ask for and hands out their seekable copies once they are made; fails when it cannot listen.
Status startServer(Owned& own, const Place& pl, const RenderOpts& o,
                   const std::shared_ptr<CopyState>& copies);

// The copies film.html alone shows a need for, made on a task of its own from the render's start,
// beside the browsers' launching; the film server serves them once made. Its futures and videos
// are handed to `copies` before the film server's first request.
class EarlyCopies {
 public:
  // Nothing is made without `known`: the need of a copy for slow seeking hangs on the stretch.
  EarlyCopies(const Context& ctx, const Place& pl, const RenderOpts& o,
              const std::shared_ptr<CopyState>& copies, const std::optional<Extent>& known, double fps);
  ~EarlyCopies();
  EarlyCopies(const EarlyCopies&) = delete;
  EarlyCopies& operator=(const EarlyCopies&) = delete;

 private:
  std::promise<void> done_;
  std::promise<bool> judged_;
  std::thread task_;
};

// The early copies' videos when the browser's copy step may leave them to the early copies, which
// are then still being made: every one is judged by its file and the browser plays H.264 (as the
// early copies take it to), so the copy step would judge them alike. Empty otherwise.
std::vector<std::filesystem::path> leftToEarly(CopyState& copies, browser::FilmPage& page);

// --- Browsers and the pages that draw (render_seats.cc) ---

// Everything a render opens, closed in order however it returns.
struct Owned {
  std::unique_ptr<filmserve::Server> server;
  std::mutex listMu;  // guards browsers and pages: opening tasks add to them while others run
  std::vector<std::unique_ptr<browser::Browser>> browsers;
  std::vector<std::unique_ptr<browser::FilmPage>> pages;
  std::filesystem::path partsDir;

  ~Owned();
  // Closes one page now and forgets it; any thread.
  void closePage(browser::FilmPage* page);
  // Closes one browser now and forgets it; any thread, several at once.
  void closeBrowser(browser::Browser* b);
};

// Opens the film in the render's browsers; every browser and page lands in the clean-up lists.
struct Opener {
  Owned& own;
  std::string address;
  bool alpha = false;
  bool filmPage = false;  // the page is film.html
  double scale = 1;
  std::function<void(const std::string&)> step;
  ToolPaths tools;

  void tell(const std::string& what) const {
    if (step) step(what);
  }
  // Opens the film in a new window of `b`; fails with the browser's error.
  Result<browser::FilmPage*> open(browser::Browser* b);
  // Starts a browser; fails when it cannot be started.
  Result<browser::Browser*> launch();
};

// One page of a browser with the film open in it, or why it could not be had: the `k`th page of
// the render's `b`th browser.
struct Seat {
  browser::Browser* browser = nullptr;
  Result<browser::FilmPage*> page = Fail(Error("not opened"));
  int b = 0, k = 0;
};

// Launches browsers and opens the film in pages of each, all at once, on tasks of their own: one
// task a browser, and one a page beyond its first.
class SeatTasks {
 public:
  // Launches one browser for each count in `pagesEach`, numbered from `firstIndex`, with that many pages.
  SeatTasks(Opener& op, const std::vector<int>& pagesEach, int firstIndex);
  // Opens `count` more pages on the running browser `b` (the render's `index`th), numbered from `k`.
  SeatTasks(Opener& op, browser::Browser* b, int index, int k, int count);
  ~SeatTasks() { join(); }
  // Waits for every task; the seats by browser, each browser's in page order.
  std::vector<Seat>& join();

 private:
  // Opens the film in the seats [from, from + count), which name their browser, all at once.
  void openPages(Opener& op, std::size_t from, int count);

  std::vector<Seat> seats_;
  std::vector<std::thread> tasks_;
};

// How many browsers draw `frames` frames: the given count, else the machine's default, and never
// more than the frames.
int workersFor(const RenderOpts& o, std::int64_t frames, const MachineFacts& m);
// The most frames a render could draw, known before its first page says the film's length: those
// of the stretch film.html gives when it gives one, else those of the range, else of a film without
// end; so that the other browsers and pages start beside the first instead of after it.
std::int64_t framesBound(const RenderOpts& o, double fps, const std::optional<Extent>& known);
// How many pages draw `frames` frames on `browsers` browsers: the given count a browser, else the
// machine's (PagesFor), never fewer than the browsers nor more than the frames.
int pagesFor(const RenderOpts& o, int browsers, std::int64_t frames, const MachineFacts& m);
// The pages of each of `browsers` browsers for `pages` in all: as even as can be, the first ones
// one more.
std::vector<int> pagesEach(int browsers, int pages);

// --- The parts and their drawing (render_parts.cc) ---

struct Part {
  browser::FilmPage* page = nullptr;
  std::int64_t a = 0, b = 0;
  std::filesystem::path file;
  browser::Browser* browser = nullptr;  // the browser of the page, used by this part alone
};

struct DrawOpts {
  ToolPaths tools;
  std::int64_t first = 0, total = 0;
  double fps = 30;
  double dur = 0;
  std::string still;
  ffmpeg::Format format;
  rate::Rate rate;
  std::function<void(std::int64_t, std::int64_t)> progress;
  std::function<void(std::int64_t)> beforeFrame;
  std::function<void(const std::string&)> step;
  // Closes a part's page and browser once all its frames are captured, on its producer's task, so
  // that they neither take the encoders' processors nor hold the render's end; absent while a
  // drawing may have to be made again (the clear fallback).
  std::function<void(const Part&)> release;
  std::vector<Span> spans;
  bool opaque = false;
  // Drawing began before the early copies were made: no frame within `videoSpans` (film seconds)
  // is drawn before `copiesMade` is ready, so that a page never waits out its own load limit on a
  // video still being copied. Invalid when drawing waited for them.
  std::shared_future<void> copiesMade;
  std::vector<Stretch> videoSpans;
  // The drawing weight of output frame j, by which the parts are shared; null: 1 each.
  std::function<double(std::int64_t)> weight;

  std::int64_t source(std::int64_t j) const { return SelectionFrame(spans, j); }
  // Whether output frame j may show a video whose early copy is still being made.
  bool waitsForCopies(std::int64_t j) const {
    return copiesMade.valid() && copiesMade.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
           anyHolds(videoSpans, timeOf(source(j)));
  }
  void tell(const std::string& what) const {
    if (step) step(what);
  }
  double timeOf(std::int64_t filmFrame) const {
    double t = static_cast<double>(filmFrame) / fps;
    if (t < 0) t = 0;
    if (t > dur - 0.0001) t = dur - 0.0001;
    return t;
  }
};

// Draws every part, and once more with the clear format when a pixel showed through; `parts` ends
// as the parts drawn, in frame order. True when the clear format drew them.
Result<bool> drawWithFallback(const Context& ctx, std::vector<Part>& parts, DrawOpts& d,
                              const std::optional<ffmpeg::Format>& clear);

// --- The parts folder, the sound and the join (render_join.cc) ---

// The render cache folder and a new parts folder in it, owned by `own` from now on.
Result<std::filesystem::path> makePartsDir(Owned& own, const std::filesystem::path& dir);
// The mixed sound file in the parts folder, or none when the film has no sound to hear.
Result<std::optional<std::filesystem::path>> mixSound(const Context& ctx, const RenderOpts& o,
                                                      const Place& pl, const browser::Meta& meta,
                                                      const Extent& st, const ffmpeg::Format& f,
                                                      const std::filesystem::path& partsDir);
// Joins the parts and the sound into `out`. The join writes a hidden sibling that replaces the
// output only once it is whole, so a join that is stopped or fails (a full disk) leaves any earlier
// file of that name as it was.
Status runAssemble(const Context& ctx, const ToolPaths& tools, const std::vector<Part>& parts,
                   const std::optional<std::filesystem::path>& sound, const std::filesystem::path& out,
                   const std::string& ext, const ffmpeg::Format& f, const std::filesystem::path& partsDir,
                   rate::Rate r);

// --- The run (render.cc, with the steps of the other files) ---

// One render from its options to its file: what it has found and opened so far, its steps in the
// order run() takes them. The members are declared so that their clean-up runs in order: the
// opening tasks end, then the early copies, then everything opened (Owned) closes last. Lives
// where it was made: its tasks and callbacks hold its address.
class RenderRun {
 public:
  RenderRun(const std::string& folder, const RenderOpts& o) : folder_(folder), o_(o), ctx_(o.Ctx) {}
  RenderRun(const RenderRun&) = delete;
  RenderRun& operator=(const RenderRun&) = delete;

  // Takes the steps below in order; the render's result, or the first step's failure.
  Result<RenderResult> run();

 private:
  // The options checked, the film's folder, page and output found.
  Status findPlace();
  // The film server started, the address of the film on it and the opener of its pages.
  Status serve();
  // The film's stretch when film.html alone tells it, and the early copies it shows a need for.
  void foresee();
  // Every browser and page started, the first page opened and the film's facts read from it.
  Status openFirst();
  // The stretch, the formats and the parts folder, and the pages that draw (openSeats).
  Status prepare();
  // The film open in its browsers, ready to draw: the seats are opened at once beside the first,
  // the copies made (or left to the early copies, which `copiesMade_` then names), and the pages
  // not needed closed (render_seats.cc).
  Result<std::vector<Seat>> openSeats();
  // Has seekable copies made of the film's videos, but for those in `left` (the early copies' own);
  // true when a video that a page has already loaded now has a copy, so the pages must be opened
  // again (render_copies.cc).
  Result<bool> makeCopies(const std::vector<std::filesystem::path>& left);
  // The drawing's options and the parts, each on its page.
  void planParts();
  // Every part drawn, with the clear fallback.
  Status draw();
  // The sound mixed and joined with the parts into the output.
  Status join();
  RenderResult result() const;

  const std::string folder_;
  const RenderOpts& o_;
  const Context& ctx_;
  Owned own_;
  std::shared_ptr<CopyState> copies_ = std::make_shared<CopyState>();
  Place pl_;
  double scale_ = 1;
  std::optional<Opener> op_;
  rate::Rate rt_;
  double fps_ = 30;
  std::optional<Extent> known_;
  MachineFacts facts_;
  std::optional<EarlyCopies> early_;
  std::optional<SeatTasks> others_, firstMore_;
  Seat first_;
  browser::Meta meta_;
  Extent st_;
  std::pair<ffmpeg::Format, std::optional<ffmpeg::Format>> formats_;
  std::filesystem::path partsDir_;
  std::shared_future<void> copiesMade_;
  std::vector<Seat> pages_;
  DrawOpts d_;
  std::vector<Part> parts_;
  std::mutex drawingMu_;                      // guards drawing_: the parts' tasks release their pages at once
  std::map<browser::Browser*, int> drawing_;  // the pages each browser still draws on
  bool usedClear_ = false;
};

}  // namespace fw::engine
