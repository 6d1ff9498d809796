// The inner steps behind ffmpeg's `mix.h`, shared by the package's sources and its tests;
// other packages use the public header.
#pragma once

#include "ffmpeg/mix.h"

namespace fw::ffmpeg {

MixGraph mixGraph(const std::vector<Clip>& clips, double duration);
std::string tempo(double speed);
std::string fadeFilter(const std::optional<FadeSpec>& spec);
// The shortest decimal text that reads back the same, never with an exponent.
std::string trimFloat(double x);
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
Status mixClipsWithin(const ToolPaths& tools, const std::vector<Clip>& clips, const std::filesystem::path& out,
                      std::vector<std::string> codec, double duration, double limitSeconds,
                      const Context& ctx = Context());
// A time limit written as hours, minutes and seconds with unit letters (130 s is "2m10s").
std::string durationText(double seconds);

}  // namespace fw::ffmpeg
