/*
 * Turns the JSON body of an export request into an Ask, or refuses it with a 400 and a message
 * about the first thing wrong. Checked tests the kind, then the rules common to all kinds, then
 * the kind's own table of steps. Only after that does parseAsk copy the values, without validating
 * them again, so it depends on that order. FolderOf separately settles the folder to export to.
 */
#include "exports/ask.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "base/paths.h"
#include "base/utf16.h"
#include "exports/encoding.h"
#include "exports/queue.h"
#include "filmdoc/tagtext.h"
#include "jsval/convert.h"
#include "rate/rate.h"

namespace fw::exports {
namespace fs = std::filesystem;
using jsval::Value;

namespace {

using Test = std::function<bool(const Value&)>;
Error refusal(const std::string& msg) { return Error(msg, ErrExport, 400); }

// A kind added here also needs its own branch in kindSteps, where a kind that matches none gets
// the subtitle steps.
const std::vector<std::string> kKinds{"video",     "gif",    "audio", "stills", "poster",
                                      "subtitles", "slides", "nle",   "project"};
const std::vector<std::string> kCodecs{"h264",       "hevc",       "vp9", "prores422hq",
                                       "prores4444", "hevc_alpha", "png"};
const std::vector<std::string> kProjectParts{"history", "chat", "logs"};

// Lets the messages list the accepted words from the same lists the tests use: {"zip", "folder"}
// gives "zip, folder".
std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& t : v) s += (s.empty() ? "" : ", ") + t;
  return s;
}

bool isText(const Value& v) { return v.Kind() == jsval::kString; }
// Only a missing key counts as absent. A JSON null is a given value, so "fps": null is refused.
bool absent(const Value& v) { return v.IsUndefined(); }
bool among(const Value& v, const std::vector<std::string>& set) {
  return isText(v) && std::find(set.begin(), set.end(), v.Str()) != set.end();
}
bool absentOr(const Value& v, const std::vector<std::string>& set) { return absent(v) || among(v, set); }
// Both ends are included, and an absent value passes.
bool between(const Value& v, double lo, double hi) {
  return absent(v) || (IsNum(v) && lo <= v.Num() && v.Num() <= hi);
}
// A span in seconds: it starts at 0 or later and ends strictly after its start, so [0, 5] passes
// and [5, 5] does not.
bool isPair(const Value& v) {
  if (v.Kind() != jsval::kArray || v.Len() != 2) return false;
  Value a = v.Index(0), b = v.Index(1);
  return IsNum(a) && IsNum(b) && a.Num() >= 0 && b.Num() > a.Num();
}
// Counts UTF-16 units, not bytes, so an emoji outside the basic plane takes two of the `most`.
bool shortText(const Value& v, std::size_t most) {
  return absent(v) || (isText(v) && Utf16Len(v.Str()) <= most);
}
bool absentOrBool(const Value& v) { return absent(v) || v.Kind() == jsval::kBoolean; }
// An empty list passes, and neither order nor duplicates are looked at.
bool secondsList(const Value& v, std::size_t most) {
  if (absent(v)) return true;
  if (v.Kind() != jsval::kArray || v.Len() > most) return false;
  for (std::size_t i = 0; i < v.Len(); ++i)
    if (!IsNum(v.Index(i)) || v.Index(i).Num() < 0) return false;
  return true;
}
// Takes "wav" as well as a list of exactly one, ["wav"].
bool soundFormatKnown(const Value& v) {
  static const std::vector<std::string> formats{"wav", "m4a", "mp3"};
  if (v.Kind() == jsval::kArray) return v.Len() == 1 && among(v.Index(0), formats);
  return among(v, formats);
}

// Gives the message of a refusal, or none when the ranges are absent or in order.
std::optional<std::string> rangesRefusal(const Value& b, const std::string& kind) {
  Value ranges = b.Get("ranges");
  if (absent(ranges)) return std::nullopt;
  // Whether ranges may be used at all is settled before their shape, so a poster with broken
  // ranges is told the first. The clip is tested for truth, so an empty or null one does not count
  // as chosen here.
  bool fits = absent(b.Get("range")) &&
              (kind == "video" || kind == "gif" || kind == "audio" || kind == "subtitles") &&
              !jsval::truthy(b.Get("clip"));
  if (!fits) return "ranges: choose a whole-film video, GIF, audio or subtitle export without a single range";
  // `ok` also guards the loop: something other than an array is not indexed, and the first bad
  // pair ends the search.
  bool ok = ranges.Kind() == jsval::kArray && ranges.Len() >= 1 && ranges.Len() <= 100;
  for (std::size_t i = 0; ok && i < ranges.Len(); ++i) ok = isPair(ranges.Index(i));
  if (!ok) return "ranges: 1 to 100 [from, to] pairs in seconds, to after from";
  return std::nullopt;
}

// Steps every kind passes through.
std::optional<std::string> commonRefusal(const Value& b, const std::string& kind) {
  // Only refuses; the pair is read later, in fillLists.
  if (Value r = b.Get("range"); !absent(r) && !isPair(r))
    return "a range is [from, to] in seconds, to after from";
  if (auto no = rangesRefusal(b, kind)) return no;
  if (!shortText(b.Get("label"), 120)) return "label: text, at most 120 characters";
  if (!shortText(b.Get("name"), 120)) return "name: text, at most 120 characters";
  Value frame = b.Get("frame");
  if (!(absent(frame) || (isText(frame) && (frame.Str() == "native" || FrameRatio(frame.Str())))))
    return "frame: native, or a ratio W:H from 1:4 to 4:1 (16:9, 2.39:1)";
  if (!absentOr(b.Get("fill"), {"contain", "cover"})) return "fill: contain or cover";
  if (!between(b.Get("shortEdge"), 64, 4096)) return "shortEdge: 64 to 4096 pixels";
  if (!absentOrBool(b.Get("burnSubtitles"))) return "burnSubtitles: true or false";
  return std::nullopt;
}

// One row of a kind's table. `pass` gets undefined when the key is missing, so each test decides
// for itself whether the key may be left out; `absent` as the test forbids the key.
struct Step {
  const char* key;
  Test pass;
  std::string message;
};

// What can carry transparency for each editor format. A missing, unknown or "xml" format gets the
// last set; an unknown one is refused by the format step before the alpha step is reached.
std::vector<std::string> alphaSet(const Value& format) {
  std::string f = isText(format) ? format.Str() : "";
  if (f == "fcpxml") return {"prores4444"};
  if (f == "jianying" || f == "capcut") return {"auto", "png", "prores"};
  return {"prores4444", "png"};
}

std::vector<Step> nleSteps(const Value& b) {
  Value format = b.Get("format");
  // Used only in the alpha message, where a missing format is called xml.
  std::string named = isText(format) ? format.Str() : "xml";
  // The alpha step's test keeps its own copy, since it runs after this function has returned.
  std::vector<std::string> alpha = alphaSet(format);
  return {
      {"range", absent, "an editor gets the whole timeline: no range"},
      {"format",
       [](const Value& v) {
         return absentOr(v, {"xml", "fcpxml", "jianying", "capcut"});
       },
       "format: xml, fcpxml, jianying or capcut"},
      {"fps", [](const Value& v) { return between(v, 1, rate::kExportFpsMax); },
       "fps: 23.976, 24, 25, 29.97, 30, 50, 59.94, 60"},
      {"audio",
       [](const Value& v) {
         return absentOr(v, {"clips", "stems"});
       },
       "audio: clips or stems"},
      {"media",
       [](const Value& v) {
         return absentOr(v, {"copy", "link"});
       },
       "media: copy or link"},
      {"subtitles", absentOrBool, "subtitles: true or false"},
      {"alpha", [alpha](const Value& v) { return absentOr(v, alpha); },
       "alpha for " + named + ": " + joined(alpha)},
  };
}

std::vector<Step> videoSteps() {
  return {
      {"codec", [](const Value& v) { return absentOr(v, kCodecs); }, "codec: " + joined(kCodecs)},
      {"fps", [](const Value& v) { return between(v, 1, rate::kExportFpsMax); }, "fps: 1 to 120"},
      {"scale", [](const Value& v) { return between(v, 0.25, 4); }, "scale: 0.25 to 4"},
      {"quality",
       [](const Value& v) {
         return absentOr(v, {"standard", "high", "master"});
       },
       "quality: standard, high or master"},
      {"hardware", absentOrBool, "hardware: true or false"},
      {"clip",
       [](const Value& v) {
         // Unlike the other short texts, an empty clip is refused: a clip export has to name one.
         return absent(v) || (isText(v) && !v.Str().empty() && Utf16Len(v.Str()) <= 200);
       },
       "clip: a clip id of film.html"},
      {"preset", [](const Value& v) { return shortText(v, 60); }, "preset: a name, at most 60 characters"},
      {"sidecar",
       [](const Value& v) {
         return absentOr(v, {"srt", "vtt"});
       },
       "sidecar: srt or vtt"},
      {"loudness", [](const Value& v) { return absent(v) || (IsNum(v) && -70 <= v.Num() && v.Num() <= -5); },
       "loudness: -70 to -5 LUFS"},
  };
}

// Stills take a list of seconds in "at" and a poster a single second. fillLists reads the two
// forms apart by kind, so both places must change together.
std::vector<Step> stillSteps(const std::string& kind) {
  std::vector<Step> s{{"range", absent, "a still is a moment: give `at`, not a range"}};
  if (kind == "stills")
    s.push_back({"as",
                 [](const Value& v) {
                   return absentOr(v, {"files", "zip"});
                 },
                 "stills as files or zip"});
  s.push_back({"format", [](const Value& v) { return absentOr(v, {"png", "jpg"}); }, "format: png or jpg"});
  if (kind == "stills")
    s.push_back({"at", [](const Value& v) { return secondsList(v, 500); }, "at: a list of seconds"});
  else
    s.push_back({"at", [](const Value& v) { return absent(v) || (IsNum(v) && v.Num() >= 0); },
                 "at: a second of the film"});
  return s;
}

// The steps run in the order written, and the first that fails gives the message.
std::vector<Step> kindSteps(const Value& b, const std::string& kind) {
  if (kind == "gif")
    return {{"width", [](const Value& v) { return between(v, 64, 1920); }, "width: 64 to 1920 pixels"},
            {"fps", [](const Value& v) { return between(v, 1, 50); }, "fps: 1 to 50"}};
  if (kind == "nle") return nleSteps(b);
  if (kind == "audio")
    return {{"format", [](const Value& v) { return absent(v) || soundFormatKnown(v); },
             "sound as wav, m4a or mp3"},
            {"mix",
             [b](const Value& mix) {
               // Only an explicit false turns the mix off, and then the stems must be on: {"mix":
               // false} is refused, {"mix": false, "stems": true} passes. The test holds a copy of
               // the body because it needs a second key.
               return !(mix.Kind() == jsval::kBoolean && !mix.Bool()) || jsval::truthy(b.Get("stems"));
             },
             "choose the mix, the stems, or both"}};
  if (kind == "video") return videoSteps();
  if (kind == "slides")
    return {{"range", absent, "slides are moments: give `at`, not a range"},
            {"format",
             [](const Value& v) {
               return absentOr(v, {"pptx", "pdf"});
             },
             "format: pptx or pdf"},
            {"at", [](const Value& v) { return secondsList(v, 200); }, "at: a list of seconds"}};
  if (kind == "stills" || kind == "poster") return stillSteps(kind);
  if (kind == "project")
    return {{"range", absent, "a project is exported whole: no range"},
            {"parts",
             [](const Value& v) {
               // An empty list passes; one unknown part refuses the whole request.
               if (absent(v)) return true;
               if (v.Kind() != jsval::kArray) return false;
               for (std::size_t i = 0; i < v.Len(); ++i)
                 if (!among(v.Index(i), kProjectParts)) return false;
               return true;
             },
             "parts: some of " + joined(kProjectParts)},
            {"as",
             [](const Value& v) {
               return absentOr(v, {"zip", "folder"});
             },
             "as: zip or folder"}};
  // Only "subtitles" gets this far, since Checked has refused unknown kinds and the others have
  // returned above.
  return {{"format",
           [](const Value& v) {
             return absentOr(v, {"srt", "vtt", "txt"});
           },
           "format: srt, vtt or txt"}};
}

// A missing key and a value that is not text both give "", so a caller cannot tell them apart.
std::string textOf(const Value& b, std::string_view key) {
  Value v = b.Get(key);
  return isText(v) ? v.Str() : "";
}
// None for a missing key or another type, which keeps "not given" apart from 0.
std::optional<double> numOf(const Value& b, std::string_view key) {
  Value v = b.Get(key);
  return IsNum(v) ? std::optional<double>(v.Num()) : std::nullopt;
}
std::optional<bool> boolOf(const Value& b, std::string_view key) {
  Value v = b.Get(key);
  return v.Kind() == jsval::kBoolean ? std::optional<bool>(v.Bool()) : std::nullopt;
}
// Three answers: none when absent, false for a literal false, and true for anything else, so even
// 0 or null counts as on.
std::optional<bool> notFalse(const Value& v) {
  if (absent(v)) return std::nullopt;
  return !(v.Kind() == jsval::kBoolean && !v.Bool());
}

// Reads the values that are lists or pairs, relying on the tests in Checked for their shape.
void fillLists(const Value& b, Ask& a) {
  // isPair is false for an undefined value too, so an absent range leaves the field unset.
  if (Value r = b.Get("range"); isPair(r)) a.Range = Pair{r.Index(0).Num(), r.Index(1).Num()};
  // The pairs are indexed without a look at their shape, because rangesRefusal has already passed
  // each one.
  if (Value rs = b.Get("ranges"); rs.Kind() == jsval::kArray)
    for (std::size_t i = 0; i < rs.Len(); ++i)
      a.Ranges.push_back({rs.Index(i).Index(0).Num(), rs.Index(i).Index(1).Num()});
  Value at = b.Get("at");
  // AtOne records that a single second was given rather than a list, as the value itself is stored
  // as a list of one.
  if (a.Kind == "poster" && IsNum(at)) {
    a.At = {at.Num()};
    a.AtOne = true;
  } else if ((a.Kind == "stills" || a.Kind == "slides") && at.Kind() == jsval::kArray) {
    for (std::size_t i = 0; i < at.Len(); ++i) a.At.push_back(at.Index(i).Num());
  }
  if (Value p = b.Get("parts"); p.Kind() == jsval::kArray)
    for (std::size_t i = 0; i < p.Len(); ++i) a.Parts.push_back((isText(p.Index(i)) ? p.Index(i).Str() : ""));
}

// The record of a body that passed every test.
Ask parseAsk(const Value& b, const std::string& kind) {
  // Raw keeps the whole body, so a value that fits no typed field, such as the format ["wav"], can
  // still be read there.
  Ask a{.Raw = b, .Kind = kind};
  std::pair<std::string*, const char*> texts[] = {
      {&a.Codec, "codec"}, {&a.Frame, "frame"},     {&a.Fill, "fill"},       {&a.Preset, "preset"},
      {&a.Clip, "clip"},   {&a.Sidecar, "sidecar"}, {&a.Quality, "quality"}, {&a.Format, "format"},
      {&a.As, "as"},       {&a.Alpha, "alpha"},     {&a.Media, "media"},     {&a.Name, "name"},
      {&a.Label, "label"}};
  for (auto& [field, key] : texts) *field = textOf(b, key);
  a.ShortEdge = numOf(b, "shortEdge");
  a.Scale = numOf(b, "scale");
  a.FPS = numOf(b, "fps");
  a.Width = numOf(b, "width");
  a.Loudness = numOf(b, "loudness");
  a.Subtitles = boolOf(b, "subtitles");
  a.Burn = boolOf(b, "burnSubtitles");
  a.Hardware = boolOf(b, "hardware");
  a.Mix = notFalse(b.Get("mix"));
  // Goes by truth, so 0 or "" turns the stems off, unlike mix, where only false does.
  if (Value s = b.Get("stems"); !absent(s)) a.Stems = jsval::truthy(s);
  // The same key means two things: for an editor export a word, clips or stems, and for the other
  // kinds a switch.
  if (Value au = b.Get("audio"); !absent(au)) {
    if (kind == "nle")
      a.Audio = textOf(b, "audio");
    else
      a.AudioOn = notFalse(au);
  }
  fillLists(b, a);
  return a;
}

}  // namespace

// NaN and the infinities do not count as numbers, so the range tests above deal only with finite
// values.
bool IsNum(const Value& v) { return v.Kind() == jsval::kNumber && std::isfinite(v.Num()); }

Result<Ask> Checked(const Value& body) {
  // Looked up only in an object, so a body that is a list, a text or null gets the same refusal as
  // one without a kind.
  const Value* kind = body.Kind() == jsval::kObject ? body.Member("kind") : nullptr;
  if (!kind || !among(*kind, kKinds)) return Fail(refusal("export one of: " + joined(kKinds)));
  const std::string k = kind->Str();
  if (auto no = commonRefusal(body, k)) return Fail(refusal(*no));
  // A key that no step of this kind names is not refused. parseAsk still copies it if its type
  // fits, so a gif's Ask can have a Codec that was not tested.
  for (const Step& s : kindSteps(body, k))
    if (!s.pass(body.Get(s.key))) return Fail(refusal(s.message));
  return parseAsk(body, k);
}

// Undefined, null and "" all mean the default, and `root` is then returned as it came, without the
// checks below.
Result<std::string> FolderOf(const Value& folder, const std::string& home, const std::string& root) {
  if (folder.IsUndefined() || folder.Kind() == jsval::kNull || (isText(folder) && folder.Str().empty()))
    return root;
  if (!isText(folder)) return Fail(refusal("folder: a path"));
  std::string p = folder.Str();
  // Before anything looks at it: a path the system reads cut at a NUL names another folder, one
  // that is there already, and no free name would ever be found in it.
  if (auto why = Unholdable(p); !why.empty()) return Fail(refusal("folder: that path " + std::string(why)));
  // Only "~" alone or before a slash stands for home. "~ann/x" stays as written and is refused
  // below as not a full path, and so is "~/Movies" when home is empty, as it becomes "Movies".
  if (p == "~")
    p = home;
  else if (p.starts_with("~/"))
    p = home.empty() ? p.substr(2) : (fs::path(home) / p.substr(2)).string();
  // Works on the text alone, without the disk or symbolic links: "/a/../b" becomes "/b".
  fs::path path = fs::path(p).lexically_normal();
  if (!path.is_absolute()) return Fail(refusal("folder: a full path, like ~/Movies/Exports"));
  std::error_code ec;
  auto st = fs::status(path, ec);
  // Only something that exists and is no folder is refused; a path that is not there yet passes.
  if (!ec && fs::exists(st) && !fs::is_directory(st))
    return Fail(refusal("folder: that is a file, not a folder"));
  // Normalizing keeps a final slash, so "/a/b/" is trimmed to "/a/b" here. The size test keeps the
  // root "/" from becoming empty.
  std::string clean = path.string();
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  return clean;
}

}  // namespace fw::exports
