// The video verb's runner: one video task started on the gateway (from a prompt, a first frame, a
// first and a last frame, or reference pictures sent as data addresses), polled until it ends with
// passing failures tolerated, and its result downloaded into the project's .film/cache/gen, from
// where Land moves it under assets/video.
//   rc.Say = [&](const std::string& line) { progress(line); };   // "Making a video with ..."
//   auto r = gen::runVideo(ctx, clean, rc);   // r->Files[0]: {assets/video/<out>.mp4, From = cache file}
#pragma once

#include <cstddef>

namespace fw::gen {

// The most a picture sent with a video request may hold.
inline constexpr std::size_t kVideoPictureMax = 10000000;

}  // namespace fw::gen
