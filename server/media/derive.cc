// Posters, frames, waveform peaks and loudness: one ffmpeg run per state of a source file.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "ffmpeg/loudness.h"
#include "jsval/object.h"
#include "jsval/value.h"
#include "media/internal.h"
#include "media/media.h"

namespace fw::media {

using jsval::FormatNumber;
using jsval::Round;

namespace {

// Putting -ss before -i makes ffmpeg seek in the input instead of decoding and dropping everything
// up to that moment. A height of -2 keeps the aspect ratio and rounds to an even number. The final
// "-" sends the one JPEG to standard output, which becomes the result of the run.
std::vector<std::string> pictureArgs(const std::string& seek, const std::string& file,
                                     const std::string& width, const char* quality) {
  return {"-v",    "error",      "-ss",     seek,    "-i",
          file,    "-frames:v",  "1",       "-vf",   "scale=" + width + ":-2",
          "-f",    "image2pipe", "-vcodec", "mjpeg", "-q:v",
          quality, "-"};
}

}  // namespace

Result<std::string> Media::Poster(const std::filesystem::path& base, std::string_view rel) {
  auto src = source(base, rel, links_);
  if (!src) return Fail(src.error());
  return cache_.cached(base, "posters", src->Key + ".jpg", [&]() -> Result<std::string> {
    // A failed first run is not reported: an error and an empty output both lead to the second
    // run, whose result or error is what the caller gets.
    auto first = tools_.Run("ffmpeg", pictureArgs("1", src->Abs.string(), "480", "4"), tools_.General, false);
    if (first && !first->empty()) return first;
    // A video shorter than a second has no picture at 1 s.
    return tools_.Run("ffmpeg", pictureArgs("0", src->Abs.string(), "480", "4"), tools_.General, false);
  });
}

double frameWidth(double w) {
  double even = 2 * Round(w / 2);
  // This has to come before the clamp, which would turn 0 into 32 and let NaN through, as NaN
  // compares false with both limits. So 0.4 gives 2 * Round(0.2) = 0 and then 160, while 7 gives 8
  // and is raised to 32.
  if (even == 0 || std::isnan(even)) even = 160;
  return std::clamp(even, 32.0, 640.0);
}

Result<std::string> Media::Frame(const std::filesystem::path& base, std::string_view rel, double ms,
                                 double w) {
  // Checked before the source is looked up, so a bad moment answers 400 even for a missing file.
  // NaN needs isfinite, since NaN < 0 is false.
  if (!std::isfinite(ms) || ms < 0) return Fail(mediaErr("which moment?", 400));
  std::string width = FormatNumber(frameWidth(w));
  auto src = source(base, rel, links_);
  if (!src) return Fail(src.error());
  // The name holds the moment rounded to a whole millisecond and the width after adjustment, so
  // widths 0 and 160 share one file. The seek below uses the unrounded moment: 1234.6 is named
  // 1235 but sought at 1.2346 s.
  std::string name = src->Key + "-" + FormatNumber(Round(ms)) + "-" + width + ".jpg";
  return cache_.cached(base, "frames", name, [&]() -> Result<std::string> {
    return tools_.Run("ffmpeg", pictureArgs(FormatNumber(ms / 1000), src->Abs.string(), width, "5"),
                      tools_.General, false);
  });
}

std::string peaksOf(std::string_view samples) {
  // An odd byte at the end is no whole sample and is left out.
  std::size_t count = samples.size() / 2;
  const auto* b = reinterpret_cast<const unsigned char*>(samples.data());
  jsval::Array peaks;
  peaks.reserve((count + 199) / 200);
  for (std::size_t start = 0; start < count; start += 200) {
    int peak = 0;
    for (std::size_t i = start; i < std::min(count, start + 200); ++i) {
      // Joining the bytes low first gives the same value on any host byte order, and the cast to
      // int16_t restores the sign: 00 80 becomes 0x8000, which is -32768.
      auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>(b[2 * i] | (b[2 * i + 1] << 8)));
      peak = std::max(peak, std::abs(static_cast<int>(v)));
    }
    // Peaks run from 0 to 1 with three decimals: 100 / 32768 = 0.00305 becomes 0.003, and 32768
    // becomes 1.
    peaks.push_back(jsval::Value::NewNumber(Round(peak / 32768.0 * 1000) / 1000));
  }
  return jsval::Stringify(
      jsval::Object({{"duration", static_cast<double>(count) / 8000}, {"peaks", std::move(peaks)}}));
}

Result<std::string> Media::Waveform(const std::filesystem::path& base, std::string_view rel) {
  auto src = source(base, rel, links_);
  if (!src) return Fail(src.error());
  return cache_.cached(base, "waves", src->Key + ".json", [&]() -> Result<std::string> {
    // The sample format, single channel and rate must match what peaksOf assumes: 200 samples at
    // 8000 per second make one peak for every 25 ms.
    auto raw = tools_.Run(
        "ffmpeg",
        {"-v", "error", "-i", src->Abs.string(), "-vn", "-ac", "1", "-ar", "8000", "-f", "s16le", "-"},
        tools_.General, false);
    if (!raw) return Fail(raw.error());
    return peaksOf(*raw);
  });
}

LoudnessValues LoudnessOf(std::string_view meterText) {
  // The ffmpeg package's reader gives minus infinity for every value it did not find.
  ffmpeg::Loudness l = ffmpeg::parseLoudness(meterText);
  LoudnessValues v;
  if (std::isfinite(l.I)) v.Lufs = l.I;
  if (std::isfinite(l.Peak)) v.Peak = l.Peak;
  return v;
}

std::string loudnessJSON(const LoudnessValues& v) {
  return jsval::Stringify(jsval::Object({{"lufs", v.Lufs}, {"peak", v.Peak}}));
}

Result<std::string> Media::Loudness(const std::filesystem::path& base, std::string_view rel, double from,
                                    std::optional<double> to) {
  // An empty stretch (from equal to `to`) is refused like a reversed one.
  if (!std::isfinite(from) || from < 0 || (to && (!std::isfinite(*to) || *to <= from)))
    return Fail(mediaErr("which part? from < to, in seconds", 400));
  auto src = source(base, rel, links_);
  if (!src) return Fail(src.error());
  std::string name = src->Key + "-" + FormatNumber(Round(from * 1000)) + "-" +
                     (to ? FormatNumber(Round(*to * 1000)) : "end") + ".json";
  return cache_.cached(base, "loudness", name, [&]() -> Result<std::string> {
    // Probing inside the maker means an answer already in the cache needs no facts.
    auto facts = ProbeFacts(base, rel);
    if (!facts) return Fail(facts.error());
    // Without an audio stream the map of 0:a:0 below would make ffmpeg fail, so the answer is
    // nulls, cached like a measured one.
    if (!facts->Audio) return loudnessJSON({});
    // No "-v error" here, unlike the other runs: ebur128 logs its summary at info level, and the
    // lower level would silence it.
    std::vector<std::string> args = {"-nostdin", "-hide_banner", "-nostats", "-ss", FormatNumber(from)};
    // -t takes a length, not an end: from 1.5 to 3 gives -t 1.5.
    if (to) args.insert(args.end(), {"-t", FormatNumber(*to - from)});
    args.insert(args.end(), {"-i", src->Abs.string(), "-map", "0:a:0", "-vn", "-af", "ebur128=peak=true",
                             "-f", "null", "-"});
    // The last argument asks for the error output, where the meter writes its summary; the null
    // muxer produces no data.
    auto err = tools_.Run("ffmpeg", args, tools_.General, true);
    if (!err) return Fail(err.error());
    return loudnessJSON(LoudnessOf(*err));
  });
}

}  // namespace fw::media
