// How one output container is encoded.
#pragma once

#include <string>
#include <vector>

namespace fw::ffmpeg {

struct Format {
  std::vector<std::string> Video;  // video encoder arguments, after the input
  std::string Pix;                 // the filter every frame goes through before encoding, once in BT.709
  std::vector<std::string> Audio;  // audio encoder arguments, for the sound mix
  std::vector<std::string> Tag;    // arguments of the join of the encoded parts
  bool operator==(const Format&) const = default;
};

// H.264 at quality 16, limited-range BT.709 4:2:0, AAC 192k; the join rewrites the colour description.
Format FormatMP4();
// VP9 at quality 20 with an alpha plane, Opus 160k.
Format FormatWebM();
// ProRes 4444 at 10 bits with an alpha plane, 16-bit PCM.
Format FormatMOV();

}  // namespace fw::ffmpeg
