/*
 * Turns export choices into ffmpeg arguments and picture sizes, and runs ffmpeg with them.
 * Encoding picks the encoder arguments for a codec and quality; FrameBox fits the stage into a
 * ratio, the size functions scale that box to an output, and Framing writes the matching filter.
 * All sizes pass through Even, since the encoders used with yuv420p refuse odd sides.
 * RunFFmpegWith starts the child process and turns its end into a status, with cancellation taking
 * precedence over other failures.
 */
#include "exports/encoding.h"

#include <algorithm>
#include <cmath>
#include <regex>

#include "base/process.h"
#include "exports/queue.h"
#include "jsval/value.h"

namespace fw::exports {

namespace {

Error refusal(const std::string& msg) { return Error(msg, ErrExport, 400); }

// Per quality, the CRF value for each software encoder, where lower means better and larger, and
// the bits per pixel for encoders that are driven by bit rate instead.
struct Quality {
  int x264, x265, vp9;
  double bpp;
};
std::optional<Quality> qualityOf(const std::string& q) {
  if (q == "standard") return Quality{23, 28, 36, 0.07};
  if (q == "high") return Quality{18, 23, 30, 0.11};
  if (q == "master") return Quality{14, 19, 20, 0.2};
  return std::nullopt;
}

const std::vector<std::string> kBT709{"-colorspace", "bt709", "-color_primaries", "bt709",
                                      "-color_trc",  "bt709", "-color_range",     "tv"};
// Writes the BT.709 and limited-range marks into the HEVC stream's own headers without encoding
// again, so that they agree with the tags in kBT709.
const std::vector<std::string> kHEVCMeta{"-bsf:v",
                                         "hevc_metadata=colour_primaries=1:transfer_characteristics=1:matrix_"
                                         "coefficients=1:video_full_range_flag=0"};
constexpr const char* kSetParams = "setparams=colorspace=bt709:color_primaries=bt709:color_trc=bt709";

// Takes its list by value, so the caller's arguments are extended in a copy and kBT709 stays as it
// is.
std::vector<std::string> with709(std::vector<std::string> v) {
  v.insert(v.end(), kBT709.begin(), kBT709.end());
  return v;
}

// Bits per second from pixel rate, held between 2 and 120 Mbit/s and written in thousands. For
// 1920 x 1080 at 30 fps, 0.11 bits per pixel and k = 0.8 this is 5,474,304, giving "5474k".
std::string bitRate(int w, int h, double fps, double bpp, double k) {
  double rate = std::clamp(static_cast<double>(w) * h * fps * bpp * k, 2e6, 120e6);
  return jsval::FormatNumber(jsval::Round(rate / 1000)) + "k";
}

// Prefers libx265 and its constant quality; the macOS hardware encoder is the second choice and
// gets a bit rate and a keyframe every two seconds (2 * fps frames). The name returned is
// Video[1], so "-c:v" and the encoder must stay the first two arguments.
Result<std::string> hevc(const Quality& q, int w, int h, const std::set<std::string>& enc, double fps,
                         ffmpeg::Format& f) {
  if (enc.contains("libx265")) {
    f.Video = with709({"-c:v", "libx265", "-preset", "medium", "-crf", std::to_string(q.x265), "-x265-params",
                       "log-level=error", "-tag:v", "hvc1"});
  } else if (enc.contains("hevc_videotoolbox")) {
    f.Video = with709({"-c:v", "hevc_videotoolbox", "-b:v", bitRate(w, h, fps, q.bpp, 0.8), "-g",
                       jsval::FormatNumber(jsval::Round(2 * fps)), "-tag:v", "hvc1"});
  } else {
    return Fail(refusal("this computer's ffmpeg has no HEVC encoder (libx265 or hevc_videotoolbox)"));
  }
  f.Tag = {"-tag:v", "hvc1"};
  f.Tag.insert(f.Tag.end(), kHEVCMeta.begin(), kHEVCMeta.end());
  return f.Video[1];
}

}  // namespace

const std::vector<std::string>& BT709Tags() { return kBT709; }

std::string PixelChain(const std::string& pix) {
  return "scale=out_color_matrix=bt709:out_range=tv,format=" + pix + "," + kSetParams;
}

Result<std::string> Encoding(const std::string& codec, const std::string& quality, int w, int h,
                             const std::set<std::string>& encoders, double fps, ffmpeg::Format& out) {
  // Cleared first, and filled only at the end from a local value, so each refusal leaves the
  // caller with an empty format.
  out = {};
  auto q = qualityOf(quality);
  // Only these three codecs need a known quality. The others go on with q possibly empty, so their
  // branches must not dereference it unchecked.
  bool rated = codec == "h264" || codec == "hevc" || codec == "vp9";
  if (rated && !q) return Fail(refusal("quality: standard, high or master"));
  ffmpeg::Format f;
  if (codec == "h264") {
    f.Video = with709({"-c:v", "libx264", "-preset", quality == "master" ? "slow" : "medium", "-crf",
                       std::to_string(q->x264)});
  } else if (codec == "hevc") {
    auto name = hevc(*q, w, h, encoders, fps, f);
    if (!name) return name;
  } else if (codec == "vp9") {
    // With libvpx a bit rate of 0 turns on pure constant quality; without it the CRF value would
    // only be a bound under a target rate.
    f.Video = with709({"-c:v", "libvpx-vp9", "-b:v", "0", "-crf", std::to_string(q->vp9), "-row-mt", "1"});
  } else if (codec == "prores422hq" || codec == "prores4444") {
    bool alpha = codec == "prores4444";
    f.Video = with709({"-c:v", "prores_ks", "-profile:v", alpha ? "4444" : "3", "-vendor", "apl0"});
    f.Pix = PixelChain(alpha ? "yuva444p10le" : "yuv422p10le");
  } else if (codec == "hevc_alpha") {
    if (!encoders.contains("hevc_videotoolbox"))
      return Fail(refusal("HEVC with alpha needs macOS's hevc_videotoolbox encoder"));
    // An unknown quality is accepted here and counts as "high", 0.11 bits per pixel.
    double bpp = q ? q->bpp : 0.11;
    f.Video = {"-c:v", "hevc_videotoolbox",          "-alpha_quality", "0.75",
               "-b:v", bitRate(w, h, fps, bpp, 0.8), "-tag:v",         "hvc1"};
    f.Pix = std::string("format=bgra,") + kSetParams;
    f.Tag = {"-tag:v", "hvc1"};
  } else if (codec == "png") {
    f.Video = {"-c:v", "png"};
    f.Pix = "format=rgba";
  } else {
    return Fail(refusal("codec: h264, hevc, vp9, prores422hq, prores4444, hevc_alpha, png"));
  }
  out = std::move(f);
  // Read from out, because f has been moved from by now.
  return out.Video[1];
}

double Box::ratio() const { return Ratio ? *Ratio : W / std::max(1.0, H); }

// Halves round up, so 1081 gives 2 * 541 = 1082; the floor of 2 keeps a tiny or zero size
// encodable.
double Even(double x) { return std::max(2.0, 2 * jsval::Round(x / 2)); }

std::optional<double> FrameRatio(const std::string& frame) {
  static const std::regex pattern(R"(^(\d{1,4}(?:\.\d{1,3})?):(\d{1,4}(?:\.\d{1,3})?)$)");
  std::smatch m;
  if (!std::regex_match(frame, m, pattern)) return std::nullopt;
  // A zero divisor gives infinity or NaN rather than a fault, and the finite check below turns
  // both away, as in "1:0".
  double r = std::stod(m[1].str()) / std::stod(m[2].str());
  if (!std::isfinite(r) || r < 0.25 || r > 4) return std::nullopt;
  return r;
}

Box FrameBox(double w, double h, const std::string& frame, const std::string& fill) {
  auto r = frame == "native" ? std::nullopt : FrameRatio(frame);
  // The kept ratio is that of the unrounded stage: 1921 x 1080 gives a box 1922 wide whose ratio
  // is still 1921 / 1080.
  if (!r) return Box{Even(w), Even(h), 1, w / std::max(1.0, h)};
  double bw = w, bh = w / *r;
  // The full width is kept when the resulting height holds the stage, otherwise the full height.
  // For 16:9 around 1080 x 1920, 1080 / (16/9) = 607.5 is too low, so the box becomes 3413.33 x
  // 1920, rounded to 3414 x 1920.
  if (!(h <= w / *r)) bw = *r * h, bh = h;
  Box b{Even(bw), Even(bh), 1, *r};
  b.Scale = fill == "cover" ? std::max(b.W / w, b.H / h) : std::min(b.W / w, b.H / h);
  return b;
}

std::pair<double, double> DimsForShortEdge(const Box& b, double s) {
  double a = b.ratio(), width, height;
  if (a >= 1)
    height = Even(s), width = Even(height * a);
  else
    width = Even(s), height = Even(width / a);
  if (width > 4096 || height > 4096) {
    // One factor shrinks both sides, which keeps the ratio: a 4:1 box at short edge 2048 starts as
    // 8192 x 2048, k is 0.5, and the result is 4096 x 1024.
    double k = std::min(4096 / width, 4096 / height);
    width = Even(width * k), height = Even(height * k);
  }
  return {width, height};
}

std::pair<double, double> GifDims(const Box& b, double n) {
  double a = b.ratio();
  if (a >= 1) return {Even(n), Even(n / a)};
  return {Even(a * n), Even(n)};
}

Framed Framing(double w, double h, const std::string& frame, const std::string& fill, double ow, double oh,
               bool transparent) {
  auto num = [](double x) { return jsval::FormatNumber(x); };
  Box b = FrameBox(w, h, frame, fill);
  // When stage and output ratios differ by less than 0.01, a plain scale is enough and no bars or
  // crop are added.
  if (frame == "native" || std::abs(w / h - ow / oh) < 0.01)
    return {"scale=" + num(ow) + ":" + num(oh) + ":flags=lanczos", ow / w};
  // Stage pixels to output pixels: the stage's enlargement inside the box times the box's
  // reduction to the output width. A 1920 x 1080 stage contained in 1:1 at 1080 gives 1 * 1080 /
  // 1920 = 0.5625, hence 1080 x 608.
  double f = b.Scale * ow / b.W;
  // Even sides: yuv420p and its encoders refuse an odd width, which a cover at an odd ratio gives.
  double rw = Even(w * f), rh = Even(h * f);
  // Rounding must not leave the picture smaller than the crop window, hence the larger value; when
  // padding, the smaller value keeps it from exceeding the padded area, which ffmpeg would refuse.
  if (fill == "cover")
    return {"scale=" + num(std::max(ow, rw)) + ":" + num(std::max(oh, rh)) +
                ":flags=lanczos,crop=" + num(ow) + ":" + num(oh),
            f};
  return {"scale=" + num(std::min(rw, ow)) + ":" + num(std::min(rh, oh)) + ":flags=lanczos,pad=" + num(ow) +
              ":" + num(oh) + ":(ow-iw)/2:(oh-ih)/2:color=" + (transparent ? "black@0" : "black"),
          f};
}

Status RunFFmpeg(const ToolPaths& tools, const Context& ctx, const std::vector<std::string>& args,
                 const std::string& input) {
  return RunFFmpegWith(FFmpegDeps{.Program = tools.Ffmpeg}, ctx, args, input);
}

Status RunFFmpegWith(const FFmpegDeps& d, const Context& ctx, const std::vector<std::string>& args,
                     const std::string& input) {
  if (ctx.Done()) return Fail(Error("cancelled", ErrCancelled));
  if (!LookPath(d.Program)) return Fail(Error("ffmpeg: not found on the PATH"));
  // The -y flag matters because nobody can answer an overwrite question; -nostdin stops ffmpeg
  // from reading its standard input as key commands.
  ProcessOptions o{.argv = {d.Program, "-hide_banner", "-nostdin", "-loglevel", "error", "-y"}};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  if (!input.empty()) o.in = Stdio::Pipe;
  std::string err;
  // Standard output is read and dropped, while error output is gathered for the message.
  RunHooks hooks{.out = [](std::string_view) { return true; },
                 .err = [&](std::string_view p) { err += p; },
                 .stop = &ctx};
  auto r = RunWith(o, input, std::chrono::milliseconds(0), hooks);
  // Asked before the result is looked at, so a child ended by the cancellation is reported as
  // cancelled and not as an ffmpeg failure.
  if (ctx.Done()) return Fail(Error("cancelled", ErrCancelled));
  if (!r) return Fail(Error("ffmpeg: " + r.error().text()));
  if (r->code == 0) return {};
  auto b = err.find_first_not_of(" \t\r\n"), e = err.find_last_not_of(" \t\r\n");
  if (b == std::string::npos) return Fail(Error("ffmpeg: exit " + std::to_string(r->code)));
  return Fail(Error("ffmpeg: " + err.substr(b, e - b + 1)));
}

}  // namespace fw::exports
