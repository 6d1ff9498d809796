/*
 * Holds the table of verbs and checks a verb's arguments against it. CheckArgs finds the verb,
 * passes each given key through checkKey and checkValue, fills in defaults, demands what is
 * required and ends with checkTogether, which looks across options and at the files they name.
 * Those paths go through projectFile and inProject, which hold them inside the project and out of
 * the tool folder. Usage and error sentences are built from the same table, so changing an option
 * changes its checks and its help together. At the end, text, number and needed read single
 * values.
 */
#include "gen/verbs.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include "base/ascii.h"
#include "base/format.h"
#include "filmdoc/markup.h"
#include "gen/errors.h"
#include "gen/errors_internal.h"
#include "gen/verbs_internal.h"
#include "jsval/convert.h"

namespace fw::gen {
namespace fs = std::filesystem;
namespace {

jsval::Value str(std::string s) { return jsval::Value::NewString(std::move(s)); }

// The order of options is the order of the usage line and of the search for missing ones.
// CheckArgs stores defaults unchecked, so each must already have its kept form, a number where Min
// is set. Min and Max go together, because checkValue reads Max whenever Min is there. Path names
// the kind of file projectFile demands.
std::vector<VerbDef> makeVerbs() {
  const Option out{.Name = "out", .Value = "name", .Required = true};
  const Option prompt{.Name = "prompt", .Value = "text", .Required = true};
  auto picture = [](std::string name, bool repeat = false) {
    return Option{.Name = std::move(name), .Value = "path", .Repeat = repeat, .Path = "picture"};
  };
  return {
      {.Name = "voice",
       .TimeoutSec = 60,
       .Help = "Find voices for tts: voiceId, name, language, gender and description.",
       .Options = {{.Name = "language", .Value = "code"},
                   {.Name = "gender", .Value = "gender", .Choices = {"m", "f"}},
                   {.Name = "prompt", .Value = "text"},
                   {.Name = "limit",
                    .Value = "n",
                    .Min = 1,
                    .Max = 100,
                    .Integer = true,
                    .Default = jsval::Value::NewNumber(5),
                    .Alias = "n"}}},
      {.Name = "tts",
       .Dir = "assets/audio/vo",
       .TimeoutSec = 300,
       .Help = "Voice-over: one line spoken. Returns src, dur and its transcript: a WebVTT of the text in "
               "pause-separated cues, in source seconds. Its word timing is kept, so never run asr on it.",
       .Options = {out,
                   {.Name = "text", .Value = "text", .Required = true},
                   {.Name = "voice", .Value = "voiceId", .Required = true}}},
      {.Name = "asr",
       .TimeoutSec = 900,
       .Help = "Transcribe a recording in the project. Returns a preview of the text and its transcript: a "
               "WebVTT of the whole text in pause-separated cues, each labeled with the pause before it; cut "
               "only in pauses of 0.12 s or more. What is transcribed already is not done again (--force "
               "redoes a recording; synthesized speech never needs it).",
       .Options = {{.Name = "src", .Value = "path", .Required = true, .Path = "speech"},
                   {.Name = "force", .Switch = true}}},
      {.Name = "image",
       .Dir = "assets/image",
       .TimeoutSec = 300,
       .Help = "Make one picture. Returns its path and size.",
       .Options = {out,
                   prompt,
                   {.Name = "ratio",
                    .Value = "ratio",
                    .Choices = {"16:9", "9:16", "1:1", "4:3", "3:4", "3:2", "2:3"},
                    .Default = str("3:2")},
                   {.Name = "quality", .Value = "level", .Choices = {"low", "high"}, .Default = str("low")},
                   {.Name = "transparent", .Switch = true}}},
      {.Name = "video",
       .Dir = "assets/video",
       .TimeoutSec = 1200,
       .Help = "Make one video clip. Returns src and dur. It spends a lot: the person confirms it in Studio "
               "first (--yes when they already agreed).",
       .Options = {out,
                   prompt,
                   {.Name = "force", .Switch = true},
                   {.Name = "duration",
                    .Value = "seconds",
                    .Min = 4,
                    .Max = 30,
                    .Integer = true,
                    .Default = jsval::Value::NewNumber(5)},
                   {.Name = "aspect-ratio",
                    .Value = "ratio",
                    .Choices = {"16:9", "9:16", "4:3", "3:4", "1:1", "21:9", "9:21", "3:2", "2:3",
                                "adaptive"}},
                   picture("first-frame"),
                   picture("last-frame"),
                   picture("input-reference", true)}},
  };
}

std::string joined(const std::vector<std::string>& parts, std::string_view sep) {
  std::string s;
  // No separator is added while s is empty, so empty parts at the front leave no trace.
  for (const auto& p : parts) s += (s.empty() ? "" : std::string(sep)) + p;
  return s;
}

// All names are tried before any alias, so a name wins over another option's alias. The pointer
// leads into v.Options and is good only as long as v is.
const Option* findOption(const VerbDef& v, std::string_view key) {
  for (const auto& o : v.Options)
    if (o.Name == key) return &o;
  for (const auto& o : v.Options)
    if (!o.Alias.empty() && o.Alias == key) return &o;
  return nullptr;
}

// The shortest %g form of a bound.
std::string shortG(double x) { return FormatG(x); }

bool blank(const std::string& s) {
  // An empty string counts as blank, since all_of holds over no characters.
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

// One value of a non-switch option, checked; the value to keep. Errors: the code 2 sentence.
Result<jsval::Value> checkValue(const Option& o, const jsval::Value& v) {
  // Number options take their value as text as well: "5" is kept as the number 5, while a JSON
  // number is refused here.
  if (v.Kind() != jsval::kString || blank(v.Str()))
    return Fail(usage(Sprintf("--%s needs a value: %s", o.Name, flagHelp(o))));
  const std::string& s = v.Str();
  if (!o.Choices.empty() && std::find(o.Choices.begin(), o.Choices.end(), s) == o.Choices.end())
    return Fail(usage(Sprintf("--%s is one of %s", o.Name, joined(o.Choices, ", "))));
  if (!o.Min) return v;
  double n = jsval::StringToNumber(s);
  // Both bounds are allowed. For --duration, whole and from 4 to 30, "30" passes, "4.5" fails on
  // trunc and "31" on Max.
  if (!std::isfinite(n) || (o.Integer && n != std::trunc(n)) || n < *o.Min || n > *o.Max)
    return Fail(usage(Sprintf("--%s is %s from %s to %s", o.Name, o.Integer ? "a whole number" : "a number",
                              shortG(*o.Min), shortG(*o.Max))));
  return jsval::Value::NewNumber(n);
}

// The given values of one key, checked and stored in `clean`. Errors: the code 2 sentence.
Status checkKey(const VerbDef& def, const std::string& key, const jsval::Value& given,
                const jsval::Value& clean) {
  const Option* o = findOption(def, key);
  if (!o) return Fail(usage(Sprintf("%s has no --%s; it takes %s", def.Name, key, usageLine(def))));
  jsval::Array values = given.Kind() == jsval::kArray ? given.Items() : jsval::Array{given};
  if (values.size() >= 2 && !o->Repeat) return Fail(usage(Sprintf("--%s is given once", o->Name)));
  if (o->Switch) {
    // A switch comes as true or as the text "true". false is refused like any other value; leaving
    // the key out is the way to say no.
    for (const auto& v : values)
      if (!(v.Kind() == jsval::kBoolean && v.Bool()) && !(v.Kind() == jsval::kString && v.Str() == "true"))
        return Fail(usage(Sprintf("--%s takes no value", o->Name)));
    // clean is const and still gets written: Set changes the object it refers to, which CheckArgs
    // reads afterwards.
    clean.Set(o->Name, jsval::Value::NewBool(true));
    return {};
  }
  jsval::Array kept;
  for (const auto& v : values) {
    auto c = checkValue(*o, v);
    if (!c) return Fail(c.error());
    kept.push_back(*c);
  }
  // An empty list counts as not given, so the default or the required check in CheckArgs decides.
  if (kept.empty()) return {};
  // Stored under the option's name even when its alias was given, so n ends up as limit. A
  // repeatable option keeps an array even for one value, which checkTogether allows for.
  clean.Set(o->Name, o->Repeat ? jsval::Value::NewArray(std::move(kept)) : kept.front());
  return {};
}

// The checks across options once each is clean. Errors: the code 2 sentence.
Status checkTogether(const fs::path& root, const VerbDef& def, const jsval::Value& clean) {
  if (clean.Has("out")) {
    const std::string& out = clean.Get("out").Str();
    if (!isSimpleName(out) || hasExt(out))
      return Fail(usage("--out is a simple name, without a folder or an extension (e.g. --out intro)"));
  }
  for (const auto& o : def.Options) {
    if (o.Path.empty() || !clean.Has(o.Name)) continue;
    jsval::Value v = clean.Get(o.Name);
    jsval::Array values = v.Kind() == jsval::kArray ? v.Items() : jsval::Array{v};
    for (const auto& one : values)
      if (auto e = projectFile(root, one.Str(), o.Name, o.Path)) return Fail(*e);
  }
  if (clean.Has("last-frame") && !clean.Has("first-frame"))
    return Fail(usage("--last-frame needs --first-frame"));
  if (clean.Has("first-frame") && clean.Has("input-reference"))
    return Fail(usage("--first-frame and --input-reference do not go together"));
  return {};
}

// Decodes the code points of UTF-8 text; false when it is not valid UTF-8.
bool codePoints(std::string_view s, std::vector<UChar32>* out) {
  std::int32_t i = 0, n = static_cast<std::int32_t>(s.size());
  while (i < n) {
    UChar32 c;
    // U8_NEXT moves i past what it read and gives a negative c for ill-formed bytes. Code points
    // decoded before the bad one stay in out.
    U8_NEXT(s.data(), i, n, c);
    if (c < 0) return false;
    out->push_back(c);
  }
  return true;
}

// Goes by Unicode category, so 长 passes like a or 3, while punctuation and combining marks do not.
bool letterOrNumber(UChar32 c) { return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0; }

std::string cleanBackslashed(std::string_view path) {
  std::vector<std::string> segs;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find('\\', at);
    if (end == std::string_view::npos) end = path.size();
    std::string seg(path.substr(at, end - at));
    if (seg == "..") {
      // ".." takes back the segment before it. At the front, or after another "..", it is kept so
      // that inProject can see the path climb out: "a\..\..\b" gives "..\b".
      if (!segs.empty() && segs.back() != "..")
        segs.pop_back();
      else
        segs.push_back(seg);
    } else if (!seg.empty() && seg != ".") {
      segs.push_back(seg);
    }
    at = end + 1;
  }
  return segs.empty() ? "." : joined(segs, "\\");
}

// The same rule on every platform: a leading slash of either kind, or a colon in second place as
// in "C:x".
bool isAbsolute(std::string_view p) {
  return p.starts_with('/') || p.starts_with('\\') || (p.size() >= 2 && p[1] == ':');
}

}  // namespace

const std::vector<VerbDef>& Verbs() {
  // Made on the first call and never changed, so the pointers DefOf returns stay valid while the
  // program runs.
  static const std::vector<VerbDef> verbs = makeVerbs();
  return verbs;
}

const VerbDef* DefOf(std::string_view verb) {
  for (const auto& v : Verbs())
    if (v.Name == verb) return &v;
  return nullptr;
}

const std::string& verbNames() {
  static const std::string names = [] {
    std::vector<std::string> n;
    for (const auto& v : Verbs()) n.push_back(v.Name);
    return joined(n, ", ");
  }();
  return names;
}

std::string flagHelp(const Option& o) {
  // Choices stand in for the value's name, joined by "|", and square brackets mark an option that
  // may be left out, as in [--force].
  std::string s = o.Switch
                      ? "--" + o.Name
                      : Sprintf("--%s <%s>", o.Name, o.Choices.empty() ? o.Value : joined(o.Choices, "|"));
  return o.Required ? s : "[" + s + "]";
}

std::string usageLine(const VerbDef& v) {
  std::vector<std::string> parts;
  for (const auto& o : v.Options) parts.push_back(flagHelp(o));
  return joined(parts, " ");
}

Result<jsval::Value> CheckArgs(const fs::path& root, std::string_view verb, const jsval::Value& args) {
  const VerbDef* def = DefOf(verb);
  if (!def)
    return Fail(usage(Sprintf("there is no %s; there is %s", verb.empty() ? "verb" : verb, verbNames())));
  jsval::Value clean = jsval::Value::NewObject();
  std::vector<std::string> keys;
  // Arguments that are not an object are taken as none given, so a verb with required options
  // still refuses them.
  if (args.Kind() == jsval::kObject)
    for (const auto& k : args.InsertionKeys()) keys.emplace_back(k);
  // Sorted so that, with several bad keys, the one reported does not depend on the order they came
  // in.
  std::sort(keys.begin(), keys.end());
  for (const auto& key : keys)
    if (auto st = checkKey(*def, key, args.Get(key), clean); !st) return Fail(st.error());
  for (const auto& o : def->Options) {
    // The default goes in before the required check, and the first gap in table order is the one
    // named: image without arguments asks for --out, not --prompt.
    if (!clean.Has(o.Name) && !o.Default.IsUndefined()) clean.Set(o.Name, o.Default);
    if (!clean.Has(o.Name) && o.Required) return Fail(usage(Sprintf("%s needs %s", def->Name, flagHelp(o))));
  }
  // Comes last because it relies on cleaned values under their proper names, and because it reads
  // the disk.
  if (auto st = checkTogether(root, *def, clean); !st) return Fail(st.error());
  return clean;
}

bool isSimpleName(std::string_view name) {
  std::vector<UChar32> cps;
  // A letter or number must come first, so ".intro" and "-x" fail; "a/b" fails on its slash below.
  // The limit of 121 counts code points, not bytes.
  if (!codePoints(name, &cps) || cps.empty() || cps.size() > 121 || !letterOrNumber(cps[0])) return false;
  return std::all_of(cps.begin() + 1, cps.end(),
                     [](UChar32 c) { return letterOrNumber(c) || c == '-' || c == '.' || c == '_'; });
}

bool hasExt(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string_view ext = name.substr(dot + 1);
  // "intro.mp4" has an extension. "v1.2" has none, with one character after the dot, nor has
  // "take.final" with five.
  return ext.size() >= 2 && ext.size() <= 4 && std::all_of(ext.begin(), ext.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
         });
}

bool isToolDir(std::string_view segment) {
  // Windows ignores dots and spaces at the end of a name, reads what follows a colon as a stream
  // and may give a folder a short name like FILM~1, so such spellings of .film have to match too.
  std::string s(segment.substr(0, segment.find(':')));
  while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();
  s = AsciiLower(s);
  if (s == ".film") return true;
  // A bare "film~" is turned away here, because all_of over no digits would accept it.
  if (!s.starts_with("film~") || s.size() == 5) return false;
  return std::all_of(s.begin() + 5, s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<fs::path> inProject(const fs::path& root, std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos || isAbsolute(path)) return std::nullopt;
  std::string p(path);
  // With one kind of slash, "a/../../b" and its backslashed form get the same checks on every
  // platform.
  std::replace(p.begin(), p.end(), '/', '\\');
  std::string cleaned = cleanBackslashed(p);
  // Cleaning leaves ".." only at the front, so a path that climbs out shows here; "." is the
  // project folder itself.
  if (cleaned == "." || cleaned == ".." || cleaned.starts_with("..\\")) return std::nullopt;
  std::string first = cleaned.substr(0, cleaned.find('\\'));
  if (isToolDir(first) || cleaned.find(':') != std::string::npos) return std::nullopt;
  std::string rel = cleaned;
  std::replace(rel.begin(), rel.end(), '\\', '/');
  fs::path joinedPath = root / rel;
  std::error_code e1, e2;
  // The checks so far judged the text. Resolving links shows where an existing path really ends,
  // so a link that leads out of the project or into the tool folder is refused.
  fs::path realRoot = fs::canonical(root, e1), real = fs::canonical(joinedPath, e2);
  if (e1 || e2) return joinedPath;
  fs::path below = real.lexically_relative(realRoot);
  if (below.empty() || *below.begin() == "..") return std::nullopt;
  if (below != "." && isToolDir(below.begin()->string())) return std::nullopt;
  return joinedPath;
}

// An empty result means the value fits; otherwise it holds the first refusal. The kind "picture"
// wants a still, and any other kind a sound or a video.
std::optional<Error> projectFile(const fs::path& root, std::string_view value, std::string_view option,
                                 std::string_view kind) {
  auto abs = inProject(root, value);
  if (!abs) return usage(Sprintf("--%s %s is not a path inside the project", option, value));
  std::error_code ec;
  if (!fs::is_regular_file(*abs, ec)) return usage(Sprintf("--%s %s is not in the project", option, value));
  std::string_view clip = filmdoc::ClipKind(value);
  bool fits = kind == "picture" ? clip == "still" : (clip == "sound" || clip == "video");
  if (!fits) {
    std::string v(value);
    std::size_t cut = v.find_last_of("/\\");
    return usage(Sprintf("--%s wants %s; %s is not one", option,
                         kind == "picture" ? "a picture" : "a sound or video file",
                         cut == std::string::npos ? v : v.substr(cut + 1)));
  }
  if (kind == "speech") {
    // Looks at each part below the root, so "a/.cache/talk.wav" is refused as well as ".talk.wav".
    fs::path rel = abs->lexically_relative(root);
    for (const auto& seg : rel)
      if (seg.string().starts_with('.'))
        return usage(
            Sprintf("--%s %s belongs to the tools (a name starting with a dot), and its transcript "
                    "would go beside it: copy it elsewhere in the project first",
                    option, value));
  }
  return std::nullopt;
}

std::string text(const jsval::Value& v) {
  if (v.Kind() == jsval::kString) {
    std::string s = v.Str();
    std::size_t b = s.find_first_not_of(" \t\r\n\f\v"), e = s.find_last_not_of(" \t\r\n\f\v");
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
  }
  if (v.Kind() == jsval::kNumber && std::isfinite(v.Num())) {
    // Enough for any finite double written without an exponent: the largest has 309 digits, and
    // the smallest stay under 330 characters.
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v.Num(), std::chars_format::fixed);
    return ec == std::errc() ? std::string(buf, end) : "";
  }
  return "";
}

std::optional<double> number(const jsval::Value& v) {
  if (v.Kind() == jsval::kNumber) return std::isfinite(v.Num()) ? std::optional(v.Num()) : std::nullopt;
  if (v.Kind() != jsval::kString) return std::nullopt;
  std::string t = text(v);
  if (t.empty()) return std::nullopt;
  double d = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
  // The whole text must be used up, so "12px" gives nothing rather than 12.
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return d;
}

Result<std::string> needed(const jsval::Value& args, std::string_view name) {
  std::string t = text(args.Get(name));
  // Spaces, a boolean or a null read as "" and count as missing. The error is failed's code 1, not
  // the code 2 of CheckArgs.
  if (t.empty()) return Fail(failed(Sprintf("--%s is required.", name)));
  return t;
}

}  // namespace fw::gen
