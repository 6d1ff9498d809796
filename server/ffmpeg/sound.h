// One sound of the film as a film page reports it (the mix's input).
#pragma once

#include <array>
#include <optional>
#include <string>

namespace fw::ffmpeg {

struct Sound {
  std::string Clip;         // the clip's id
  std::string Src;          // the file's URL path on the film's origin
  double At = 0;            // film second where it starts
  double From = 0, To = 0;  // source seconds played
  double Volume = 0, Speed = 0;
  std::optional<std::array<double, 2>> Fade;  // fade-in and fade-out seconds
};

}  // namespace fw::ffmpeg
