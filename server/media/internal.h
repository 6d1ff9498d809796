// The inner steps behind media's public headers, shared by its sources and its tests.
#pragma once

#include <string_view>

#include "media/cache.h"
#include "media/media.h"
#include "media/previews.h"
#include "media/proxy.h"
#include "media/tool.h"

namespace fw::media {

// Whether the segment names the tool folder: ".film" (cut at ":", trailing dots and blanks dropped,
// any case) or its short name "film~" and digits.
bool isToolFolder(std::string_view seg);

// A file's modification time in milliseconds since 1970, with its fraction.
double mtimeMsOf(const struct stat& st);

// Readable (with `links`), then the file's facts: media error 404 `rel` + " is not there" when it is
// missing or not a regular file. The key hashes `rel` exactly as given, the size and the
// modification time.
Result<Source> source(const std::filesystem::path& base, std::string_view rel,
                      const LinkRule& links = nullptr);

// The first `digits` lowercase hexadecimal digits of the SHA-1 of the bytes (at most 40).
std::string sha1Hex(std::string_view bytes, std::size_t digits);

// The key of a source state, exposed for its tests.
std::string sourceKey(std::string_view rel, double size, double mtimeMs);

// The facts JSON made from ffprobe's JSON output; the reader's failure when it is not JSON.
Result<std::string> probeJSON(std::string_view ffprobeOut);
// The frame width used for a wanted width.
double frameWidth(double w);
// The waveform JSON of raw signed 16-bit little-endian mono samples.
std::string peaksOf(std::string_view samples);

// {"lufs":<number or null>,"peak":<number or null>}.
std::string loudnessJSON(const LoudnessValues& v);

// Orders two names by their UTF-16 units, as the browser compares texts.
bool unitsLess(std::string_view a, std::string_view b);

// The scale that keeps the stage's shorter side at most `height` pixels, never above 1.
double previewScale(double stageW, double stageH, int height);

// The integer part in upper-case hexadecimal, at least two digits.
std::string upperHex(double n);

// One keyframe every half second of the frame rate (at least 1).
int keyframeInterval(double fps);
// The reason shown for a failed encoding: the last meaningful line of its text, at most 300 units.
std::string reasonOf(std::string_view failure);
// The 20 hex digits naming the proxy of a file of that size and time at that height.
std::string proxyKey(double size, double mtimeMs, int height);

// Encodes `m.Video` into `m.Out` (through `m.Out` + ".part.mp4"), reporting progress 0..0.99 on the
// encoding's task; ends the encoder and fails with ErrCancelled when `ctx` ends; fails with
// "spawn ffmpeg ENOENT" when ffmpeg is missing, else with ffmpeg's trimmed error output or
// "ffmpeg exit N". Leaves no temporary file behind.
Status makeProxy(const Context& ctx, const std::string& ffmpeg, const ProxyMake& m,
                 const std::function<void(double)>& progress);

// A media error with that text and status: 400 bad value or path, 404 source missing, 422 tool
// failed, 501 tool missing.
Error mediaErr(std::string msg, int status);

// The last line of the text trimmed at both ends, or the fallback when that is empty.
std::string lastLine(std::string_view text, std::string_view fallback);

}  // namespace fw::media
