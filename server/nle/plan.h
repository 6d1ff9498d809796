// The timeline planner: the film's pictures and sounds as an editing-software timeline. It decides
// clip by clip whether the editing program can show the source itself (copied, linked, transcoded,
// rasterized) or the film must render the clip, gives each source one file with a unique name,
// lays pictures in lanes per film track and sounds by role or film track (or one mixed stem per
// role), links a video with its own sound and turns volumes and fades into gains and keyframes.
// No input or output; nothing kept between calls.
//
//   nle::NlePlanOptions o{.Name = "Trailer", .Fps = 25, .MediaDir = "/out/Trailer/media"};
//   auto t = nle::PlanNleTimeline(1920, 1080, film.Duration, pictures, sounds, o);
//   if (!t) return t.error();  // only the source grouping fails: a sound without a film track
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "nle/timeline.h"

namespace fw::nle {

struct NlePlanOptions {
  std::string Name;  // the timeline's name; empty: "Frindlewick", and "Film" in stem file names
  double Fps = 30;
  std::string Audio = "clips";     // "stems": one mixed sound per role in place of the sound clips
  std::string Media = "copy";      // "link": sources an editing program takes are linked in place
  std::string MediaDir;            // absolute path of the export's media folder
  std::vector<std::string> Stems;  // the roles whose stem has been mixed
  std::string Grouping = "roles";  // "source": audio grouped by film track (FCPXML)
  std::string AlphaCodec;          // for foreign videos with transparency; empty: "prores4444"
  // How a file's path is made of the media folder and its name; absent: the two joined.
  std::function<std::string(const std::string& dir, const std::string& name)> PathOf;
};

// A sound of the source grouping without a film track (status 400).
inline constexpr ErrorId ErrNoSourceTrack{"audio clip has no source track"};

// An audio group: its key ("voice", "track-2"), its track name and, for the source grouping, the
// film track it carries.
struct AudioGroup {
  std::string Key, Name;
  std::optional<std::int64_t> SourceTrack;
};

// The timeline of a film of the given stage size and duration (seconds). Clips that cannot be
// placed (no length, an in-point at or past the end of their measured source, a sound whose file
// has none) are left out; the only error is sourceAudioGroups'.
Result<NleTimeline> PlanNleTimeline(std::int64_t width, std::int64_t height, double durationSec,
                                    const std::vector<NlePicture>& pictures,
                                    const std::vector<NleSound>& sounds, const NlePlanOptions& options);

}  // namespace fw::nle
