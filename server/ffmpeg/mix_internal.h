// The inner steps behind ffmpeg's `mix.h`, shared by the package's sources and its tests;
// other packages use the public header.
#pragma once

#include <string_view>

#include "ffmpeg/mix.h"

namespace fw::ffmpeg {

// One ffmpeg run's mix: its input arguments and its filter graph.
struct MixGraph {
  std::vector<std::string> inputs;  // the input arguments of every file, in input order
  std::string graph;
};

// The input arguments and filter graph that mix the clips into `duration` seconds of 48 kHz stereo:
// a file is read once (split when several clips use it), and each clip is cut, sped, faded, scaled
// and delayed to its place.
MixGraph mixGraph(const std::vector<Clip>& clips, double duration);
// The atempo chain for a playback rate, in steps of 0.5 to 2; empty for a rate within a millionth
// of 1 and for one that is not a positive finite number.
std::string tempo(double speed);
// The aeval filter that applies the fade's gain on the clip's film time (counted from its skip);
// empty without a fade or with neither an in nor an out ramp.
std::string fadeFilter(const std::optional<FadeSpec>& spec);
// The shortest decimal text that reads back the same, never with an exponent.
std::string trimFloat(double x);
// The number rounded to six decimals.
double round6(double x);
// The channels of the file's first audio stream: 0 when none or unreadable.
int audioChannels(const ToolPaths& tools, const std::filesystem::path& file);
// The file of a sound's URL path under the folder.
Result<std::filesystem::path> fileOf(const std::filesystem::path& folder, std::string_view src);
// The answer of FilterScriptOption for a run of "ffmpeg -hide_banner -version".
std::string filterScriptOptionFor(bool ran, std::string_view versionOutput);
// The time a mix may take: twice its duration plus two minutes.
double mixLimit(double duration);
// MixClips with its time limit in seconds.
Status mixClipsWithin(const ToolPaths& tools, const std::vector<Clip>& clips,
                      const std::filesystem::path& out, std::vector<std::string> codec, double duration,
                      double limitSeconds, const Context& ctx = Context());
// A time limit written as hours, minutes and seconds with unit letters (130 s is "2m10s").
std::string durationText(double seconds);

}  // namespace fw::ffmpeg
