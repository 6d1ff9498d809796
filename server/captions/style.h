// How a project's subtitles look and where they sit: one Style per project, kept in
// .film/subtitles.json (outside film.html, so an agent rewriting the film never touches it), with the
// five ready-made looks, the three size presets and the sixteen subtitle languages. The film
// runtime's js/film-subtitle.mjs holds the same tables and the same reading rule, so what the person
// sees while editing is what an export draws: change both together.
//
//   captions::Style s = captions::ParseStyle(*jsval::Parse(R"({"look":"bar","box":null})"));
//   auto [written, err] = captions::WriteStyle(root, body.Get("subtitleStyle"));
//   if (auto stored = captions::ReadStyle(root)) use(*stored);
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "jsval/value.h"

namespace fw::captions {

struct StylePos {
  double X = 0.5, Y = 0.94;  // fractions of the frame, where the line nearest the edge sits
};
struct StyleFont {
  std::string Family;
  double SizePct = 4.0;  // percent of the frame's short edge
  double Weight = 500;
  bool Italic = false;
  double LetterSpacingEm = 0.04;
  double LineHeight = 1.45;
  bool Upper = false;
};
struct StyleStroke {
  double WidthEm = 0;
  std::string Color;
};
struct StyleShadow {
  double DxEm = 0, DyEm = 0, BlurEm = 0;
  std::string Color;
};
struct StyleBox {
  std::string Color;
  double Opacity = 0, RadiusEm = 0, PadXEm = 0, PadYEm = 0;
};
struct StyleKaraoke {
  std::string Mode;  // "color", "box" or "pop"
  std::string Color;
};

// One project's subtitle style. Sizes are fractions, percentages or em, never pixels, so one style
// serves a small preview and a 4K export alike. The optional layers are absent (JSON null) when the
// style has none.
struct Style {
  bool On = true;
  StylePos Pos;
  double MaxWidthPct = 100;
  std::string Align = "center";
  StyleFont Font;
  std::string Fill;
  std::optional<StyleStroke> Stroke;
  std::optional<StyleShadow> Shadow;
  std::optional<StyleBox> Box;
  std::optional<StyleKaraoke> Karaoke;
  std::optional<std::string> Language;
  bool Bilingual = false;
  double FadeMs = 0;
};

// The font stack every look uses.
inline constexpr std::string_view kFontStack =
    R"(ui-sans-serif, system-ui, -apple-system, "PingFang SC", "Hiragino Sans GB", "Microsoft YaHei", "Helvetica Neue", Arial, sans-serif)";

// What a look sets: the font, the fill and the three drawn layers.
struct Look {
  StyleFont Font;
  std::string Fill;
  std::optional<StyleStroke> Stroke;
  std::optional<StyleShadow> Shadow;
  std::optional<StyleBox> Box;
};

// The outline look, on, at the bottom centre, full width, no karaoke, no language, no fade.
Style DefaultStyle();

// Any value (a stored file, a request's style, an export's option) read field by field into a
// complete, clamped style; never fails: an unreadable field falls back alone, a value that is not an
// object gives the default (or the named look). A layer given as null is switched off, a missing one
// keeps the look's.
Style ParseStyle(const jsval::Value& v);
// The style as a value, keys in the Style's field order, absent layers as null.
jsval::Value StyleValue(const Style& s);
// The file's text: StyleValue indented by two spaces, with one newline after the closing brace.
std::string StyleText(const Style& s);

// The path of the style file of a project folder.
std::filesystem::path StylePath(const std::filesystem::path& root);
// The stored style of the project, normalised; none when the file is missing, unreadable, not JSON
// or not a JSON object. Reports nothing: callers fall back to their own default.
std::optional<Style> ReadStyle(const std::filesystem::path& root);
// Normalises v and stores it as the project's style file (folder made when missing, atomic
// replace, mode 0644); gives the normalised style, also when the write failed, with the error of
// making the folder or of the write (the old file is then left as it was).
std::pair<Style, Status> WriteStyle(const std::filesystem::path& root, const jsval::Value& v);

// Whether the code is one of the sixteen subtitle languages, compared byte for byte.
bool IsLanguage(std::string_view code);
// The language of a text by its script in its first 4000 UTF-16 units ("ja", "ko", "zh", "th",
// "ar", "hi", "ru"), or none: Latin-script languages cannot be told apart this way.
std::optional<std::string> LanguageOf(std::string_view text);
// Whether two codes name the same subtitle target: "en-US" and "en" do, "zh" and "zh-TW" do not;
// an empty code matches nothing.
bool SameLanguage(std::string_view a, std::string_view b);

// One row of the language table: the code, its English name and its own name.
struct Language {
  std::string_view Code, English, Own;
};
// The sixteen rows, in the editor picker's order.
const std::array<Language, 16>& Languages();

}  // namespace fw::captions
