// Subtitle cues as the exports hand them to editing programs: clipped to the film's time, put in
// an order where none overlaps the next, and the text a subtitle shows.
//
//   for (const nle::SeqCue& s : nle::SubtitleSequence(nle::CuesInRange(cues, 0, filmMs)))
//     show(nle::SubtitleText(s.Cue), s.Cue.StartMs, s.End);
#pragma once

#include <string>
#include <vector>

namespace fw::nle {

// One subtitle cue: times in milliseconds on the film's clock, its text and its speaker ("" for
// none).
struct Cue {
  double StartMs = 0, DurMs = 0;
  std::string Text, Speaker;
};

// A cue of a subtitle sequence and the time (ms) it ends there.
struct SeqCue {
  nle::Cue Cue;
  double End = 0;
};

// The cues cut to fromMs..toMs, in their order and counted from fromMs; a cue with nothing left
// inside is left out.
std::vector<Cue> CuesInRange(const std::vector<Cue>& cues, double fromMs, double toMs);
// The cues with text and a length, stably ordered by start, each ending no later than the next
// one starts; a cue left with no length is dropped.
std::vector<SeqCue> SubtitleSequence(const std::vector<Cue>& cues);
// "Speaker：Text" (a full-width colon) when the cue has a speaker, else the text.
std::string SubtitleText(const Cue& cue);

}  // namespace fw::nle
