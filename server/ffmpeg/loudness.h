// Brings a mixed sound to a loudness target (LUFS) with its true peak at or below -1 dBTP,
// measuring with ffmpeg's EBU R128 meter and correcting up to three times.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/tools.h"

namespace fw::ffmpeg {

// A measurement; minus infinity stands for silence or a value the meter did not give.
struct Loudness {
  double I = 0;     // integrated loudness, LUFS
  double Peak = 0;  // true peak, dBFS
};

// Measures a sound file.
Result<Loudness> LoudnessOf(const Context& ctx, const ToolPaths& tools, const std::filesystem::path& file);

// Writes `out` from `mix` at the target loudness, encoded with the audio codec arguments.
Status ToLoudness(const Context& ctx, const ToolPaths& tools, const std::filesystem::path& mix,
                  const std::filesystem::path& out, const std::vector<std::string>& codec, double target);

Loudness parseLoudness(std::string_view meterText);

}  // namespace fw::ffmpeg
