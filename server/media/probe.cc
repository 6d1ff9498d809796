// Probe facts: what the editor needs to place and play a media file, read once with ffprobe.
#include <re2/re2.h>

#include <cmath>

#include "filmdoc/markup.h"
#include "filmdoc/tagtext.h"
#include "jsval/convert.h"
#include "jsval/value.h"
#include "media/internal.h"
#include "media/media.h"

namespace fw::media {

namespace {

using jsval::Value;

// The video stream (the first whose codec_type is "video") and whether any stream is a sound.
struct Streams {
  // Stays undefined when no stream is a video; probeJSON tests this before it writes any picture
  // facts.
  Value video;
  bool audio = false;
};

// A missing or non-list "streams" gives the defaults, no video and no sound, and a stream whose
// codec_type is not a text is passed over.
Streams streamsOf(const Value& probe) {
  Streams s;
  Value list = probe.Get("streams");
  if (list.Kind() != jsval::kArray) return s;
  for (const Value& st : list.Items()) {
    Value type = st.Get("codec_type");
    if (type.Kind() != jsval::kString) continue;
    // The undefined test keeps the first video stream; a later one, such as an attached cover
    // picture, does not replace it.
    if (type.Str() == "video" && s.video.IsUndefined()) s.video = st;
    if (type.Str() == "audio") s.audio = true;
  }
  return s;
}

// Numerator and denominator of avg_frame_rate ("0/1" when there is none).
std::pair<double, double> frameRate(const Value& video) {
  // probeJSON calls this before it knows there is a video. A missing rate reads as "0/1", and its
  // zero numerator keeps fps out of the facts.
  Value r = video.Get("avg_frame_rate");
  std::string text = jsval::nullish(r) ? "0/1" : jsval::jsStr(r);
  // "30000/1001" gives 30000 and 1001. Without a slash the whole text is the numerator and the
  // denominator stays NaN, which also leaves fps out.
  auto slash = text.find('/');
  double num = jsval::StringToNumber(text.substr(0, slash));
  double den = NAN;
  if (slash != std::string::npos) {
    std::string rest = text.substr(slash + 1);
    den = jsval::StringToNumber(rest.substr(0, rest.find('/')));
  }
  return {num, den};
}

// Whether the picture is shown turned by an odd number of quarter turns. The first side data entry
// with a rotation decides; the "rotate" tag is asked only when no entry has one.
bool quarterTurn(const Value& video) {
  Value rot;
  Value side = video.Get("side_data_list");
  if (side.Kind() == jsval::kArray)
    for (const Value& d : side.Items())
      if (!jsval::nullish(d.Get("rotation"))) {
        rot = d.Get("rotation");
        break;
      }
  if (rot.IsUndefined()) rot = video.Get("tags").Get("rotate");
  double deg = jsval::nullish(rot) ? 0 : jsval::ToNumber(rot);
  // A rotation of -90 gives -1, made 1 and so odd; 180 gives 2 and is even. The absolute value
  // matters because fmod keeps the sign, and -1 would not equal 1.
  double turns = std::fabs(jsval::Round(deg / 90));
  return std::fmod(turns, 2) == 1;
}

// Writes the size as the picture is shown: a 1920x1080 stream with a quarter turn becomes
// 1080x1920.
void setVideoFacts(const Value& out, const Value& video) {
  if (quarterTurn(video)) {
    out.Set("width", video.Get("height"));
    out.Set("height", video.Get("width"));
  } else {
    out.Set("width", video.Get("width"));
    out.Set("height", video.Get("height"));
  }
}

}  // namespace

// Reduces ffprobe's JSON to the few facts ProbeFacts reads back. Duration, fps, codec, profile and
// level are left out when they have no usable value; audio is always written.
Result<std::string> probeJSON(std::string_view ffprobeOut) {
  auto probe = jsval::Parse(ffprobeOut);
  if (!probe) return Fail(probe.error());
  Streams s = streamsOf(*probe);
  auto [num, den] = frameRate(s.video);
  Value format = probe->Get("format");
  double duration = jsval::ToNumber(format.Get("duration"));
  static const RE2 still("image|png|mjpeg");
  Value out = Value::NewObject();
  // A still picture gets no duration even if ffprobe names one. The pattern may match anywhere in
  // the format name, so "image2" and "png_pipe" both count as stills.
  if (std::isfinite(duration) && duration > 0 &&
      !RE2::PartialMatch(jsval::jsStr(format.Get("format_name")), still))
    out.Set("duration", Value::NewNumber(duration));
  bool hasVideo = !s.video.IsUndefined();
  if (hasVideo) setVideoFacts(out, s.video);
  // Rounded to two decimals: 30000/1001 is 29.97003, times 100 rounds to 2997, and the fact is
  // 29.97.
  if (num != 0 && den != 0 && !std::isnan(num) && !std::isnan(den))
    out.Set("fps", Value::NewNumber(jsval::Round(num / den * 100) / 100));
  if (hasVideo && jsval::truthy(s.video.Get("codec_name"))) {
    out.Set("codec", Value::NewString(jsval::jsStr(s.video.Get("codec_name"))));
    Value pix = s.video.Get("pix_fmt");
    // Written whenever there is a codec, as an empty text if the format is unknown; Heavy then
    // treats the video as one that does not play directly.
    out.Set("pixfmt", Value::NewString(jsval::nullish(pix) ? "" : jsval::jsStr(pix)));
  }
  if (hasVideo && jsval::truthy(s.video.Get("profile")))
    out.Set("profile", Value::NewString(jsval::jsStr(s.video.Get("profile"))));
  if (hasVideo) {
    double level = jsval::ToNumber(s.video.Get("level"));
    // ffprobe gives a negative level when it knows none; that and a NaN both fail this test.
    if (level > 0) out.Set("level", Value::NewNumber(level));
  }
  out.Set("audio", Value::NewBool(s.audio));
  return jsval::Stringify(out);
}

// The facts of one file as JSON text, kept in the "probe" cache under the source's key. A failed
// ffprobe run or output that does not parse is returned as the error.
Result<std::string> Media::Probe(const std::filesystem::path& base, std::string_view rel) {
  auto src = source(base, rel, links_);
  if (!src) return Fail(src.error());
  std::string name = src->Key + ".4.json";
  auto bytes = cache_.cached(base, "probe", name, [&]() -> Result<std::string> {
    auto out = tools_.Run(
        "ffprobe",
        {"-v", "error", "-print_format", "json", "-show_format", "-show_streams", src->Abs.string()},
        tools_.General, false);
    if (!out) return Fail(out.error());
    return probeJSON(*out);
  });
  if (!bytes) return bytes;
  // The bytes may come from a stored entry, so they are parsed once more here; a damaged entry
  // becomes an error that names it.
  if (!jsval::Parse(*bytes)) return Fail("probe cache " + name + " is not JSON");
  return bytes;
}

namespace {

// An absent fact succeeds and leaves *out as it was, so the default in Facts stands; a present
// value of another kind is a failure.
Status readNumber(const Value& v, const char* key, double* out) {
  Value x = v.Get(key);
  if (x.IsUndefined()) return {};
  if (x.Kind() != jsval::kNumber) return Fail(std::string("probe facts: ") + key + " is not a number");
  *out = x.Num();
  return {};
}

Status readText(const Value& v, const char* key, std::string* out) {
  Value x = v.Get(key);
  if (x.IsUndefined()) return {};
  if (x.Kind() != jsval::kString) return Fail(std::string("probe facts: ") + key + " is not a text");
  *out = x.Str();
  return {};
}

}  // namespace

// The typed form of Probe's answer. The first fact of the wrong kind fails the whole call, so a
// caller never gets half-read facts.
Result<Facts> Media::ProbeFacts(const std::filesystem::path& base, std::string_view rel) {
  auto bytes = Probe(base, rel);
  if (!bytes) return Fail(bytes.error());
  auto v = jsval::Parse(*bytes);
  if (!v) return Fail(v.error());
  Facts f;
  for (auto [key, out] :
       {std::pair{"duration", &f.Duration}, std::pair{"width", &f.Width}, std::pair{"height", &f.Height},
        std::pair{"fps", &f.FPS}, std::pair{"level", &f.Level}})
    if (auto st = readNumber(*v, key, out); !st) return Fail(st.error());
  for (auto [key, out] :
       {std::pair{"codec", &f.Codec}, std::pair{"pixfmt", &f.Pixfmt}, std::pair{"profile", &f.Profile}})
    if (auto st = readText(*v, key, out); !st) return Fail(st.error());
  Value audio = v->Get("audio");
  if (!audio.IsUndefined() && audio.Kind() != jsval::kBoolean)
    return Fail("probe facts: audio is not true or false");
  f.Audio = audio.Bool();
  return f;
}

}  // namespace fw::media
