#include "engine/render.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "base/ascii.h"
#include "base/encode.h"
#include "base/files.h"
#include "base/format.h"
#include "base/paths.h"
#include "base/random.h"
#include "browser/browser.h"
#include "engine/render_internal.h"
#include "engine/seekable.h"
#include "engine/segments_internal.h"
#include "engine/seekable_internal.h"
#include "ffmpeg/child.h"
#include "ffmpeg/clear.h"
#include "ffmpeg/encode.h"
#include "ffmpeg/loudness.h"
#include "ffmpeg/mix.h"
#include "filmdoc/markup.h"
#include "filmdoc/typed.h"
#include "filmserve/filmserve.h"
#include "jsval/value.h"
#include "rate/rate.h"

namespace fw::engine {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool IsLoudness(double lufs) { return lufs >= -70 && lufs <= -5; }

std::string encoderOf(const ffmpeg::Format& f) {
  for (std::size_t i = 0; i + 1 < f.Video.size(); i++)
    if (f.Video[i] == "-c:v") return f.Video[i + 1];
  return "ffmpeg";
}

Status supportedFPS(double fps) {
  bool ok = fps > 0 && std::isfinite(fps) && (fps == std::floor(fps) || rate::ExactRate(fps).Den == 1001);
  if (!ok) return Fail(Errorf("render: --fps=%g 不受支持: %w", fps, Error(ErrUnsupportedFPS)));
  return {};
}

namespace {

std::optional<ffmpeg::Format> tableFormat(std::string_view ext) {
  if (ext == ".mp4") return ffmpeg::FormatMP4();
  if (ext == ".webm") return ffmpeg::FormatWebM();
  if (ext == ".mov") return ffmpeg::FormatMOV();
  return std::nullopt;
}

}  // namespace

Status checkContainer(const fs::path& out, bool alpha) {
  std::string ext = FileExtension(out.filename().string());
  if (!tableFormat(AsciiLower(ext))) return Fail(Sprintf("can't write %s: use .mp4, .webm or .mov", ext));
  if (alpha && AsciiLower(ext) == ".mp4")
    return Fail("mp4 has no transparency: write .webm or .mov with --alpha");
  return {};
}

Result<ffmpeg::Format> containerFormat(std::string_view ext, const std::optional<ffmpeg::Format>& given) {
  auto f = tableFormat(ext);
  if (!f) return Fail(Sprintf("can't write %s: use .mp4, .webm or .mov", ext));
  if (given) {
    // An empty list cannot be told from one left out, so a format without video arguments keeps
    // the container's.
    if (!given->Video.empty()) f->Video = given->Video;
    if (!given->Pix.empty()) f->Pix = given->Pix;
    if (!given->Audio.empty()) f->Audio = given->Audio;
    if (!given->Tag.empty()) f->Tag = given->Tag;
  }
  return *f;
}

std::vector<std::array<std::int64_t, 2>> partFrames(std::int64_t first, std::int64_t count, int pages,
                                                    const std::function<double(std::int64_t)>& weight) {
  std::vector<std::array<std::int64_t, 2>> out;
  if (pages < 1 || count < 1) return out;
  pages = static_cast<int>(std::min<std::int64_t>(pages, count));
  std::vector<double> upTo(static_cast<std::size_t>(count) + 1, 0);  // the weight of the frames before each
  for (std::int64_t k = 0; k < count; k++)
    upTo[k + 1] = upTo[k] + (weight ? std::max(weight(first + k), 1e-9) : 1.0);
  // Each part ends at the frame that brings the weight drawn so far nearest its share of the whole,
  // leaving at least one frame to each part after it.
  std::int64_t a = 0;
  for (int i = 1; i <= pages; i++) {
    std::int64_t b = count;
    if (i < pages) {
      double share = upTo[count] * i / pages;
      b = std::lower_bound(upTo.begin() + a + 1, upTo.end(), share) - upTo.begin();
      if (b > a + 1 && share - upTo[b - 1] < upTo[b] - share) b--;
      b = std::clamp<std::int64_t>(b, a + 1, count - (pages - i));
    }
    out.push_back({first + a, first + b});
    a = b;
  }
  return out;
}

void sweepDeadParts(const fs::path& cacheDir) {
  std::error_code ec;
  for (fs::directory_iterator it(cacheDir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!name.starts_with(".parts-")) continue;
    std::string rest = name.substr(7);
    auto dash = rest.find('-');
    if (dash == std::string::npos || dash == 0) continue;
    long pid = 0;
    try {
      pid = std::stol(rest.substr(0, dash));
    } catch (...) {
      continue;
    }
    if (pid <= 0 || pid == static_cast<long>(getpid())) continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM) continue;
    std::error_code rm;
    fs::remove_all(it->path(), rm);
  }
}

std::string joinList(const std::vector<std::pair<std::string, std::int64_t>>& parts, rate::Rate r) {
  std::string list;
  for (const auto& [name, frames] : parts)
    list += "file '" + name + "'\n" +
            Sprintf("duration %.9f\n",
                    static_cast<double>(frames) * static_cast<double>(r.Den) / static_cast<double>(r.Num));
  return list;
}

namespace {

// "/" pieces of a URL path joined, with "." and ".." resolved ("/" at least).
std::string cleanURLPath(const std::vector<std::string>& pieces) {
  std::string joined;
  for (const auto& p : pieces) joined += "/" + p;
  return CleanPath(joined, false);
}

// Each "/" piece escaped as a path segment of a URL, the slashes between them kept.
std::string escapePath(std::string_view path) { return PercentEncode(path, "-._~!$&'()*+,;=:@/"); }

// The files a film page shows or plays, as the film server would find them: film.html itself and
// every clip's file.
std::vector<fs::path> filmFiles(const fs::path& root, const std::string& relSlash, const std::string& page,
                                const std::function<bool(const fs::path&)>& outside) {
  std::vector<fs::path> out;
  std::string pagePath = relSlash == "." || relSlash.empty() ? page : relSlash + "/" + page;
  out.push_back(root / pagePath);
  auto text = ReadFile(root / pagePath);
  if (!text) return out;
  filmdoc::FilmFile film = filmdoc::ReadFilmFile(*text);
  for (const auto& track : film.Doc.Tracks)
    for (const auto& clip : track.Clips)
      if (auto f = videoFileOf(root, pagePath, clip.Src, outside)) out.push_back(*f);
  return out;
}

// The sound clips of film.html whose files are not there: the film plays on without them.
std::vector<std::string> missingSounds(const fs::path& root, const std::string& relSlash,
                                       const std::string& page) {
  std::vector<std::string> out;
  if (page != "film.html") return out;
  fs::path pagePath = root / (relSlash == "." || relSlash.empty() ? page : relSlash + "/" + page);
  auto text = ReadFile(pagePath);
  if (!text) return out;
  filmdoc::FilmFile film = filmdoc::ReadFilmFile(*text);
  std::error_code ec;
  for (const auto& track : film.Doc.Tracks)
    for (const auto& clip : track.Clips)
      if ((clip.Sound || filmdoc::ClipKind(clip.Src) == "sound") && !clip.Src.empty() &&
          !fs::exists(pagePath.parent_path() / clip.Src, ec))
        out.push_back(clip.Src);
  return out;
}

// Whether two paths name one file: the same inode on the same device, so that a hard link or a
// symbolic link to a film's file is caught as surely as the file's own name.
bool sameInode(const fs::path& a, const fs::path& b) {
  struct stat sa {
  }, sb{};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

struct CopyState {
  std::mutex mu;  // guards the five below: the film server's tasks read them while the render writes
  std::vector<fs::path> asked;
  std::map<fs::path, fs::path> copies;
  // The copies film.html shows a need for, made while the pages open: every page was served them
  // from the start.
  std::map<fs::path, fs::path> early;
  // Done once the early copies are made; invalid when none are being made.
  std::shared_future<void> earlyMade;
  // Ready once the early videos are judged: true when their files alone judge them all, so that the
  // browser's copy step leaves them to the early copies. Invalid when none are being made.
  std::shared_future<bool> earlyJudged;
  // The videos the early copies are made for: the only ones a page is kept waiting for.
  std::vector<fs::path> earlyVideos;
  std::shared_ptr<CopyJobs> jobs;  // set before the render's tasks start, then only read
};

// Whether t lies within one of the stretches [from, to).
bool anyHolds(const std::vector<Stretch>& stretches, double t) {
  return std::any_of(stretches.begin(), stretches.end(), [t](const Stretch& s) { return s[0] <= t && t < s[1]; });
}

// A frame a video may show costs a seek and its decoding on top of the capture, about half a
// frame's drawing again: weighed so, the first parts take about equal time, and sharing the
// parts' ends at the end mends what the weight misjudges.
constexpr double kVideoFrameWeight = 1.5;

struct Part {
  browser::FilmPage* page = nullptr;
  std::int64_t a = 0, b = 0;
  fs::path file;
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

Result<std::string> picture(browser::FilmPage* page, const DrawOpts& d) {
  return d.still == "png" ? page->Capture() : page->CaptureJPEG(95);
}

// Waits, when the frame at film time t may show a video, until its early copy is made; an error
// once `ctx` ends.
Status awaitCopies(const Context& ctx, const DrawOpts& d, double t) {
  if (!d.copiesMade.valid()) return {};
  if (!anyHolds(d.videoSpans, t)) return {};
  while (d.copiesMade.wait_for(20ms) != std::future_status::ready)
    if (ctx.Done()) return Fail(ErrCancelled);
  return {};
}

// Puts the page on the film at t, once what the frame needs is there.
Status seekTo(const Context& ctx, browser::FilmPage* page, const DrawOpts& d, double t) {
  if (auto s = awaitCopies(ctx, d, t); !s) return s;
  return page->SeekWithin(60s, t);
}

// The parts of a drawing and how far each has got, shared by the parts' tasks. A task whose part is
// done takes the later half of what the part with the most left has still to draw, so that a slow
// stretch (a video, a heavy page) keeps every browser busy to the end instead of one. What is left is
// weighed by the frames' drawing weights: the last frames of a video part take as long as many more
// of a page.
class PartBoard {
 public:
  // Less weight left than this many page frames is not shared: a new part costs two settling frames
  // and an encoder.
  static constexpr double kMinShare = 24;
  // Less than this is not left by a share cut short: its two settling frames would cost as much.
  static constexpr double kMinCut = 8;

  // `weight` gives output frame j's drawing weight (null: 1 each).
  PartBoard(const std::vector<Part>& parts, std::function<double(std::int64_t)> weight)
      : parts_(parts), next_(parts.size()), weight_(std::move(weight)) {
    for (std::size_t i = 0; i < parts_.size(); i++) next_[i] = parts_[i].a;
  }
  // The part at `i` as it stands (its end drops when frames are taken from it).
  Part at(std::size_t i) {
    std::lock_guard<std::mutex> l(mu_);
    return parts_[i];
  }
  // Whether the part at `i` is still to draw frame j, which its task then draws.
  bool take(std::size_t i, std::int64_t j) {
    std::lock_guard<std::mutex> l(mu_);
    if (j >= parts_[i].b) return false;
    next_[i] = j + 1;
    return true;
  }
  // A new part for `drawer`'s page of the later half, by weight, of the frames left to the part with
  // the most weight left, written to `fileFor(its number)`; none when no part has kMinShare left.
  // With `drawable`, only a later half it holds for the frames [a, b) is taken.
  std::optional<std::size_t> share(const Part& drawer, const std::function<fs::path(std::size_t)>& fileFor,
                                   const std::function<bool(std::int64_t, std::int64_t)>& drawable = nullptr) {
    std::lock_guard<std::mutex> l(mu_);
    for (std::size_t i = 0; i < parts_.size(); i++) {
      if (parts_[i].page || (drawable && !drawable(parts_[i].a, parts_[i].b))) continue;
      parts_[i].page = drawer.page;
      parts_[i].browser = drawer.browser;
      parts_[i].file = fileFor(i);
      return i;
    }
    std::size_t most = 0;
    double left = 0;
    std::int64_t mid = 0;
    for (std::size_t i = 0; i < parts_.size(); i++) {
      double w = weighed(next_[i], parts_[i].b);
      if (w <= left || parts_[i].b - next_[i] < 2 || !parts_[i].page) continue;
      std::int64_t m = halfway(next_[i], parts_[i].b, w);
      if (drawable && !drawable(m, parts_[i].b)) continue;
      left = w;
      most = i;
      mid = m;
    }
    if (left < kMinShare) return std::nullopt;
    Part got{drawer.page, mid, parts_[most].b, fileFor(parts_.size()), drawer.browser};
    parts_[most].b = mid;
    parts_.push_back(got);
    next_.push_back(mid);
    return parts_.size() - 1;
  }
  // Ends the part at `i` before frame j, which its task has not taken, and leaves the frames from j
  // on as a part without a page, the next share handed out; false when no frame before j is the
  // part's, or less than kMinCut is left from j on (drawn on at once rather than begun again).
  bool cut(std::size_t i, std::int64_t j) {
    std::lock_guard<std::mutex> l(mu_);
    if (j <= parts_[i].a || j >= parts_[i].b || weighed(j, parts_[i].b) < kMinCut) return false;
    parts_.push_back(Part{nullptr, j, parts_[i].b, {}, nullptr});
    next_.push_back(j);
    parts_[i].b = j;
    return true;
  }
  // Whether every part has a page: a part left by `cut` is drawn by a page that has yet to ask.
  bool allGiven() {
    std::lock_guard<std::mutex> l(mu_);
    return std::all_of(parts_.begin(), parts_.end(), [](const Part& p) { return p.page != nullptr; });
  }
  // Every part made, in frame order.
  std::vector<Part> ordered() {
    std::lock_guard<std::mutex> l(mu_);
    std::vector<Part> out = parts_;
    std::stable_sort(out.begin(), out.end(), [](const Part& x, const Part& y) { return x.a < y.a; });
    return out;
  }

 private:
  double weighed(std::int64_t a, std::int64_t b) const {
    if (!weight_) return static_cast<double>(b - a);
    double w = 0;
    for (std::int64_t j = a; j < b; j++) w += weight_(j);
    return w;
  }
  // The frame in (a, b) before which half of the weight `w` of [a, b) lies, rounded down.
  std::int64_t halfway(std::int64_t a, std::int64_t b, double w) const {
    if (!weight_) return a + (b - a) / 2;
    double upTo = 0;
    std::int64_t j = a;
    while (j + 1 < b && upTo + weight_(j) <= w / 2) upTo += weight_(j++);
    return std::max(j, a + 1);
  }

  std::mutex mu_;  // guards parts_ and next_: every part's task takes frames and shares them
  std::vector<Part> parts_;
  std::vector<std::int64_t> next_;  // the frame after the last one each part's task took
  const std::function<double(std::int64_t)> weight_;
};

// How a page came to draw a part: its own, shared from another, or shared while the copies its own
// part waits for are made (such a share ends once they are, leaving its other frames to the next
// page free, so that the page begins its own part at once).
enum class Drawer { kOwn, kShared, kWhileCopying };

bool copiesPending(const DrawOpts& d) {
  return d.copiesMade.valid() && d.copiesMade.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
}

Status produce(const Context& ctx, PartBoard& board, std::size_t part, Drawer by, SegmentWriter& out,
               const std::function<void()>& tick, const DrawOpts& d, ffmpeg::AlphaWatch* watch) {
  const Part p = board.at(part);
  // Two thrown-away frames first: the page settles its media and fonts on the frames before the part.
  for (std::int64_t v : {p.a - 2, p.a - 1}) {
    std::int64_t j = std::max(d.first, v);
    if (auto s = seekTo(ctx, p.page, d, d.timeOf(d.source(j))); !s) return s;
    if (auto pic = picture(p.page, d); !pic) return Fail(pic.error());
  }
  d.tell(p.file.stem().string() + (by == Drawer::kOwn ? " ready" : " shared"));
  for (std::int64_t j = p.a;; j++) {
    if (by == Drawer::kWhileCopying && !copiesPending(d) && board.cut(part, j)) break;
    if (!board.take(part, j)) break;
    if (ctx.Done()) return Fail(ErrCancelled);
    double t = d.timeOf(d.source(j));
    if (watch && watch->Clear()) {
      return Fail(ffmpeg::ShowsThrough("by " + jsval::FormatNumber(std::round(t * 1000) / 1000) + "s"));
    }
    if (d.beforeFrame) d.beforeFrame(j);
    if (auto s = seekTo(ctx, p.page, d, t); !s) return s;
    auto pic = picture(p.page, d);
    if (!pic) return Fail(pic.error());
    std::string copy = watch ? *pic : std::string();
    if (auto put = out.Put(ctx, j, std::move(*pic)); !put) return put;
    if (watch) {
      if (auto w = watch->Write(copy); !w) {
        if (ctx.Done()) return Fail(ErrCancelled);
        return w;
      }
    }
    tick();
  }
  return {};
}

// Draws one part into the render's segments, with the transparency watch when the drawing is an
// opaque try.
Status drawPart(const Context& dctx, PartBoard& board, std::size_t part, Drawer by, const DrawOpts& d,
                SegmentWriter& out, const std::function<void()>& tick) {
  const Part p = board.at(part);
  std::unique_ptr<ffmpeg::AlphaWatch> watch;
  if (d.opaque) {
    auto w = ffmpeg::AlphaWatch::Start(dctx, d.tools);
    if (!w)
      return Fail(Errorf("render: 截帧失败: %w",
                         ffmpeg::ShowsThrough("(its alpha could not be read: " + w.error().text() + ")")));
    watch = std::move(*w);
  }
  Status r;
  try {
    r = produce(dctx, board, part, by, out, tick, d, watch.get());
  } catch (...) {
    r = Fail(PanickedCurrent());
  }
  d.tell(p.file.stem().string() + " drawn");
  if (watch) {
    if (r) r = watch->Finish(board.at(part).b - p.a);
    watch->Stop();
  }
  if (!r) return Fail(Errorf("render: 截帧失败: %w", r.error()));
  return {};
}

// Draws one page's part, then parts shared from the others until none has enough left; the page
// and browser are released once they have nothing more to draw. The encoders are the segments'.
Status drawOnPage(const Context& dctx, PartBoard& board, std::size_t first, const DrawOpts& d,
                  SegmentWriter& out, const std::function<void()>& tick) {
  const Part drawer = board.at(first);
  const std::string ext = drawer.file.extension().string();
  const fs::path dir = drawer.file.parent_path();
  auto fileFor = [&](std::size_t n) { return dir / Sprintf("part-%d%s", static_cast<std::int64_t>(n), ext); };
  // A page whose own part begins on a video still being copied draws shares of frames it can draw
  // now before its part, instead of waiting for the copy.
  auto drawableNow = [&](std::int64_t a, std::int64_t b) {
    // From the two frames a part settles on before its first.
    for (std::int64_t j = std::max(d.first, a - 2); j < b; j++)
      if (d.waitsForCopies(j)) return false;
    return true;
  };
  bool ownBegun = false;
  Drawer by = Drawer::kShared;
  auto nextPart = [&]() -> std::optional<std::size_t> {
    by = Drawer::kShared;
    if (ownBegun) return board.share(drawer, fileFor);
    if (d.waitsForCopies(drawer.a))
      if (auto early = board.share(drawer, fileFor, drawableNow)) {
        by = Drawer::kWhileCopying;
        return early;
      }
    ownBegun = true;
    by = Drawer::kOwn;
    return first;
  };
  Status result;
  for (std::optional<std::size_t> part = nextPart(); part && !dctx.Done(); part = nextPart()) {
    result = drawPart(dctx, board, *part, by, d, out, tick);
    if (!result) break;
  }
  if (d.release) d.release(drawer);
  return result;
}

// Draws every part, each page its own and then shares of the others', into segments fixed by the
// frame count (SegmentWriter); `parts` ends as the encoded segments in frame order, whether or not
// the drawing succeeded. The drawing parts are named by their number for the steps told.
Status drawParts(const Context& ctx, std::vector<Part>& parts, const DrawOpts& d) {
  auto [dctx, dcancel] = Context::WithCancel(ctx);
  std::mutex mu;
  std::optional<Error> first;
  std::int64_t done = 0;
  auto offer = [&](Error e) {
    {
      std::lock_guard<std::mutex> l(mu);
      if (!first) first = std::move(e);
    }
    dcancel();
  };
  auto tick = [&] {
    std::lock_guard<std::mutex> l(mu);
    done++;
    if (d.progress) d.progress(done, d.total);
  };
  SegmentWriterDeps sd{d.tools, d.rate, d.format, d.still, parts.front().file.parent_path(),
                       parts.front().file.extension().string(), [dcancel = dcancel] { dcancel(); }};
  SegmentWriter out(dctx, std::move(sd), d.first, d.total);
  PartBoard board(parts, d.weight);
  std::vector<std::thread> tasks;
  for (std::size_t i = 0; i < parts.size(); i++) {
    tasks.emplace_back([&, dctx = dctx, i] {
      try {
        if (auto s = drawOnPage(dctx, board, i, d, out, tick); !s) offer(s.error());
      } catch (...) {
        offer(PanickedCurrent());
      }
    });
  }
  for (auto& t : tasks) t.join();
  Status encoded = out.Finish();
  dcancel();
  parts.clear();
  for (const Segment& g : out.Segments()) parts.push_back(Part{nullptr, g.A, g.B, g.File, nullptr});
  if (ctx.Done()) return Fail(Errorf("render: %w", Error(ErrCancelled)));
  // An encoder that failed stopped the drawing: its error is the render's, not the cancelled pages'.
  if (!encoded && (!first || first->Is(ErrCancelled))) return Fail(Errorf("render: 编码失败: %w", encoded.error()));
  if (first) return Fail(*first);
  // A part left by a share cut short is drawn by the page that cut it once its own part is done, so
  // only a failure leaves one without a page.
  if (!board.allGiven()) return Fail(Errorf("render: %w", Error("frames were left to no page")));
  return {};
}

std::vector<std::string> assembleArgs(const ToolPaths& tools, const std::vector<Part>& parts,
                                      const fs::path& list, const std::optional<fs::path>& sound,
                                      const std::vector<std::string>& trailing, const fs::path& out) {
  std::vector<std::string> args = {tools.Ffmpeg, "-hide_banner", "-nostdin", "-loglevel", "error", "-y"};
  if (parts.size() == 1)
    args.insert(args.end(), {"-i", parts[0].file.string()});
  else
    args.insert(args.end(), {"-f", "concat", "-safe", "0", "-i", list.string()});
  if (sound) args.insert(args.end(), {"-i", sound->string(), "-map", "0:v", "-map", "1:a"});
  args.insert(args.end(), {"-c", "copy"});
  args.insert(args.end(), trailing.begin(), trailing.end());
  args.push_back(out.string());
  return args;
}

Status runJoin(const Context& ctx, const std::vector<std::string>& args) {
  ProcessOptions o;
  o.argv = args;
  auto r = ffmpeg::RunCtx(ctx, o);
  if (!r) return Fail(Errorf("ffmpeg 封装: %w\n%s", r.error(), ""));
  if (r->code != 0)
    return Fail(Errorf("ffmpeg 封装: %w\n%s", Error(ffmpeg::ExitText(r->code)),
                       std::string(ffmpeg::TrimSpace(r->err))));
  return {};
}

// Joins the parts and the sound into `out`. The join writes a hidden sibling that replaces the
// output only once it is whole, so a join that is stopped or fails (a full disk) leaves any earlier
// file of that name as it was.
Status runAssemble(const Context& ctx, const ToolPaths& tools, const std::vector<Part>& parts,
                   const std::optional<fs::path>& sound, const fs::path& out, const std::string& ext,
                   const ffmpeg::Format& f, const fs::path& partsDir, rate::Rate r) {
  std::vector<std::string> trailing = f.Tag;
  if (ext == ".mp4") trailing.insert(trailing.end(), {"-movflags", "+faststart"});
  std::error_code ec;
  if (parts.size() == 1 && !sound && trailing.empty()) {
    fs::rename(parts[0].file, out, ec);
    if (!ec) return {};
  }
  fs::path listPath = partsDir / "list.txt";
  if (parts.size() > 1) {
    std::vector<std::pair<std::string, std::int64_t>> each;
    for (const Part& p : parts) each.emplace_back(p.file.filename().string(), p.b - p.a);
    if (auto w = WriteFileAtomic(listPath, joinList(each, r), 0644); !w) return Fail(w.error());
  }
  // The sibling keeps the output's extension: ffmpeg picks the container by it.
  fs::path partial =
      out.parent_path() / ("." + out.filename().string() + "." + RandomHex(6) + ".partial" + ext);
  Status joined = runJoin(ctx, assembleArgs(tools, parts, listPath, sound, trailing, partial));
  if (joined) {
    fs::rename(partial, out, ec);
    if (ec) joined = Fail(Errorf("ffmpeg 封装: %w\n%s", Error(ec.message()), ""));
  }
  if (!joined) fs::remove(partial, ec);
  return joined;
}

// Where a render reads and writes: the film folder, the served root and the page, and the output.
struct Place {
  fs::path dir, root;
  std::string relSlash;  // the film folder relative to the root, with forward slashes
  std::string page;      // "film.html" or "index.html"
  std::string addrPath;  // the page's URL path on the server
  std::vector<std::string> allow;
  fs::path out;
  std::string ext;  // the output's extension in lower case
};

Status checkOptions(const RenderOpts& o, double fps) {
  if (auto s = supportedFPS(fps); !s) return s;
  if (o.Range && !o.Ranges.empty()) return Fail("render: choose a range or ranges, not both");
  if (o.Loudness && !IsLoudness(*o.Loudness))
    return Fail(
        Sprintf("render: --loudness is a target from %s to %s LUFS, e.g. --loudness=-14 for online video",
                jsval::FormatNumber(-70), jsval::FormatNumber(-5)));
  if (!o.Out.empty())
    if (auto s = checkContainer(o.Out, o.Alpha); !s) return Fail(Errorf("render: %w", s.error()));
  return {};
}

// An absolute, normal path without a trailing separator.
Result<fs::path> absoluteDir(const std::string& p) {
  std::error_code ec;
  fs::path d = fs::absolute(p.empty() ? "." : p, ec);
  if (ec) return Fail(ec.message());
  d = d.lexically_normal();
  if (!d.has_filename() && d != d.root_path()) d = d.parent_path();
  return d;
}

// The film folder, the served root, the page and its address.
Result<Place> placeOf(const std::string& folder, const RenderOpts& o) {
  Place pl;
  auto dir = absoluteDir(folder);
  if (!dir) return Fail(Errorf("render: 解析项目路径失败: %w", dir.error()));
  pl.dir = pl.root = *dir;
  if (!o.Root.empty()) {
    auto root = absoluteDir(o.Root);
    if (!root) return Fail(Errorf("render: 解析 Root 失败: %w", root.error()));
    pl.root = *root;
  }
  fs::path rel = pl.dir.lexically_relative(pl.root);
  pl.relSlash = rel.generic_string();
  if (rel.empty() || pl.relSlash == ".." || pl.relSlash.starts_with("../"))
    return Fail(Sprintf("render: %s 不在服务的根 %s 里", pl.dir.string(), pl.root.string()));
  std::error_code ec;
  pl.page = fs::exists(pl.dir / "film.html", ec) ? "film.html" : "index.html";
  // Without either page the browser would only wait out its limit on a missing address.
  if (pl.page == "index.html" && !fs::exists(pl.dir / pl.page, ec))
    return Fail(Sprintf("render: %s 里没有 film.html 或 index.html", pl.dir.string()));
  pl.addrPath = cleanURLPath({"/", pl.relSlash, pl.page});
  for (const auto& piece : rel)
    if (piece.string().starts_with(".") && piece.string() != ".") {
      pl.allow.push_back(cleanURLPath({"/", pl.relSlash}) + "/");
      break;
    }
  return pl;
}

// The output path, known before anything starts, so that a path that would overwrite one of the
// film's own files is refused while nothing has been made.
Status placeOutput(Place& pl, const RenderOpts& o) {
  if (!o.Out.empty()) {
    std::error_code ec;
    pl.out = fs::absolute(o.Out, ec);
    if (ec) return Fail(Errorf("render: 解析 --out 失败: %w", Error(ec.message())));
    pl.out = pl.out.lexically_normal();
  } else {
    pl.out = pl.dir / (pl.dir.filename().string() + ".mp4");
  }
  if (auto s = checkContainer(pl.out, o.Alpha); !s) return Fail(Errorf("render: %w", s.error()));
  pl.ext = AsciiLower(FileExtension(pl.out.filename().string()));
  for (const auto& f : filmFiles(pl.root, pl.relSlash, pl.page, o.Outside))
    if (sameInode(f, pl.out))
      return Fail(Sprintf("render: can't write %s: it is one of the film's own files", pl.out.string()));
  return {};
}

// Everything a render opens, closed in order however it returns.
struct Owned {
  std::unique_ptr<filmserve::Server> server;
  std::mutex listMu;  // guards browsers and pages: opening tasks add to them while others run
  std::vector<std::unique_ptr<browser::Browser>> browsers;
  std::vector<std::unique_ptr<browser::FilmPage>> pages;
  fs::path partsDir;

  ~Owned() {
    std::error_code ec;
    if (!partsDir.empty()) fs::remove_all(partsDir, ec);
    for (auto& p : pages)
      if (p) (void)p->Close();
    // Each browser waits for its process to end: all at once, so the render returns after the
    // slowest rather than after their sum.
    std::vector<std::thread> closing;
    for (auto& b : browsers)
      if (b) closing.emplace_back([&b] { (void)b->Close(); });
    for (auto& t : closing) t.join();
    if (server) (void)server->Close();
  }

  // Closes one page now and forgets it; any thread.
  void closePage(browser::FilmPage* page) {
    std::unique_ptr<browser::FilmPage> gone;
    {
      std::lock_guard<std::mutex> l(listMu);
      for (auto& p : pages)
        if (p.get() == page) gone = std::move(p);
    }
    if (gone) (void)gone->Close();
  }
  // Closes one browser now and forgets it; any thread, several at once.
  void closeBrowser(browser::Browser* b) {
    std::unique_ptr<browser::Browser> gone;
    {
      std::lock_guard<std::mutex> l(listMu);
      for (auto& x : browsers)
        if (x.get() == b) gone = std::move(x);
    }
    if (gone) (void)gone->Close();
  }
};

Error cancelled() { return Errorf("render: %w", Error(ErrCancelled)); }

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

  Result<browser::FilmPage*> open(browser::Browser* b) {
    // Each page in a window of its own: a browser's pages draw parts side by side, and a page shown
    // behind a later one would run no animation frames.
    auto opened = b->OpenWith(address, 1920, 1080, 0ms, 0ms, alpha, scale, true);
    if (!opened) return Fail(Errorf("render: 打开影片失败: %w", opened.error()));
    browser::FilmPage* p = opened->page.get();
    {
      std::lock_guard<std::mutex> l(own.listMu);
      own.pages.push_back(std::move(opened->page));
    }
    if (alpha && filmPage)
      if (auto s = p->AddStyle("html, body { background: transparent !important; }"); !s)
        return Fail(Errorf("render: %w", s.error()));
    tell("film opened");
    return p;
  }
  Result<browser::Browser*> launch() {
    auto b = browser::Launch(tools);
    if (!b) return Fail(Errorf("render: 启动浏览器失败: %w", b.error()));
    browser::Browser* raw = b->get();
    tell("browser launched");
    std::lock_guard<std::mutex> l(own.listMu);
    own.browsers.push_back(std::move(*b));
    return raw;
  }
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
  SeatTasks(Opener& op, const std::vector<int>& pagesEach, int firstIndex) {
    for (std::size_t i = 0; i < pagesEach.size(); i++) {
      std::size_t from = seats_.size();
      for (int k = 0; k < pagesEach[i]; k++)
        seats_.push_back(Seat{nullptr, Fail(Error("not opened")), firstIndex + static_cast<int>(i), k});
      int count = pagesEach[i];
      tasks_.emplace_back([this, &op, from, count] {
        try {
          auto b = op.launch();
          for (int k = 0; k < count; k++) {
            if (!b)
              seats_[from + k].page = Fail(b.error());
            else
              seats_[from + k].browser = *b;
          }
          if (b) openPages(op, from, count);
        } catch (...) {
          for (int k = 0; k < count; k++) seats_[from + k].page = Fail(PanickedCurrent());
        }
      });
    }
  }
  // Opens `count` more pages on the running browser `b` (the render's `index`th), numbered from `k`.
  SeatTasks(Opener& op, browser::Browser* b, int index, int k, int count) {
    for (int i = 0; i < count; i++) seats_.push_back(Seat{b, Fail(Error("not opened")), index, k + i});
    if (count > 0) tasks_.emplace_back([this, &op, count] { openPages(op, 0, count); });
  }
  ~SeatTasks() { join(); }
  // Waits for every task; the seats by browser, each browser's in page order.
  std::vector<Seat>& join() {
    for (auto& t : tasks_)
      if (t.joinable()) t.join();
    return seats_;
  }

 private:
  // Opens the film in the seats [from, from + count), which name their browser, all at once.
  void openPages(Opener& op, std::size_t from, int count) {
    auto openOne = [this, &op](std::size_t i) {
      try {
        seats_[i].page = op.open(seats_[i].browser);
      } catch (...) {
        seats_[i].page = Fail(PanickedCurrent());
      }
    };
    std::vector<std::thread> more;
    for (int k = 1; k < count; k++) more.emplace_back(openOne, from + k);
    openOne(from);
    for (auto& t : more) t.join();
  }

  std::vector<Seat> seats_;
  std::vector<std::thread> tasks_;
};

// The stretch of the film to draw: its time range, spans and frames.
struct Extent {
  double dur = 0, from = 0, to = 0;
  std::vector<Span> spans;
  rate::FrameRange frames;
};

Result<Extent> stretchOf(const browser::Meta& meta, const RenderOpts& o, double fps) {
  Extent st;
  st.dur = meta.Duration;
  if (!(st.dur > 0 && std::isfinite(st.dur))) {
    if (!o.Range && o.Ranges.empty())
      return Fail(Sprintf("render: 该页无有限时长(duration=%g),整片渲染需要时长;请给区间", meta.Duration));
    st.dur = std::numeric_limits<double>::infinity();
  }
  st.to = st.dur;
  if (!o.Ranges.empty()) {
    auto sel = RenderSelection(o.Ranges, fps, st.dur);
    if (!sel) return Fail(Errorf("render: %w", sel.error()));
    st.spans = sel->Spans;
    st.to = sel->Length;
  } else if (o.Range) {
    st.from = (*o.Range)[0];
    st.to = std::min((*o.Range)[1], st.dur);
  }
  st.frames = rate::Frames(st.from, st.to, fps);
  if (st.frames.Count < 1) return Fail(Sprintf("render: %g 到 %gs 之间无可渲染的帧", st.from, st.to));
  return st;
}

// A clip's rate as the timeline plays it: its speed for a video or sound within 0.1 to 100, else 1.
double clipSpeed(const filmdoc::FilmClip& clip, std::string_view kind) {
  if (kind != "page" && kind != "still" && clip.Speed && *clip.Speed >= 0.1 && *clip.Speed <= 100) return *clip.Speed;
  return 1;
}

// The film's length as the timeline gives it (its latest clip end on a shown track, at least
// 0.001 s), read from film.html alone: none unless every such clip states its two times, since a page
// or video without them has a length only the browser finds.
std::optional<double> filmLengthOf(const fs::path& filmFile) {
  auto text = ReadFile(filmFile);
  if (!text) return std::nullopt;
  filmdoc::FilmFile film = filmdoc::ReadFilmFile(*text);
  if (!film.Problems.empty()) return std::nullopt;
  double end = 0;
  for (const auto& track : film.Doc.Tracks) {
    if (track.Hidden) continue;
    for (const auto& clip : track.Clips) {
      if (clip.Time.size() != 2) return std::nullopt;
      std::string_view kind = clip.Sound ? "sound" : filmdoc::ClipKind(clip.Src);
      end = std::max(end, clip.At.value_or(0) + (clip.Time[1] - clip.Time[0]) / clipSpeed(clip, kind));
    }
  }
  return std::max(end, 0.001);
}

// The film times during which film.html's video clips may be on: from each one's start to its end
// as its two times give it, or on to the end of the film when they do not (a file's own length
// can only make a clip shorter). Unreadable: the whole film.
std::vector<Stretch> videoSpansOf(const fs::path& filmFile) {
  constexpr double kOn = std::numeric_limits<double>::infinity();
  auto text = ReadFile(filmFile);
  if (!text) return {{0, kOn}};
  filmdoc::FilmFile film = filmdoc::ReadFilmFile(*text);
  std::vector<Stretch> out;
  for (const auto& track : film.Doc.Tracks)
    for (const auto& clip : track.Clips) {
      if (clip.Sound || filmdoc::ClipKind(clip.Src) != "video") continue;
      double at = clip.At.value_or(0);
      double length = clip.Time.size() == 2 ? (clip.Time[1] - clip.Time[0]) / clipSpeed(clip, "video") : kOn;
      out.push_back({at, at + std::max(length, 0.0)});
    }
  return out;
}

// How many browsers draw `frames` frames: the given count, else the machine's default, and never
// more than the frames.
int workersFor(const RenderOpts& o, std::int64_t frames, const MachineFacts& m) {
  int w = o.Workers >= 1 ? o.Workers : DefaultWorkersFor(frames, m);
  return static_cast<int>(std::max<std::int64_t>(1, std::min<std::int64_t>(w, frames)));
}

// The most frames a render could draw, known before its first page says the film's length: those
// of the stretch film.html gives when it gives one, else those of the range, else of a film without
// end; so that the other browsers and pages start beside the first instead of after it.
std::int64_t framesBound(const RenderOpts& o, double fps, const std::optional<Extent>& known) {
  if (known) return known->frames.Count;
  std::int64_t frames = std::numeric_limits<std::int64_t>::max() / 2;
  if (o.Range && std::isfinite((*o.Range)[1]) && std::isfinite((*o.Range)[0]))
    frames = std::max<std::int64_t>(1, rate::Frames((*o.Range)[0], (*o.Range)[1], fps).Count);
  if (!o.Ranges.empty()) {
    double total = 0;
    for (const auto& r : o.Ranges) total += std::max(0.0, r[1] - r[0]);
    if (std::isfinite(total))
      frames = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(total * fps)) + 1);
  }
  return frames;
}

// How many pages draw `frames` frames on `browsers` browsers: the given count a browser, else the
// machine's (PagesFor), never fewer than the browsers nor more than the frames.
int pagesFor(const RenderOpts& o, int browsers, std::int64_t frames, const MachineFacts& m) {
  std::int64_t p = o.PagesPerBrowser >= 1
                       ? static_cast<std::int64_t>(browsers) * std::min(o.PagesPerBrowser, 4)
                       : PagesFor(browsers, frames, m);
  return static_cast<int>(std::max<std::int64_t>(browsers, std::min<std::int64_t>(p, frames)));
}

// The pages of each of `browsers` browsers for `pages` in all: as even as can be, the first ones
// one more.
std::vector<int> pagesEach(int browsers, int pages) {
  std::vector<int> out(static_cast<std::size_t>(std::max(browsers, 0)), 0);
  for (int i = 0; i < browsers; i++)
    out[static_cast<std::size_t>(i)] = pages / browsers + (i < pages % browsers ? 1 : 0);
  return out;
}

// Whether a stretch is long enough for copies of videos whose key frames lie far apart: for a
// shorter one a copy costs more than its seeks.
bool slowCopiesFor(const Extent& st, double fps) { return st.frames.Count >= 2 * fps; }

// A part's x264 encoder on four threads unless the format names its own: by default x264 runs half
// again as many threads as the machine has processors, each holding frames (about 0.95 GB at 1080p
// on 15 processors against 0.5 GB on four), while a part's frames come at the pace of one page's
// captures, which four threads outrun several times over.
void fewerEncoderThreads(ffmpeg::Format& f) {
  if (encoderOf(f) != "libx264" || std::find(f.Video.begin(), f.Video.end(), "-threads") != f.Video.end()) return;
  f.Video.insert(f.Video.end(), {"-threads", "4"});
}

// The render's format and, with Alpha and Clear, its fallback format.
Result<std::pair<ffmpeg::Format, std::optional<ffmpeg::Format>>> formatsOf(const std::string& ext,
                                                                           const RenderOpts& o,
                                                                           double scale) {
  const std::string kEven = "scale=trunc(iw/2)*2:trunc(ih/2)*2,";
  auto format = containerFormat(ext, o.Format);
  if (!format) return Fail(Errorf("render: %w", format.error()));
  if (scale != 1) format->Pix = kEven + format->Pix;
  fewerEncoderThreads(*format);
  std::optional<ffmpeg::Format> clear;
  if (o.Alpha && o.Clear) {
    auto c = containerFormat(ext, o.Clear);
    if (!c) return Fail(Errorf("render: %w", c.error()));
    if (scale != 1) c->Pix = kEven + c->Pix;
    fewerEncoderThreads(*c);
    clear = *c;
  }
  return std::pair{*format, clear};
}

// The render cache folder and a new parts folder in it, owned by `own` from now on.
Result<fs::path> makePartsDir(Owned& own, const fs::path& dir) {
  std::error_code ec;
  fs::path cacheDir = dir / ".film" / "cache" / "render";
  fs::create_directories(cacheDir, ec);
  if (ec) return Fail(Errorf("render: 建缓存目录失败: %w", Error(ec.message())));
  fs::permissions(cacheDir, fs::perms(0755), ec);
  sweepDeadParts(cacheDir);
  fs::path partsDir = cacheDir / Sprintf(".parts-%d-%s", static_cast<std::int64_t>(getpid()), RandomHex(6));
  if (!fs::create_directory(partsDir, ec) || ec)
    return Fail(Errorf("render: 建 parts 目录失败: %w", Error(ec ? ec.message() : "exists")));
  own.partsDir = partsDir;
  return partsDir;
}

// The videos of the render's film, as the copy step lists them.
std::vector<fs::path> filmVideosOf(const Place& pl, const RenderOpts& o) {
  std::string pagePath = pl.relSlash == "." ? pl.page : pl.relSlash + "/" + pl.page;
  if (pl.page == "film.html") return FilmVideosWith(pl.root, escapePath(pagePath), o.Outside);
  if (!o.Root.empty()) return FilmVideosWith(pl.root, "film.html", o.Outside);
  return {};
}

// Has seekable copies made of the film's videos, but for those in `left` (the early copies' own);
// true when a video that a page has already loaded now has a copy, so the pages must be opened again.
Result<bool> useSeekableCopies(const Context& ctx, const Place& pl, const RenderOpts& o, CopyState& copies,
                               browser::Browser* first, const std::string& origin, bool slowCheck,
                               const std::vector<fs::path>& left) {
  std::vector<fs::path> list;
  {
    std::lock_guard<std::mutex> l(copies.mu);
    list = copies.asked;
  }
  std::vector<fs::path> askedBefore = list;
  for (const auto& v : filmVideosOf(pl, o))
    if (std::find(list.begin(), list.end(), v) == list.end()) list.push_back(v);
  std::erase_if(list, [&](const fs::path& v) { return std::find(left.begin(), left.end(), v) != left.end(); });
  auto made = BrowserCopies(ctx, *copies.jobs, o.Tools, first, origin, pl.root, slowCheck, nullptr, list);
  std::map<fs::path, fs::path> early;
  {
    std::lock_guard<std::mutex> l(copies.mu);
    // Merged: the early copies may be made before these or after.
    for (const auto& [video, copy] : made) copies.copies[video] = copy;
    early = copies.early;
  }
  if (ctx.Done()) return Fail(cancelled());
  for (const auto& v : askedBefore) {
    auto m = made.find(v);
    auto e = early.find(v);
    if (m != made.end() && (e == early.end() || e->second != m->second)) return true;
  }
  return false;
}

// Opens the film again on every seat at once, so that each page loads the seekable copies.
Status reopenAll(Owned& own, Opener& op, std::vector<Seat>& seats) {
  std::vector<std::thread> tasks;
  std::vector<Status> got(seats.size());
  for (std::size_t i = 0; i < seats.size(); i++)
    tasks.emplace_back([&, i] {
      try {
        own.closePage(*seats[i].page);
        seats[i].page = op.open(seats[i].browser);
        if (!seats[i].page) got[i] = Fail(seats[i].page.error());
      } catch (...) {
        got[i] = Fail(PanickedCurrent());
      }
    });
  for (auto& t : tasks) t.join();
  for (auto& g : got)
    if (!g) return g;
  return {};
}

// The pages that draw: those `pagesEach` gives the first browsers, their first pages first, then
// their second; the other seats, and browsers left without one, are closed. Failures of the seats
// that are needed fail the render with their errors, one per line.
Result<std::vector<Seat>> seatsInUse(Owned& own, std::vector<Seat>& seats,
                                     const std::vector<int>& pagesEach) {
  auto wanted = [&](const Seat& s) {
    return s.b < static_cast<int>(pagesEach.size()) && s.k < pagesEach[static_cast<std::size_t>(s.b)];
  };
  std::vector<Seat> pages;
  std::set<browser::Browser*> used, idle;
  std::string joined;
  for (Seat& seat : seats) {
    if (!wanted(seat)) {
      if (seat.page) own.closePage(*seat.page);
      if (seat.browser) idle.insert(seat.browser);
      continue;
    }
    if (seat.browser) used.insert(seat.browser);
    if (!seat.page)
      joined += (joined.empty() ? "" : "\n") + seat.page.error().text();
    else
      pages.push_back(seat);
  }
  for (browser::Browser* b : idle)
    if (!used.count(b)) own.closeBrowser(b);
  if (!joined.empty()) return Fail(joined);
  std::stable_sort(pages.begin(), pages.end(), [](const Seat& x, const Seat& y) { return x.k < y.k; });
  return pages;
}

// Draws every part, and once more with the clear format when a pixel showed through; `parts` ends
// as the parts drawn, in frame order.
Result<bool> drawWithFallback(const Context& ctx, std::vector<Part>& parts, DrawOpts& d,
                              const std::optional<ffmpeg::Format>& clear) {
  const std::vector<Part> planned = parts;
  Status drawn = drawParts(ctx, parts, d);
  if (!drawn && drawn.error().Is(ffmpeg::ErrShowsThrough) && clear && !ctx.Done()) {
    std::error_code ec;
    for (const Part& p : parts) fs::remove(p.file, ec);
    parts = planned;
    d.format = *clear;
    d.opaque = false;
    Status again = drawParts(ctx, parts, d);
    if (!again) return Fail(again.error());
    return true;
  }
  if (!drawn) return Fail(drawn.error());
  return false;
}

// The mixed sound file in the parts folder, or none when the film has no sound to hear.
Result<std::optional<fs::path>> mixSound(const Context& ctx, const RenderOpts& o, const Place& pl,
                                         const browser::Meta& meta, const Extent& st, const ffmpeg::Format& f,
                                         const fs::path& partsDir) {
  std::vector<ffmpeg::Sound> sounds;
  for (const auto& s : meta.Sounds)
    sounds.push_back(ffmpeg::Sound{s.Clip, s.Src, s.At, s.From, s.To, s.Volume, s.Speed, s.Fade});
  std::vector<ffmpeg::Clip> clips = ffmpeg::Clips(o.Tools, pl.root, sounds, o.Ranges.empty() ? st.from : 0);
  if (!o.Ranges.empty()) clips = SelectionClips(clips, st.spans);
  if (ctx.Done()) return Fail(cancelled());
  if (clips.empty()) return std::optional<fs::path>();
  fs::path sf = partsDir / (pl.ext == ".mp4" ? "sound.m4a" : pl.ext == ".webm" ? "sound.webm" : "sound.wav");
  double length = st.to - st.from;
  if (!o.Loudness) {
    if (auto m = ffmpeg::MixClips(o.Tools, clips, sf, f.Audio, length); !m)
      return Fail(Errorf("render: 混音失败: %w", m.error()));
    return std::optional<fs::path>(sf);
  }
  fs::path mix = partsDir / "mix.wav";
  if (auto m = ffmpeg::MixClips(o.Tools, clips, mix, {"-c:a", "pcm_f32le"}, length); !m)
    return Fail(Errorf("render: 混音失败: %w", m.error()));
  if (auto l = ffmpeg::ToLoudness(ctx, o.Tools, mix, sf, f.Audio, *o.Loudness); !l) {
    if (ctx.Done()) return Fail(cancelled());
    return Fail(Errorf("render: 调响度失败: %w", l.error()));
  }
  return std::optional<fs::path>(sf);
}

// Starts the film page server, whose copy resolver notes the videos the pages ask for and hands
// out their seekable copies once they are made.
Status startServer(Owned& own, const Place& pl, const RenderOpts& o,
                   const std::shared_ptr<CopyState>& copies) {
  filmserve::Options sopts;
  sopts.Ffprobe = o.Tools.Ffprobe;
  sopts.Outside = o.Outside;
  sopts.Allow = pl.allow;
  sopts.Swap = [copies](const fs::path& file) -> fs::path {
    bool video = filmdoc::ClipKind(file.string()) == "video";
    std::shared_future<void> making;
    {
      std::lock_guard<std::mutex> l(copies->mu);
      if (video && std::find(copies->asked.begin(), copies->asked.end(), file) == copies->asked.end())
        copies->asked.push_back(file);
      const auto& early = copies->earlyVideos;
      if (std::find(early.begin(), early.end(), file) != early.end()) making = copies->earlyMade;
    }
    // The pages open while the early copies are made; one of their videos asked for meanwhile is
    // answered once they are, so that no page loads a file about to be swapped for its copy.
    if (making.valid()) making.wait();
    std::lock_guard<std::mutex> l(copies->mu);
    auto it = copies->copies.find(file);
    return it == copies->copies.end() ? fs::path() : it->second;
  };
  auto server = filmserve::ServeWith(pl.root, sopts);
  if (!server) return Fail(Errorf("render: 启动影片服务器失败: %w", server.error()));
  own.server = std::move(*server);
  return {};
}

DrawOpts drawOptsOf(const Extent& st, const RenderOpts& o, rate::Rate rt, double fps,
                    const std::pair<ffmpeg::Format, std::optional<ffmpeg::Format>>& formats) {
  DrawOpts d;
  d.tools = o.Tools;
  d.first = st.frames.First;
  d.total = st.frames.Count;
  d.fps = fps;
  d.dur = st.dur;
  d.still = o.Alpha ? "png" : "jpeg";
  d.format = formats.first;
  d.rate = rt;
  d.progress = o.Progress;
  d.beforeFrame = o.BeforeFrame;
  d.step = o.Step;
  d.spans = st.spans;
  d.opaque = formats.second.has_value();
  return d;
}

// The copies film.html alone shows a need for, made on a task of its own from the render's start,
// beside the browsers' launching; the film server serves them once made. Its futures and videos
// are handed to `copies` before the film server's first request.
class EarlyCopies {
 public:
  // Nothing is made without `known`: the need of a copy for slow seeking hangs on the stretch.
  EarlyCopies(const Context& ctx, const Place& pl, const RenderOpts& o, const std::shared_ptr<CopyState>& copies,
              const std::optional<Extent>& known, double fps) {
    if (!known) return;
    std::vector<fs::path> videos = filmVideosOf(pl, o);
    if (videos.empty()) return;
    {
      std::lock_guard<std::mutex> l(copies->mu);
      copies->earlyMade = done_.get_future().share();
      copies->earlyJudged = judged_.get_future().share();
      copies->earlyVideos = videos;
    }
    task_ = std::thread([this, ctx, tools = o.Tools, root = pl.root, copies, slow = slowCopiesFor(*known, fps),
                         videos, step = o.Step] {
      bool told = false;
      try {
        bool all = std::all_of(videos.begin(), videos.end(), [&](const fs::path& v) { return JudgedByFile(tools, v); });
        judged_.set_value(all);
        told = true;
        auto made = KnownCopies(ctx, *copies->jobs, tools, root, slow, videos);
        std::lock_guard<std::mutex> l(copies->mu);
        copies->early = made;
        for (const auto& [video, copy] : made) copies->copies[video] = copy;
      } catch (...) {
        // The copy step after the first page makes what could not be made here.
      }
      if (!told) judged_.set_value(false);
      if (step) step("copies made");
      done_.set_value();
    });
  }
  ~EarlyCopies() {
    if (task_.joinable()) task_.join();
  }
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
std::vector<fs::path> leftToEarly(CopyState& copies, browser::FilmPage& page) {
  std::shared_future<bool> judged;
  std::vector<fs::path> videos;
  {
    std::lock_guard<std::mutex> l(copies.mu);
    judged = copies.earlyJudged;
    videos = copies.earlyVideos;
  }
  if (!judged.valid() || !judged.get() || !PlaysH264(page)) return {};
  return videos;
}

// The film open in its browsers, ready to draw: the seats are opened at once beside the first,
// the copies made (or left to the early copies, which `copiesMade` then names), and the pages not
// needed closed.
Result<std::vector<Seat>> openSeats(const Context& ctx, Owned& own, Opener& op, const Place& pl,
                                    const RenderOpts& o, CopyState& copies, std::vector<SeatTasks*> opening,
                                    Seat& first, const Extent& st, double fps, const MachineFacts& facts,
                                    std::shared_future<void>& copiesMade) {
  std::vector<Seat> seats = {first};
  for (SeatTasks* t : opening) {
    std::vector<Seat>& more = t->join();
    seats.insert(seats.end(), more.begin(), more.end());
  }
  // The machine as it was before the browsers started, so the counts are the ones they were started for.
  int n = workersFor(o, st.frames.Count, facts);
  std::vector<int> each = pagesEach(n, pagesFor(o, n, st.frames.Count, facts));
  std::vector<fs::path> left = leftToEarly(copies, **first.page);
  if (!left.empty()) {
    std::lock_guard<std::mutex> l(copies.mu);
    copiesMade = copies.earlyMade;
  }
  auto reload =
      useSeekableCopies(ctx, pl, o, copies, first.browser, own.server->Origin(), slowCopiesFor(st, fps), left);
  if (!reload) return Fail(reload.error());
  if (o.Step) o.Step("copies");
  auto pages = seatsInUse(own, seats, each);
  if (!pages) return pages;
  if (*reload)
    if (auto s = reopenAll(own, op, *pages); !s) return Fail(s.error());
  if (ctx.Done()) return Fail(cancelled());
  return pages;
}

Result<RenderResult> renderWith(const std::string& folder, const RenderOpts& o) {
  const Context& ctx = o.Ctx;
  double fpsIn = o.FPS > 0 ? o.FPS : 30;
  if (auto s = checkOptions(o, fpsIn); !s) return Fail(s.error());
  auto pl = placeOf(folder, o);
  if (!pl) return Fail(pl.error());
  if (auto s = placeOutput(*pl, o); !s) return Fail(s.error());

  Owned own;
  auto copies = std::make_shared<CopyState>();
  copies->jobs = o.Copies ? o.Copies : std::make_shared<CopyJobs>();
  if (auto s = startServer(own, *pl, o, copies); !s) return Fail(s.error());
  double scale = o.Scale > 0 ? o.Scale : 1;
  auto tell = [&o](const std::string& what) {
    if (o.Step) o.Step(what);
  };
  tell("server");
  // The timeline opens page clips near the playhead only, so each browser opens its own part's.
  std::string address = own.server->Origin() + escapePath(pl->addrPath);
  // Its videos are fed frames decoded in order rather than sought frame by frame.
  if (pl->page == "film.html") address += "?film-pages=near&film-video=feed";
  Opener op{own, address, o.Alpha, pl->page == "film.html", scale, o.Step, o.Tools};
  rate::Rate rt = rate::ExactRate(fpsIn);
  double fps = static_cast<double>(rt.Num) / static_cast<double>(rt.Den);

  // The film's stretch when film.html alone tells it: the browsers started are the ones used, and
  // the copies it shows a need for are made while they start.
  std::optional<Extent> known;
  if (pl->page == "film.html")
    if (auto length = filmLengthOf(pl->dir / "film.html")) {
      browser::Meta m;
      m.Duration = *length;
      if (auto k = stretchOf(m, o, fps)) known = *k;
    }
  MachineFacts facts = Machine();
  EarlyCopies early(ctx, *pl, o, copies, known, fps);

  // The other browsers and pages start beside the first: launching and loading is most of a short
  // render's wait for its first frame.
  std::int64_t most = framesBound(o, fps, known);
  int browsersAtMost = workersFor(o, most, facts);
  std::vector<int> each = pagesEach(browsersAtMost, pagesFor(o, browsersAtMost, most, facts));
  SeatTasks others(op, std::vector<int>(each.begin() + 1, each.end()), 1);
  Seat first;
  auto firstBrowser = op.launch();
  if (!firstBrowser) return Fail(firstBrowser.error());
  first.browser = *firstBrowser;
  SeatTasks firstMore(op, first.browser, 0, 1, each[0] - 1);
  first.page = op.open(first.browser);
  if (!first.page) return Fail(first.page.error());
  browser::Meta meta = (*first.page)->meta();
  if (o.Warn)
    for (const auto& src : missingSounds(pl->root, pl->relSlash, pl->page))
      o.Warn(Sprintf("render: %s is not there: the film is rendered without that sound", src));

  auto st = stretchOf(meta, o, fps);
  if (!st) return Fail(st.error());
  auto formats = formatsOf(pl->ext, o, scale);
  if (!formats) return Fail(formats.error());
  auto partsDir = makePartsDir(own, pl->dir);
  if (!partsDir) return Fail(partsDir.error());
  std::shared_future<void> copiesMade;
  auto pages =
      openSeats(ctx, own, op, *pl, o, *copies, {&firstMore, &others}, first, *st, fps, facts, copiesMade);
  if (!pages) return Fail(pages.error());
  tell("seats");

  DrawOpts d = drawOptsOf(*st, o, rt, fps, *formats);
  std::vector<Stretch> videos;
  if (pl->page == "film.html") videos = videoSpansOf(pl->dir / "film.html");
  if (copiesMade.valid()) {
    d.copiesMade = copiesMade;
    d.videoSpans = videos;
  }
  // While copies are still being made no video frame can be drawn before they are: parts beginning
  // within a video would only wait, so the parts are of equal length then.
  if (!videos.empty())
    d.weight = [&d, videos](std::int64_t j) {
      return anyHolds(videos, d.timeOf(d.source(j))) ? kVideoFrameWeight : 1.0;
    };
  std::function<double(std::int64_t)> weight;
  if (!copiesMade.valid() || copiesMade.wait_for(0s) == std::future_status::ready) weight = d.weight;
  std::vector<Part> parts;
  int i = 0;
  for (const auto& [a, b] : partFrames(st->frames.First, st->frames.Count, static_cast<int>(pages->size()), weight)) {
    const Seat& seat = (*pages)[static_cast<std::size_t>(i)];
    parts.push_back(Part{*seat.page, a, b, *partsDir / Sprintf("part-%d%s", i, pl->ext), seat.browser});
    i++;
  }
  // A browser is closed with the last of its pages.
  std::mutex drawingMu;  // guards drawing: the parts' tasks release their pages at once
  std::map<browser::Browser*, int> drawing;
  for (const Seat& seat : *pages) drawing[seat.browser]++;
  if (!formats->second)
    d.release = [&own, &drawingMu, &drawing](const Part& p) {
      own.closePage(p.page);
      bool last = false;
      {
        std::lock_guard<std::mutex> l(drawingMu);
        last = --drawing[p.browser] == 0;
      }
      if (last) own.closeBrowser(p.browser);
    };
  auto usedClear = drawWithFallback(ctx, parts, d, formats->second);
  if (!usedClear) return Fail(usedClear.error());
  tell("drawn");

  std::optional<fs::path> soundFile;
  if (!o.Silent) {
    auto sound = mixSound(ctx, o, *pl, meta, *st, d.format, *partsDir);
    if (!sound) return Fail(sound.error());
    soundFile = *sound;
    tell("sound");
  }
  if (ctx.Done()) return Fail(cancelled());
  std::error_code ec;
  fs::create_directories(pl->out.parent_path(), ec);
  if (ec) return Fail(Errorf("render: 建输出目录失败: %w", Error(ec.message())));
  if (auto a = runAssemble(ctx, o.Tools, parts, soundFile, pl->out, pl->ext, d.format, *partsDir, rt); !a) {
    if (ctx.Done()) return Fail(cancelled());
    return Fail(Errorf("render: 封装成片失败: %w", a.error()));
  }
  tell("joined");

  RenderResult res;
  res.Out = pl->out.string();
  res.Encoder = encoderOf(d.format);
  for (const Span& s : st->spans) res.Ranges.push_back({s.From, s.To});
  res.UsedClear = *usedClear;
  return res;
}

}  // namespace

Result<RenderResult> RenderWith(const std::string& folder, const RenderOpts& opts) {
  try {
    return renderWith(folder, opts);
  } catch (...) {
    // Everything the render opened has been closed on the way out; the process goes on.
    return Fail(PanickedCurrent());
  }
}

Result<RenderResult> Render(const std::string& folder, const RenderOpts& opts) {
  return RenderWith(folder, opts);
}

}  // namespace fw::engine
