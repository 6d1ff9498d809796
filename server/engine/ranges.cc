/*
 * Turns requested time ranges into spans of whole frames packed end to end, then reads them back.
 * RenderSelection keeps a running frame total, so a span's At is the sum of the Counts before it.
 * SelectionFrame relies on that order, while SelectionClips adds up span lengths in seconds to
 * place its pieces.
 */
#include "engine/ranges.h"

#include <algorithm>
#include <cmath>

#include "base/format.h"
#include "jsval/value.h"
#include "rate/rate.h"

namespace fw::engine {

Result<Selection> RenderSelection(const std::vector<std::array<double, 2>>& ranges, double fps,
                                  double duration) {
  if (ranges.empty() || ranges.size() > 100) return Fail("ranges: choose 1 to 100 time ranges");
  Selection sel;
  std::int64_t at = 0;
  for (const auto& [from, to] : ranges) {
    if (!std::isfinite(from) || !std::isfinite(to) || from < 0 || !(from < to))
      return Fail("a range is [from, to] in seconds, to after from");
    std::int64_t m = rate::FrameOfTime(from, fps);
    // A range running past the film is cut at its end; one lying wholly past it leaves m >= o and
    // fails below.
    std::int64_t o = rate::FrameOfTime(std::min(to, duration), fps);
    if (m >= o)
      return Fail(
          Sprintf("nothing to render between %s and %s", jsval::FormatNumber(from), jsval::FormatNumber(to)));
    Span sp;
    sp.From = static_cast<double>(m) / fps;
    sp.To = static_cast<double>(o) / fps;
    sp.First = m;
    sp.At = at;
    sp.Count = o - m;
    at += sp.Count;
    sel.Spans.push_back(sp);
  }
  sel.Length = static_cast<double>(at) / fps;
  return sel;
}

std::int64_t SelectionFrame(const std::vector<Span>& spans, std::int64_t j) {
  if (spans.empty()) return j;
  const Span* sp = &spans.back();
  for (const Span& s : spans) {
    if (s.At + s.Count > j) {
      sp = &s;
      break;
    }
  }
  // Frames past the end hold the last span's last frame. The inner max keeps the upper bound from
  // falling below 0 when Count is 0.
  std::int64_t k = std::clamp<std::int64_t>(j - sp->At, 0, std::max<std::int64_t>(sp->Count - 1, 0));
  return sp->First + k;
}

std::vector<ffmpeg::Clip> SelectionClips(const std::vector<ffmpeg::Clip>& clips,
                                         const std::vector<Span>& spans) {
  std::vector<ffmpeg::Clip> out;
  double acc = 0;
  for (const Span& sp : spans) {
    for (const ffmpeg::Clip& c : clips) {
      double speed = c.Speed == 0 ? 1 : c.Speed;
      double s = std::max(sp.From, c.At);
      double e = std::min(sp.To, c.At + (c.To - c.From) / speed);
      if (!(s < e)) continue;
      ffmpeg::Clip piece = c;
      piece.At = acc + s - sp.From;
      // With speed 2, At 1 and From 0, a cut to film seconds 2 to 4 reads source seconds 2 to 6.
      piece.From = c.From + speed * (s - c.At);
      piece.To = c.From + speed * (e - c.At);
      // Skip grows by film seconds, without the speed factor.
      if (c.Fade) piece.Fade->Skip = c.Fade->Skip + (s - c.At);
      out.push_back(std::move(piece));
    }
    acc += sp.To - sp.From;
  }
  return out;
}

}  // namespace fw::engine
