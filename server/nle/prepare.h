// The small media workers of an editing-software export, one file at a time: sounds as 48 kHz PCM
// WAV (optionally a re-timed, padded stretch of them), videos in containers editing programs refuse
// as ProRes or PNG in MOV, stills in formats they refuse drawn at a pixel size into a transparent
// PNG, whether a folder takes new files, and what the film runtime loaded for every clip.
//
//   Status st = nle::transcode(ctx, "/out/media/clip.mov", file.Video, file.Job);  // "prores4444"
//   std::string af = nle::nleTempo(5);  // "atempo=2,atempo=2,atempo=1.25"
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace fw::browser {
class Browser;
}

namespace fw::nle {

// What the film runtime loaded for one clip: where it sits on the film's timeline, the span of its
// source that plays, the source's own length and its picture size when known.
struct LoadedClip {
  std::string ID;
  double At = 0, End = 0, From = 0, To = 0, Speed = 1;
  std::optional<double> Native, W, H;
};

// The script function that turns the film runtime's clip list into parseLoadedClips' JSON.
extern const std::string_view kLoadedClipsScript;

}  // namespace fw::nle
