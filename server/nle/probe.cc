/*
 * Asks ffprobe for a fixed set of entries and turns its JSON into facts about a source file. The
 * text is first copied into plain structs by readers that accept absent and null members but drop
 * the whole output when one has the wrong type. parseProbe then picks the first video and first
 * sound stream and works out the frame rate before the timecode, because a label means nothing
 * without a rate. A value that is absent or unusable leaves its fact empty instead of failing. No
 * state is kept between calls.
 */
#include "nle/probe.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "base/ascii.h"
#include "ffmpeg/child.h"
#include "jsval/value.h"
#include "nle/arith.h"
#include "nle/internal.h"

namespace fw::nle {
namespace {

// The entries ffprobe is asked for: nothing else of its output is read.
constexpr std::string_view kEntries =
    "format=duration,format_name:format_tags=timecode:stream=codec_type,width,height,avg_frame_rate,"
    "r_frame_rate,channels,sample_rate,pix_fmt:stream_tags=alpha_mode,timecode";

// The whole trimmed text has to be a number, so "25fps" gives none. strtod also reads "inf" and
// "nan" and turns an overflow into infinity, so callers that need a finite value must test for it.
std::optional<double> readReal(std::string_view s) {
  s = ffmpeg::TrimSpace(s);
  if (s.empty()) return std::nullopt;
  std::string t(s);
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(t.c_str(), &end);
  if (end != t.c_str() + t.size()) return std::nullopt;
  return v;
}

// The characters are checked by hand because strtoll would stop quietly at the first bad one:
// "44100Hz" would pass as 44100. Empty text and a lone sign give none.
std::optional<std::int64_t> readInteger(std::string_view s) {
  s = ffmpeg::TrimSpace(s);
  std::size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  if (i == s.size()) return std::nullopt;
  for (std::size_t k = i; k < s.size(); ++k)
    if (s[k] < '0' || s[k] > '9') return std::nullopt;
  std::string t(s);
  // errno is cleared first, since a leftover ERANGE from earlier work would reject a good number.
  // On overflow strtoll returns its nearest limit, and only errno tells.
  errno = 0;
  long long v = std::strtoll(t.c_str(), nullptr, 10);
  if (errno == ERANGE) return std::nullopt;
  return v;
}

// One stream of ffprobe's output, by its own key names.
struct ProbeStream {
  // ffprobe writes rates and the sample rate as JSON strings, but sizes and channels as numbers.
  // Here an empty string or a 0 stands for absent.
  std::string codecType, avgFrameRate, rFrameRate, sampleRate, pixFmt;
  double width = 0, height = 0, channels = 0;
  std::vector<std::pair<std::string, std::string>> tags;
};
// Holds copies of the text, so it outlives the parsed JSON it was read from.
struct ProbeOutput {
  std::string duration, formatName;
  std::vector<std::pair<std::string, std::string>> formatTags;
  std::vector<ProbeStream> streams;
};

// A member of the wanted type, or null or absent; false for any other type.
bool textOf(const jsval::Value& obj, std::string_view key, std::string& out) {
  const jsval::Value* v = obj.Member(key);
  if (!v || v->Kind() == jsval::kNull) return true;
  if (v->Kind() != jsval::kString) return false;
  out = v->Str();
  return true;
}
// A null or absent member leaves `out` as it was, which is 0 for a new stream. A quoted "640" is
// the wrong type and returns false.
bool numberOf(const jsval::Value& obj, std::string_view key, double& out) {
  const jsval::Value* v = obj.Member(key);
  if (!v || v->Kind() == jsval::kNull) return true;
  if (v->Kind() != jsval::kNumber) return false;
  out = v->Num();
  return true;
}
// A null tag is skipped, but a tag of another type than text fails. Tags already added then stay
// in `out`, which does no harm because readOutput drops everything.
bool tagsOf(const jsval::Value& obj, std::vector<std::pair<std::string, std::string>>& out) {
  const jsval::Value* v = obj.Member("tags");
  if (!v || v->Kind() == jsval::kNull) return true;
  if (v->Kind() != jsval::kObject) return false;
  for (const auto& m : v->Members()) {
    if (m.val.Kind() == jsval::kNull) continue;
    if (m.val.Kind() != jsval::kString) return false;
    out.emplace_back(m.key, m.val.Str());
  }
  return true;
}

// A null entry counts as a stream with no codec type, so it is never picked as video or sound.
bool readStream(const jsval::Value& s, ProbeStream& out) {
  if (s.Kind() == jsval::kNull) return true;
  if (s.Kind() != jsval::kObject) return false;
  return textOf(s, "codec_type", out.codecType) && numberOf(s, "width", out.width) &&
         numberOf(s, "height", out.height) && textOf(s, "avg_frame_rate", out.avgFrameRate) &&
         textOf(s, "r_frame_rate", out.rFrameRate) && numberOf(s, "channels", out.channels) &&
         textOf(s, "sample_rate", out.sampleRate) && textOf(s, "pix_fmt", out.pixFmt) && tagsOf(s, out.tags);
}

// Both top-level members may be missing: "{}" is a valid, empty answer. It makes parseProbe report
// HasVideo as false, while unreadable text leaves it absent.
std::optional<ProbeOutput> readOutput(std::string_view text) {
  auto v = jsval::Parse(text);
  if (!v || v->Kind() != jsval::kObject) return std::nullopt;
  ProbeOutput out;
  if (const jsval::Value* f = v->Member("format"); f && f->Kind() != jsval::kNull) {
    if (f->Kind() != jsval::kObject) return std::nullopt;
    if (!textOf(*f, "duration", out.duration) || !textOf(*f, "format_name", out.formatName) ||
        !tagsOf(*f, out.formatTags))
      return std::nullopt;
  }
  if (const jsval::Value* s = v->Member("streams"); s && s->Kind() != jsval::kNull) {
    if (s->Kind() != jsval::kArray) return std::nullopt;
    for (const jsval::Value& item : s->Items()) {
      ProbeStream one;
      if (!readStream(item, one)) return std::nullopt;
      out.streams.push_back(std::move(one));
    }
  }
  return out;
}

// The result points into `tags` and is valid only as long as they are.
const std::string* timecodeTag(const std::vector<std::pair<std::string, std::string>>& tags) {
  for (const auto& [k, v] : tags)
    if (AsciiEqualFold(k, "timecode")) return &v;
  return nullptr;
}

// The first tag found is final: if SourceTimecode refuses it, later places are not tried.
const std::string* findTimecode(const ProbeOutput& p, const ProbeStream* video) {
  if (video)
    if (const std::string* t = timecodeTag(video->tags)) return t;
  if (const std::string* t = timecodeTag(p.formatTags)) return t;
  for (const ProbeStream& s : p.streams)
    if (s.codecType == "data")
      if (const std::string* t = timecodeTag(s.tags)) return t;
  return nullptr;
}

// Looks for a part of the name because ffprobe gives names such as "png_pipe" or "image2".
bool isStill(std::string_view formatName) {
  for (std::string_view w : {"image", "png", "mjpeg", "jpeg", "bmp", "tiff"})
    if (formatName.find(w) != std::string_view::npos) return true;
  return false;
}

// The tag is asked first because a VP9 WebM keeps its transparency beside the main picture and can
// be reported as plain yuv420p. Pixel formats are matched by prefix, so "yuva" covers each of its
// depths and samplings.
bool alphaOf(const ProbeStream& v) {
  for (const auto& [k, val] : v.tags)
    if (k == "alpha_mode" && val == "1") return true;
  for (std::string_view p : {"yuva", "rgba", "bgra", "argb", "abgr", "gbrap", "ya"})
    if (v.pixFmt.starts_with(p)) return true;
  return false;
}

bool twoDigits(std::string_view s, std::size_t at) {
  return at + 2 <= s.size() && s[at] >= '0' && s[at] <= '9' && s[at + 1] >= '0' && s[at + 1] <= '9';
}
// Expects digits only; SourceTimecode checks them first and passes at most three, so the sum
// cannot overflow.
int number(std::string_view s) {
  int n = 0;
  for (char c : s) n = n * 10 + (c - '0');
  return n;
}

}  // namespace

// "30000/1001" gives about 29.97. ffprobe writes "0/0" for a rate it does not know, which the test
// for zero turns into unknown.
std::pair<double, bool> frameRateOf(std::string_view text) {
  std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return {0, false};
  auto num = readReal(text.substr(0, slash));
  auto den = readReal(text.substr(slash + 1));
  if (!num || !den || *num == 0 || *den == 0) return {0, false};
  return {*num / *den, true};
}

std::optional<NleTimecode> SourceTimecode(std::string_view tag, double fps) {
  // HH:MM:SS, a separator and two or three digits of frames.
  if (tag.size() != 11 && tag.size() != 12) return std::nullopt;
  // The length check above makes these fixed positions, the separator at 8 and the frames from 9
  // all lie inside the tag.
  if (!twoDigits(tag, 0) || tag[2] != ':' || !twoDigits(tag, 3) || tag[5] != ':' || !twoDigits(tag, 6))
    return std::nullopt;
  char sep = tag[8];
  if (sep != ':' && sep != ';' && sep != '.') return std::nullopt;
  std::string_view frameText = tag.substr(9);
  for (char c : frameText)
    if (c < '0' || c > '9') return std::nullopt;
  int hours = number(tag.substr(0, 2)), minutes = number(tag.substr(3, 2)),
      seconds = number(tag.substr(6, 2));
  int frames = number(frameText);
  if (minutes > 59 || seconds > 59) return std::nullopt;
  // Written as a negation so that NaN is refused too.
  if (!(fps > 0 && fps < 500)) return std::nullopt;
  NleRate r = NleRateOf(fps);
  // A label counts frames of a known rate, so one more than 0.001 away from what NleRateOf returns
  // is refused.
  if (std::fabs(r.Fps - fps) > 0.001) return std::nullopt;
  // Frame labels run from 0 to Timebase - 1: at 25 the last one is 24.
  if (hours >= 24 || frames >= r.Timebase) return std::nullopt;
  // At timebase 30 the skipped labels are frames 0 and 1 (30 / 15 = 2), at 60 they are 0 to 3. So
  // 01:01:00;01 does not exist at 29.97, but 01:01:00;02 and 01:10:00;00 do.
  if (sep != ':') {
    if (!r.Ntsc || (r.Timebase != 30 && r.Timebase != 60)) return std::nullopt;
    // Drop-frame counting skips the first labels of every minute that is not a tenth.
    if (minutes % 10 != 0 && seconds == 0 && frames < r.Timebase / 15) return std::nullopt;
  }
  std::string value(tag);
  // Both drop-frame separators leave as ";": "00:00:10.05" becomes "00:00:10;05".
  if (std::size_t dot = value.find('.'); dot != std::string::npos) value[dot] = ';';
  return NleTimecode{value, r};
}

SourceFacts parseProbe(std::string_view text) {
  auto p = readOutput(text);
  if (!p) return {};
  const ProbeStream *video = nullptr, *audio = nullptr;
  for (const ProbeStream& s : p->streams) {
    if (!video && s.codecType == "video") video = &s;
    if (!audio && s.codecType == "audio") audio = &s;
  }
  // NaN stands for an absent duration, so the one isfinite test below covers it together with
  // infinite values.
  double duration = readReal(p->duration).value_or(NAN);
  bool still = isStill(p->formatName);
  std::pair<double, bool> rate{0, false};
  if (video) {
    rate = frameRateOf(video->avgFrameRate);
    if (!rate.second) rate = frameRateOf(video->rFrameRate);
  }
  std::optional<NleTimecode> tc;
  if (const std::string* tag = findTimecode(*p, video); tag && rate.second)
    tc = SourceTimecode(*tag, rate.first);

  SourceFacts f;
  if (video && video->width != 0) f.W = video->width;
  if (video && video->height != 0) f.H = video->height;
  // ffprobe gives a still a length and a rate as well, such as 0.04 s at 25/1; they are dropped
  // because a still has neither.
  if (std::isfinite(duration) && duration > 0 && !still) f.Duration = duration;
  if (rate.second && rate.first < 500 && !still) f.Fps = rate.first;
  if (tc && !still) f.Timecode = tc;
  f.HasVideo = video != nullptr;
  f.HasAudio = audio != nullptr;
  // Converting a value that is not finite to an integer is undefined, so it is tested first. A
  // fraction is cut off: 2.7 gives 2.
  if (audio && audio->channels != 0 && std::isfinite(audio->channels))
    f.Channels = static_cast<std::int64_t>(audio->channels);
  if (audio) f.SampleRate = readInteger(audio->sampleRate);
  f.Alpha = video && alphaOf(*video);
  return f;
}

SourceFacts ProbeSourceContext(const Context& ctx, const ToolPaths& tools, const std::string& path) {
  ProcessOptions o{
      .argv = {tools.Ffprobe, "-v", "error", "-show_entries", std::string(kEntries), "-of", "json", path}};
  auto r = ffmpeg::RunCtx(ctx, o);
  // A run ended by `ctx` may have printed only part of its JSON, so its output is not read.
  if (!r || ctx.Done()) return {};
  return parseProbe(r->out);
}

}  // namespace fw::nle
