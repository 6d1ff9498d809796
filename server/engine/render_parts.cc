// The parts of a render and the board their pages share them on: each page draws its own part
// into the segments, then later halves of the parts with the most left.
#include <algorithm>
#include <cmath>
#include <mutex>
#include <thread>

#include "base/format.h"
#include "engine/render_internal.h"
#include "engine/segments_internal.h"
#include "ffmpeg/clear.h"
#include "jsval/value.h"

namespace fw::engine {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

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

namespace {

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

}  // namespace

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

}  // namespace fw::engine
