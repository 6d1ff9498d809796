// The film's sound: its sound clips and the videos' own sound, each placed where its clip sits,
// played at its clip's speed, faded and levelled, summed by one ffmpeg run.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/tools.h"
#include "ffmpeg/sound.h"

namespace fw::ffmpeg {

// MixClips was given no clip.
inline constexpr ErrorId ErrNoAudio{"无音轨"};

// A clip's fades, in film seconds.
struct FadeSpec {
  double In = 0;      // fade-in length
  double Out = 0;     // fade-out length
  double Length = 0;  // the clip's whole length on the film
  double Skip = 0;    // how much of the clip lies before the mix's start
  bool operator==(const FadeSpec&) const = default;
};

// One sound to mix.
struct Clip {
  std::string File;  // absolute path of the media file
  double At = 0;     // seconds into the mix where it starts (>= 0)
  double From = 0;   // the stretch of the file played, in the file's own seconds
  double To = 0;
  double Volume = 1;  // gain factor
  double Speed = 1;   // playback rate, above 0
  std::optional<FadeSpec> Fade;
  int Channels = 0;  // channel count of the file's first audio stream
  bool operator==(const Clip&) const = default;
};

// The clips of the sounds a film page reported: files under `folder` (the root that served the
// page), timed so that film second `start` is 0. Sounds that cannot be used are left out.
std::vector<Clip> Clips(const ToolPaths& tools, const std::filesystem::path& folder,
                        const std::vector<Sound>& sounds, double start);

// Mixes the clips into `out` with the audio codec arguments (empty: AAC at 192k), `duration`
// seconds long. An empty list gives ErrNoAudio.
Status MixClips(const ToolPaths& tools, const std::vector<Clip>& clips, const std::filesystem::path& out,
                std::vector<std::string> codec, double duration);
// MixClips whose ffmpeg also ends when `ctx` ends (the error is then ErrCancelled's "cancelled").
Status MixClipsContext(const Context& ctx, const ToolPaths& tools, const std::vector<Clip>& clips,
                       const std::filesystem::path& out, std::vector<std::string> codec, double duration);

// The ffmpeg option that reads a filter graph from a file: "-filter_complex_script" before
// ffmpeg 7, "-/filter_complex" from 7 on or when the version cannot be read. Worked out once for
// each ffmpeg program.
std::string FilterScriptOption(const ToolPaths& tools);

}  // namespace fw::ffmpeg
