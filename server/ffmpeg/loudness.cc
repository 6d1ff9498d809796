/*
 * Measures loudness with ffmpeg's ebur128 filter and encodes a sound again until it meets a
 * target. ToLoudness measures the mix, then alternates between encoding with a gain and limiter
 * and measuring the result, which steers the next pass. Both steps go through runFFmpeg, whose
 * returned error output is where the meter prints its report.
 */
#include "ffmpeg/loudness.h"

#include <re2/re2.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/format.h"
#include "ffmpeg/child.h"
#include "ffmpeg/internal.h"

namespace fw::ffmpeg {

namespace {

constexpr double kNegInf = -std::numeric_limits<double>::infinity();

// The whole capture has to convert: "-2.1.3" fits the patterns, but strtod stops at the second
// dot, so it counts as not given.
double meterNumber(std::string_view text, const RE2& re) {
  std::string cap;
  if (!RE2::PartialMatch(text, re, &cap)) return kNegInf;
  if (cap == "-inf") return kNegInf;
  char* end = nullptr;
  double v = std::strtod(cap.c_str(), &end);
  if (cap.empty() || end != cap.c_str() + cap.size() || !std::isfinite(v)) return kNegInf;
  return v;
}

}  // namespace

Result<std::string> runFFmpeg(const Context& ctx, const ToolPaths& tools,
                              const std::vector<std::string>& args) {
  if (ctx.Done()) return Fail(ErrCancelled);
  ProcessOptions opts;
  opts.argv = {tools.Ffmpeg, "-hide_banner", "-nostdin", "-nostats"};
  opts.argv.insert(opts.argv.end(), args.begin(), args.end());
  opts.out = Stdio::Null;
  auto r = RunCtx(ctx, opts);
  if (!r) {
    if (r.error().Is(ErrCancelled)) return Fail(ErrCancelled);
    return Fail(r.error());
  }
  // Checked before the exit code, so a run ended by a cancel is reported as cancelled and not as
  // an ffmpeg failure.
  if (ctx.Done()) return Fail(ErrCancelled);
  if (r->code != 0) {
    std::string_view t = TrimSpace(r->err);
    auto nl = t.rfind('\n');
    std::string_view last = nl == std::string_view::npos ? t : t.substr(nl + 1);
    return Fail(Sprintf("ffmpeg: %s", last));
  }
  return r->err;
}

Loudness parseLoudness(std::string_view text) {
  static const RE2 iRe(R"(I:\s+(-?[\d.]+|-inf) LUFS)");
  static const RE2 peakRe(R"(Peak:\s+(-?[\d.]+|-inf) dBFS)");
  // The lines the meter prints per frame also hold "I:" and come first, so only the text from the
  // last summary on is searched.
  auto at = text.rfind("Summary:");
  if (at == std::string_view::npos) return {kNegInf, kNegInf};
  text = text.substr(at);
  Loudness l{meterNumber(text, iRe), meterNumber(text, peakRe)};
  if (l.I <= -70) l.I = kNegInf;
  return l;
}

Result<Loudness> LoudnessOf(const Context& ctx, const ToolPaths& tools, const std::filesystem::path& file) {
  auto out =
      runFFmpeg(ctx, tools, {"-i", file.string(), "-vn", "-af", "ebur128=peak=true", "-f", "null", "-"});
  if (!out) return Fail(out.error());
  return parseLoudness(*out);
}

// The limiter takes a linear level: -2 dB is 10^(-2/20) = 0.7943. It works at 192 kHz so that it
// also sees peaks lying between the samples at 48 kHz.
std::string loudnessFilter(double gainDB, double ceilingDB) {
  return Sprintf(
      "aresample=%d,volume=%sdB,alimiter=limit=%s:attack=3:release=60:level=false:asc=1:latency=1,aresample=%"
      "d",
      192000, Sprintf("%.2f", gainDB), Sprintf("%.4f", std::pow(10.0, ceilingDB / 20)), 48000);
}

Status ToLoudness(const Context& ctx, const ToolPaths& tools, const std::filesystem::path& mix,
                  const std::filesystem::path& out, const std::vector<std::string>& codec, double target) {
  auto m = LoudnessOf(ctx, tools, mix);
  if (!m) return Fail(m.error());
  auto encode = [&](const std::string& filter) -> Status {
    std::vector<std::string> args = {"-v", "error", "-y", "-i", mix.string()};
    if (!filter.empty()) args.insert(args.end(), {"-af", filter});
    args.insert(args.end(), codec.begin(), codec.end());
    args.insert(args.end(), {"-ar", "48000", out.string()});
    auto r = runFFmpeg(ctx, tools, args);
    if (!r) return Fail(r.error());
    return {};
  };
  if (std::isinf(m->I)) return encode("");
  // Each pass starts again from the mix, so the gain is the total and not a step: for -14 from a
  // mix at -20 it is 6, and an output at -15 makes it 7.
  double gain = target - m->I;
  double ceiling = -2;
  for (int pass = 0; pass < 3; pass++) {
    if (auto e = encode(loudnessFilter(gain, ceiling)); !e) return e;
    auto got = LoudnessOf(ctx, tools, out);
    if (!got) return Fail(got.error());
    if (std::fabs(got->I - target) <= 0.5 && got->Peak <= -1) break;
    // An output the meter calls silent gives no direction; the gain stays as it was.
    if (std::isfinite(got->I)) gain += target - got->I;
    // Lowers the ceiling by the overshoot above -1 plus 0.1 dB to spare: a peak of 0.2 takes it
    // from -2 to -3.3.
    if (got->Peak > -1) ceiling -= got->Peak + 1 + 0.1;
  }
  return {};
}

}  // namespace fw::ffmpeg
