// The video verb's runner: one video task started on the gateway (from a prompt, a first frame, a
// first and a last frame, or reference pictures sent as data addresses), polled until it ends with
// passing failures tolerated, and its result downloaded into the project's .film/cache/gen, from
// where Land moves it under assets/video.
//   rc.Say = [&](const std::string& line) { progress(line); };   // "Making a video with ..."
//   auto r = gen::runVideo(ctx, clean, rc);   // r->Files[0]: {assets/video/<out>.mp4, From = cache file}
#pragma once

#include <chrono>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "gen/errors.h"
#include "jsval/value.h"

namespace fw::gen {

// The most a picture sent with a video request may hold.
inline constexpr std::size_t kVideoPictureMax = 10000000;

// The runner of video. Errors: "--prompt is required.", the landing name's, pictureURI's,
// "Frindlewick did not take the request.", "Frindlewick could not make the video: <why>",
// "Frindlewick answered with something that is not a video task.", downloadVideo's, mapHomeErr's
// and the context's own.
Result<RunResult> runVideo(const Context& ctx, const jsval::Value& args, const RunContext& rc);

// The data address of a picture the request names (read through rc.Read, else from the project).
// Errors: "video has no way to read <path>.", code 2 "<path> is not a path inside the project.",
// "<path> could not be read (<why>).", "<path> is too large to send (<n> MB); use a smaller picture.".
Result<std::string> pictureURI(const std::string& path, const RunContext& rc);

// The finished video of task `id` streamed into <root>/.film/cache/gen/<safe id>.mp4, tried up to
// five times a poll interval apart while the failures pass. Errors: "The video could not be saved
// (<why>).", mapHomeErr's and the context's own; a failed attempt leaves no file.
Result<std::string> downloadVideo(const Context& ctx, const std::string& id,
                                  std::chrono::milliseconds interval, Gateway& gateway,
                                  const std::string& root);

// Whether a failed gateway call may be made again: not once the context ended; yes below HTTP or
// for a status of 500 and more; no for any other status.
bool videoTransient(const Context& ctx, const Error& e);

}  // namespace fw::gen
