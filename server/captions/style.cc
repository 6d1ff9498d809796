/*
 * Turns loosely written JSON into a complete subtitle style and back. ParseStyle picks a base from
 * the named look and lays the given fields over it; a value of the wrong kind falls back to the
 * base and a number out of range is clamped, so parsing has no failure. WriteStyle and ReadStyle
 * both pass through it, so what is saved and what is loaded obey the same limits. The language
 * functions at the end are separate: a fixed table of codes, a guess from the script of a text,
 * and a comparison of codes.
 */
#include "captions/style.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "base/files.h"
#include "base/utf16.h"
#include "captions/internal.h"
#include "jsval/indent.h"

namespace fw::captions {
namespace fs = std::filesystem;
using jsval::Value;

namespace {

// The looks differ in weight and letter spacing only; the rest of the font is common to them.
StyleFont lookFont(double weight, double spacing) {
  return StyleFont{.Family = std::string(kFontStack),
                   .SizePct = 4.0,
                   .Weight = weight,
                   .Italic = false,
                   .LetterSpacingEm = spacing,
                   .LineHeight = 1.45,
                   .Upper = false};
}

// The layers a field falls back to when its look has none of that layer.
const StyleStroke kStrokeFields{0.055, "#000000"};
const StyleShadow kShadowFields{0, 0, 0.22, "rgba(0,0,0,0.72)"};
const StyleBox kBoxFields{"#000000", 0.62, 0.08, 0.4, 0.12};
constexpr std::string_view kKaraokeColor = "#ffd400";

// The order of the arguments matters for NaN: std::max(lo, x) gives lo when the comparison fails,
// so NaN comes out as lo. readPos, which turns away only infinities, depends on this.
double clamp(double x, double lo, double hi) { return std::min(hi, std::max(lo, x)); }

// A number out of range is pulled to the nearer limit, while another kind or a non-finite number
// gives the fallback, which is not clamped itself.
double numOf(const Value& v, double fallback, double lo, double hi) {
  if (v.Kind() != jsval::kNumber || !std::isfinite(v.Num())) return fallback;
  return clamp(v.Num(), lo, hi);
}
// A blank string counts as missing. Others are taken as they are, with no check that a colour is a
// colour.
std::string strOf(const Value& v, const std::string& fallback) {
  if (v.Kind() != jsval::kString || JSBlank(v.Str())) return fallback;
  return v.Str();
}
bool boolOf(const Value& v, bool fallback) { return v.Kind() == jsval::kBoolean ? v.Bool() : fallback; }

// How a layer field reads: null switches the layer off, an object or array is read, anything else
// (a missing key included) keeps the base's layer.
enum class LayerRead { kOff, kRead, kKeep };
LayerRead layerOf(const Value& v) {
  if (v.Kind() == jsval::kNull) return LayerRead::kOff;
  if (v.Kind() == jsval::kObject || v.Kind() == jsval::kArray) return LayerRead::kRead;
  return LayerRead::kKeep;
}

// Merges one layer. Fields missing from a given object come from the base's layer, or from
// `fields` when the base has none: { "opacity": 0.3 } for the box of "outline" gives that opacity
// with the colour, radius and padding of kBoxFields.
template <class T>
std::optional<T> readLayer(const Value& v, const std::optional<T>& base, const T& fields,
                           T (*read)(const Value&, const T&)) {
  switch (layerOf(v)) {
    case LayerRead::kOff:
      return std::nullopt;
    case LayerRead::kKeep:
      return base;
    case LayerRead::kRead:
      break;
  }
  return read(v, base ? *base : fields);
}

StyleStroke readStroke(const Value& v, const StyleStroke& b) {
  return {numOf(v.Get("widthEm"), b.WidthEm, 0, 0.3), strOf(v.Get("color"), b.Color)};
}
StyleShadow readShadow(const Value& v, const StyleShadow& b) {
  return {numOf(v.Get("dxEm"), b.DxEm, -0.5, 0.5), numOf(v.Get("dyEm"), b.DyEm, -0.5, 0.5),
          numOf(v.Get("blurEm"), b.BlurEm, 0, 1), strOf(v.Get("color"), b.Color)};
}
StyleBox readBox(const Value& v, const StyleBox& b) {
  return {strOf(v.Get("color"), b.Color), numOf(v.Get("opacity"), b.Opacity, 0, 1),
          numOf(v.Get("radiusEm"), b.RadiusEm, 0, 1), numOf(v.Get("padXEm"), b.PadXEm, 0, 2),
          numOf(v.Get("padYEm"), b.PadYEm, 0, 2)};
}

// There is no base to keep, so a missing key and null both mean off. An object switches it on even
// when its mode is unknown, which then reads as "box".
std::optional<StyleKaraoke> readKaraoke(const Value& v) {
  if (layerOf(v) != LayerRead::kRead) return std::nullopt;  // no look sets karaoke
  Value mode = v.Get("mode");
  bool known =
      mode.Kind() == jsval::kString && (mode.Str() == "color" || mode.Str() == "box" || mode.Str() == "pop");
  return StyleKaraoke{known ? mode.Str() : "box", strOf(v.Get("color"), std::string(kKaraokeColor))};
}

// The named size replaces only the base's size, so an explicit sizePct still wins: "lg" alone
// gives 5.2, "lg" with sizePct 6 gives 6.
StyleFont readFont(const Value& font, const StyleFont& base, std::optional<double> preset) {
  StyleFont f;
  f.Family = strOf(font.Get("family"), base.Family);
  f.SizePct = numOf(font.Get("sizePct"), preset.value_or(base.SizePct), 2, 10);
  f.Weight = numOf(font.Get("weight"), base.Weight, 100, 900);
  f.Italic = boolOf(font.Get("italic"), base.Italic);
  f.LetterSpacingEm = numOf(font.Get("letterSpacingEm"), base.LetterSpacingEm, -0.1, 0.5);
  f.LineHeight = numOf(font.Get("lineHeight"), base.LineHeight, 0.8, 3);
  f.Upper = boolOf(font.Get("upper"), base.Upper);
  return f;
}

StylePos readPos(const Value& pos, const StylePos& base) {
  Value x = pos.Get("x"), y = pos.Get("y");
  // A position is taken whole or not at all: x without a usable y leaves both at the base.
  if (x.Kind() != jsval::kNumber || y.Kind() != jsval::kNumber || std::isinf(x.Num()) || std::isinf(y.Num()))
    return base;
  return {clamp(x.Num(), 0, 1), clamp(y.Num(), 0, 1)};
}

Value num(double x) { return Value::NewNumber(x); }
Value str(const std::string& s) { return Value::NewString(s); }

}  // namespace

// None for an unknown name, which ParseStyle uses as its test of the name. An empty layer here
// means that the look draws without it.
std::optional<Look> look(std::string_view name) {
  if (name == "outline")
    return Look{lookFont(500, 0.04), "#ffffff", StyleStroke{0.055, "rgba(0,0,0,0.84)"},
                StyleShadow{0, 0.05, 0.22, "rgba(0,0,0,0.72)"}, std::nullopt};
  if (name == "bar")
    return Look{lookFont(500, 0.04), "#ffffff", std::nullopt, std::nullopt,
                StyleBox{"#000000", 0.62, 0.08, 0.4, 0.12}};
  if (name == "bold")
    return Look{lookFont(800, 0.01), "#ffffff", StyleStroke{0.08, "#000000"},
                StyleShadow{0, 0.03, 0.08, "rgba(0,0,0,0.6)"}, std::nullopt};
  if (name == "yellow")
    return Look{lookFont(700, 0.04), "#ffe14d", StyleStroke{0.075, "#000000"},
                StyleShadow{0, 0.03, 0.08, "rgba(0,0,0,0.6)"}, std::nullopt};
  if (name == "clean")
    return Look{lookFont(500, 0.04), "#ffffff", std::nullopt, StyleShadow{0, 0.04, 0.2, "rgba(0,0,0,0.62)"},
                std::nullopt};
  return std::nullopt;
}

std::optional<double> presetSize(std::string_view name) {
  if (name == "sm") return 3.2;
  if (name == "md") return 4.0;
  if (name == "lg") return 5.2;
  return std::nullopt;
}

Style withLook(std::string_view name) {
  // The argument of value_or is evaluated on every call, so look must go on knowing "outline"
  // whatever name is asked for. Fields that a look does not hold, such as position and width, keep
  // the defaults of Style.
  Look l = look(name).value_or(*look("outline"));
  Style s;
  s.Font = std::move(l.Font);
  s.Fill = std::move(l.Fill);
  s.Stroke = std::move(l.Stroke);
  s.Shadow = std::move(l.Shadow);
  s.Box = std::move(l.Box);
  return s;
}

Style DefaultStyle() { return withLook("outline"); }

Style ParseStyle(const Value& given) {
  // An array reads as an object without keys; any other kind as an empty object.
  Value v = given.Kind() == jsval::kObject ? given : Value::NewObject();
  Value lookName = v.Get("look");
  // The base has to be settled before any field is read, since each field falls back to it. An
  // unknown look gives the default style, not an error.
  Style base =
      lookName.Kind() == jsval::kString && look(lookName.Str()) ? withLook(lookName.Str()) : DefaultStyle();
  Value size = v.Get("size");
  std::optional<double> preset = size.Kind() == jsval::kString ? presetSize(size.Str()) : std::nullopt;

  Style s;
  s.On = boolOf(v.Get("on"), base.On);
  s.Pos = readPos(v.Get("pos"), base.Pos);
  s.MaxWidthPct = numOf(v.Get("maxWidthPct"), base.MaxWidthPct, 10, 100);
  Value align = v.Get("align");
  s.Align = align.Kind() == jsval::kString &&
                    (align.Str() == "left" || align.Str() == "right" || align.Str() == "center")
                ? align.Str()
                : base.Align;
  s.Font = readFont(v.Get("font"), base.Font, preset);
  s.Fill = strOf(v.Get("fill"), base.Fill);
  s.Stroke = readLayer(v.Get("stroke"), base.Stroke, kStrokeFields, &readStroke);
  s.Shadow = readLayer(v.Get("shadow"), base.Shadow, kShadowFields, &readShadow);
  s.Box = readLayer(v.Get("box"), base.Box, kBoxFields, &readBox);
  s.Karaoke = readKaraoke(v.Get("karaoke"));
  Value lang = v.Get("language");
  // A code outside the table is ignored and leaves the language as a new Style has it.
  if (lang.Kind() == jsval::kString && IsLanguage(lang.Str())) s.Language = lang.Str();
  s.Bilingual = boolOf(v.Get("bilingual"), false);
  s.FadeMs = numOf(v.Get("fadeMs"), base.FadeMs, 0, 1000);
  return s;
}

// Writes resolved values and neither "look" nor "size", so a saved style holds its own fonts and
// layers and does not follow a later change to a look.
Value StyleValue(const Style& s) {
  Value o = Value::NewObject();
  o.Set("on", Value::NewBool(s.On));
  Value pos = Value::NewObject();
  pos.Set("x", num(s.Pos.X));
  pos.Set("y", num(s.Pos.Y));
  o.Set("pos", pos);
  o.Set("maxWidthPct", num(s.MaxWidthPct));
  o.Set("align", str(s.Align));
  Value f = Value::NewObject();
  f.Set("family", str(s.Font.Family));
  f.Set("sizePct", num(s.Font.SizePct));
  f.Set("weight", num(s.Font.Weight));
  f.Set("italic", Value::NewBool(s.Font.Italic));
  f.Set("letterSpacingEm", num(s.Font.LetterSpacingEm));
  f.Set("lineHeight", num(s.Font.LineHeight));
  f.Set("upper", Value::NewBool(s.Font.Upper));
  o.Set("font", f);
  o.Set("fill", str(s.Fill));
  // A layer that is off must be written as null. Left out, it would read back as the base's layer,
  // and as no look is saved the base is "outline", which has a stroke and a shadow.
  Value layer = Value::NewNull();
  if (s.Stroke) {
    layer = Value::NewObject();
    layer.Set("widthEm", num(s.Stroke->WidthEm));
    layer.Set("color", str(s.Stroke->Color));
  }
  o.Set("stroke", layer);
  // Reset before each key; otherwise a style without a shadow would get its stroke written under
  // "shadow".
  layer = Value::NewNull();
  if (s.Shadow) {
    layer = Value::NewObject();
    layer.Set("dxEm", num(s.Shadow->DxEm));
    layer.Set("dyEm", num(s.Shadow->DyEm));
    layer.Set("blurEm", num(s.Shadow->BlurEm));
    layer.Set("color", str(s.Shadow->Color));
  }
  o.Set("shadow", layer);
  layer = Value::NewNull();
  if (s.Box) {
    layer = Value::NewObject();
    layer.Set("color", str(s.Box->Color));
    layer.Set("opacity", num(s.Box->Opacity));
    layer.Set("radiusEm", num(s.Box->RadiusEm));
    layer.Set("padXEm", num(s.Box->PadXEm));
    layer.Set("padYEm", num(s.Box->PadYEm));
  }
  o.Set("box", layer);
  layer = Value::NewNull();
  if (s.Karaoke) {
    layer = Value::NewObject();
    layer.Set("mode", str(s.Karaoke->Mode));
    layer.Set("color", str(s.Karaoke->Color));
  }
  o.Set("karaoke", layer);
  o.Set("language", s.Language ? str(*s.Language) : Value::NewNull());
  o.Set("bilingual", Value::NewBool(s.Bilingual));
  o.Set("fadeMs", num(s.FadeMs));
  return o;
}

std::string StyleText(const Style& s) { return jsval::Indent(jsval::Stringify(StyleValue(s))) + "\n"; }

fs::path StylePath(const fs::path& root) { return root / ".film" / "subtitles.json"; }

// None for a file that cannot be read, is not JSON or holds something other than an object. An
// object with odd fields still gives a style, with those fields replaced.
std::optional<Style> ReadStyle(const fs::path& root) {
  auto text = ReadFile(StylePath(root));
  if (!text) return std::nullopt;
  auto v = jsval::Parse(*text);
  if (!v || v->Kind() != jsval::kObject) return std::nullopt;
  return ParseStyle(*v);
}

// The cleaned style comes back even when the write fails, so the status has to be checked to know
// whether it was saved. The folder is made first; one that already exists is no error.
std::pair<Style, Status> WriteStyle(const fs::path& root, const Value& v) {
  Style s = ParseStyle(v);
  std::error_code ec;
  fs::create_directories(root / ".film", ec);
  if (ec) return {s, Fail("subtitle style: " + ec.message())};
  return {s, WriteFileAtomic(StylePath(root), StyleText(s), 0644)};
}

// The first column is the code that IsLanguage accepts and a style stores. The table is static, so
// the reference stays valid after the call.
const std::array<Language, 16>& Languages() {
  static const std::array<Language, 16> table{{
      {"en", "English", "English"},
      {"zh", "Simplified Chinese", "简体中文"},
      {"zh-TW", "Traditional Chinese", "繁體中文"},
      {"ja", "Japanese", "日本語"},
      {"ko", "Korean", "한국어"},
      {"es", "Spanish", "Español"},
      {"fr", "French", "Français"},
      {"de", "German", "Deutsch"},
      {"pt", "Portuguese", "Português"},
      {"ru", "Russian", "Русский"},
      {"ar", "Arabic", "العربية"},
      {"hi", "Hindi", "हिन्दी"},
      {"id", "Indonesian", "Bahasa Indonesia"},
      {"vi", "Vietnamese", "Tiếng Việt"},
      {"th", "Thai", "ไทย"},
      {"it", "Italian", "Italiano"},
  }};
  return table;
}

// Compares exactly, case included: "zh-TW" is in the table, "zh-tw" and "en-US" are not.
bool IsLanguage(std::string_view code) {
  const auto& t = Languages();
  return std::any_of(t.begin(), t.end(), [&](const Language& l) { return l.Code == code; });
}

// Guesses by counting characters of a few scripts in the first 4000 UTF-16 units. Latin letters
// are not counted, so English or Spanish text gives none.
std::optional<std::string> LanguageOf(std::string_view text) {
  constexpr std::size_t kUnits = 4000;
  double kana = 0, hangul = 0, han = 0, thai = 0, arabic = 0, devanagari = 0, cyrillic = 0;
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size() && units < kUnits;) {
    std::size_t len = 0;
    std::uint32_t r = DecodeRune(text, i, &len);
    // Moves on at least one byte even when nothing was decoded, or the loop would not end.
    i += len ? len : 1;
    units += static_cast<std::size_t>(Utf16Units(r));
    // A character past the first 4000 units (the low half of a pair counts as outside) is not seen.
    if (r > 0xFFFF) continue;
    if (r >= 0x3040 && r <= 0x30FF)
      kana++;
    else if (r >= 0xAC00 && r <= 0xD7AF)
      hangul++;
    else if (r >= 0x4E00 && r <= 0x9FFF)
      han++;
    else if (r >= 0x0E00 && r <= 0x0E7F)
      thai++;
    else if (r >= 0x0600 && r <= 0x06FF)
      arabic++;
    else if (r >= 0x0900 && r <= 0x097F)
      devanagari++;
    else if (r >= 0x0400 && r <= 0x04FF)
      cyrillic++;
  }
  // Japanese mixes kana with Han, so a single kana moves all Han characters from zh to ja: two Han
  // and one kana score 5 for ja and 0 for zh.
  const std::pair<const char*, double> scores[] = {
      {"ja", kana * 3 + (kana > 0 ? han : 0)},
      {"ko", hangul},
      {"zh", kana == 0 ? han : 0},
      {"th", thai},
      {"ar", arabic},
      {"hi", devanagari},
      {"ru", cyrillic},
  };
  const auto* best = &scores[0];
  // On a tie the earlier entry stays, as only a higher score replaces it.
  for (const auto& s : scores)
    if (s.second > best->second) best = &s;
  // One stray character is not enough, except a kana, which scores 3 by itself.
  if (best->second < 2) return std::nullopt;
  return std::string(best->first);
}

// Compares the part before the first hyphen, so "en" matches "en-US". Chinese is the exception:
// "zh" and "zh-TW" stand for different scripts and match only when the whole codes are equal. An
// empty code matches nothing, not even another empty one.
bool SameLanguage(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return false;
  if (a == b) return true;
  std::string_view ba = a.substr(0, a.find('-')), bb = b.substr(0, b.find('-'));
  return ba == bb && ba != "zh";
}

}  // namespace fw::captions
