#include "engine/ranges.h"

#include <algorithm>

namespace fw::engine {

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
      piece.From = c.From + speed * (s - c.At);
      piece.To = c.From + speed * (e - c.At);
      if (c.Fade) piece.Fade->Skip = c.Fade->Skip + (s - c.At);
      out.push_back(std::move(piece));
    }
    acc += sp.To - sp.From;
  }
  return out;
}

}  // namespace fw::engine
