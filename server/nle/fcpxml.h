// The FCPXML 1.10 writer: a planned timeline and the film's subtitles as the project document of
// Apple's editing program. The first video track is the primary storyline (holes filled with
// gaps); every other clip hangs on the storyline item covering its first frame: pictures of the
// other tracks in lanes above, sounds in lanes below, a picture's own sound inside that picture,
// and the subtitles as titles above every video track. Times are exact frame counts over the
// timeline's timebase. Pure: the same inputs always give the same text.
//
//   auto text = nle::FcpxmlDocument(timeline, cues);
//   if (!text) return text.error();  // overlapping primary clips, or a clip off the storyline
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "nle/cues.h"
#include "nle/timeline.h"

namespace fw::nle {

// Two clips of the first video track overlap (status 400).
inline constexpr ErrorId ErrPrimaryOverlap{"primary clips overlap"};
// A connected clip, an unlinked sound or a title starts where no storyline item is (status 400).
inline constexpr ErrorId ErrNoPrimarySegment{"no primary storyline segment"};

// One stretch of the primary storyline: frames Start..End (end exclusive) of a primary clip from
// its source frame In, or a gap (no Clip, In 0); Children are the lines of the items hung on it
// and Linked those of the sound linked to its clip.
struct PrimarySegment {
  std::int64_t Start = 0, End = 0, In = 0;
  const NleClip* Clip = nullptr;
  std::vector<std::string> Children, Linked;
};

// fcpxmlDocument with this machine's path rules.
Result<std::string> FcpxmlDocument(const NleTimeline& t, const std::vector<Cue>& cues);

}  // namespace fw::nle
