/*
 * Builds the argument lists for three outputs, MP4, WebM and MOV, sharing one helper that appends
 * the same BT.709 limited-range tags to the video arguments.
 */
#include "ffmpeg/format.h"

namespace fw::ffmpeg {

namespace {

std::vector<std::string> withColourTags(std::vector<std::string> v) {
  for (const char* a :
       {"-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range", "tv"})
    v.emplace_back(a);
  return v;
}

}  // namespace

Format FormatMP4() {
  return Format{
      withColourTags({"-c:v", "libx264", "-preset", "medium", "-crf", "16"}),
      "format=yuv420p",
      {"-c:a", "aac", "-b:a", "192k"},
      {"-bsf:v",
       "h264_metadata=colour_primaries=1:transfer_characteristics=1:matrix_coefficients=1:video_full_range_"
       "flag=0"},
  };
}

// With libvpx-vp9, a bitrate of 0 lets -crf alone set the quality; another bitrate would cap it.
// setparams only labels the frames as BT.709 and converts no pixels.
Format FormatWebM() {
  return Format{
      withColourTags({"-c:v", "libvpx-vp9", "-b:v", "0", "-crf", "20", "-row-mt", "1"}),
      "format=yuva420p,setparams=colorspace=bt709:color_primaries=bt709:color_trc=bt709",
      {"-c:a", "libopus", "-b:a", "160k"},
      {},
  };
}

Format FormatMOV() {
  return Format{
      withColourTags({"-c:v", "prores_ks", "-profile:v", "4444", "-vendor", "apl0"}),
      "format=yuva444p10le,setparams=colorspace=bt709:color_primaries=bt709:color_trc=bt709",
      {"-c:a", "pcm_s16le"},
      {},
  };
}

}  // namespace fw::ffmpeg
