/*
 * Cuts cues to a time range, orders them without overlaps and builds their shown text, working on
 * copies so that the caller's cues stay unchanged.
 */
#include "nle/cues.h"

#include <algorithm>

#include "base/utf16.h"

namespace fw::nle {

std::vector<Cue> CuesInRange(const std::vector<Cue>& cues, double fromMs, double toMs) {
  std::vector<Cue> out;
  for (const Cue& c : cues) {
    double start = std::max(fromMs, c.StartMs), end = std::min(c.StartMs + c.DurMs, toMs);
    // A cue that just touches the range goes too: for 1000..2000, one at 500 lasting 500 gives
    // 1000 for both start and end.
    if (!(start < end)) continue;
    Cue kept = c;
    kept.StartMs = start - fromMs;
    kept.DurMs = end - start;
    out.push_back(std::move(kept));
  }
  return out;
}

std::vector<SeqCue> SubtitleSequence(const std::vector<Cue>& cues) {
  std::vector<Cue> kept;
  for (const Cue& c : cues)
    if (!JSBlank(c.Text) && c.DurMs > 0) kept.push_back(c);
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Cue& a, const Cue& b) { return a.StartMs < b.StartMs; });
  std::vector<SeqCue> out;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    double end = kept[i].StartMs + kept[i].DurMs;
    // Cues at 0 and 1000, each 3000 long, end at 1000 and 4000. Of two with the same start, the
    // earlier is left without length and dropped.
    if (i + 1 < kept.size()) end = std::min(end, kept[i + 1].StartMs);
    if (end > kept[i].StartMs) out.push_back({kept[i], end});
  }
  return out;
}

std::string SubtitleText(const Cue& cue) {
  return cue.Speaker.empty() ? cue.Text : cue.Speaker + "\uFF1A" + cue.Text;
}

}  // namespace fw::nle
