/*
 * Checks how loose JSON becomes a complete, clamped subtitle style, how languages are recognised
 * and matched, and how a style survives the trip through its project's file. Whole styles are
 * compared as JSON text, because StyleValue writes the fields in a fixed order and one string
 * comparison then covers them together. The file test works in temporary project folders of its
 * own and removes them when it reaches its end.
 */
#include "captions/style.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/files.h"
#include "captions/internal.h"

namespace fw::captions {
namespace {
namespace fs = std::filesystem;

std::string text(const Style& s) { return jsval::Stringify(StyleValue(s)); }
// Dereferences the parse result unchecked, so only valid JSON may be passed; the broken text
// further down goes through a file and ReadStyle instead.
Style parse(std::string_view json) { return ParseStyle(*jsval::Parse(json)); }

TEST(Style, ValuesOfAnotherKindGiveTheDefault) {
  std::string want = text(DefaultStyle());
  EXPECT_EQ(text(ParseStyle(jsval::Value())), want);
  // The array around a style object is not unwrapped, so its "bar" look has no effect and the
  // outline default comes out.
  for (const char* v : {R"("bar")", "3", "null", "{}", "[]", R"([{"look":"bar"}])"})
    EXPECT_EQ(text(parse(v)), want) << v;
  // Pins key order and number form as well as the values: 4.0 prints as 4 and an absent layer as
  // null. The J delimiter is needed because each rgba colour puts a closing parenthesis right
  // before a quote, which would end a plain raw string.
  EXPECT_EQ(
      want,
      R"J({"on":true,"pos":{"x":0.5,"y":0.94},"maxWidthPct":100,"align":"center","font":{"family":"ui-sans-serif, )J"
      R"J(system-ui, -apple-system, \"PingFang SC\", \"Hiragino Sans GB\", \"Microsoft YaHei\", \"Helvetica Neue\", )J"
      R"J(Arial, sans-serif","sizePct":4,"weight":500,"italic":false,"letterSpacingEm":0.04,"lineHeight":1.45,)J"
      R"J("upper":false},"fill":"#ffffff","stroke":{"widthEm":0.055,"color":"rgba(0,0,0,0.84)"},)J"
      R"J("shadow":{"dxEm":0,"dyEm":0.05,"blurEm":0.22,"color":"rgba(0,0,0,0.72)"},"box":null,"karaoke":null,)J"
      R"J("language":null,"bilingual":false,"fadeMs":0})J");
}

TEST(Style, LooksAndLayers) {
  // "yes" is not a boolean, so On falls back alone while the look beside it is still read.
  Style bar = parse(R"({"look":"bar","on":"yes"})");
  EXPECT_TRUE(bar.On);
  EXPECT_EQ(bar.Pos.X, 0.5);
  EXPECT_EQ(bar.Pos.Y, 0.94);
  EXPECT_EQ(bar.Align, "center");
  EXPECT_FALSE(bar.Stroke || bar.Shadow || bar.Karaoke);
  ASSERT_TRUE(bar.Box);
  EXPECT_EQ(bar.Box->Opacity, 0.62);
  EXPECT_FALSE(parse(R"({"look":"bar","box":null})").Box);
  EXPECT_EQ(text(parse(R"({"look":"neon"})")), text(DefaultStyle()));
  EXPECT_EQ(parse(R"({"look":"bold"})").Font.Weight, 800);
  EXPECT_EQ(parse(R"({"look":"yellow"})").Fill, "#ffe14d");

  // An empty layer object takes the look's values, or the layer's own defaults under a look without it.
  Style s = parse(R"({"stroke":{}})");
  EXPECT_EQ(s.Stroke->WidthEm, 0.055);
  EXPECT_EQ(s.Stroke->Color, "rgba(0,0,0,0.84)");
  // The bar look has no stroke, so the layer's own defaults apply. The width equals the outline
  // look's, and only the colour, #000000 instead of the rgba black above, shows which source was
  // used.
  s = parse(R"({"look":"bar","stroke":{}})");
  EXPECT_EQ(s.Stroke->WidthEm, 0.055);
  EXPECT_EQ(s.Stroke->Color, "#000000");
  // 9 is clamped to 0.5; the other three values come from the layer's defaults, since bar has no
  // shadow to lend.
  s = parse(R"({"look":"bar","shadow":{"dyEm":9}})");
  EXPECT_EQ(s.Shadow->DxEm, 0);
  EXPECT_EQ(s.Shadow->DyEm, 0.5);
  EXPECT_EQ(s.Shadow->BlurEm, 0.22);
  EXPECT_EQ(s.Shadow->Color, "rgba(0,0,0,0.72)");
  // Only null turns a layer off; another kind keeps it.
  EXPECT_FALSE(parse(R"({"stroke":null})").Stroke);
  EXPECT_TRUE(parse(R"({"stroke":"none"})").Stroke);
}

TEST(Style, FieldsFallBackOneByOne) {
  struct Case {
    const char* json;
    // A plain function pointer, so the getters below must stay without captures to convert to it.
    double (*got)(const Style&);
    double want;
  };
  auto size = [](const Style& s) { return s.Font.SizePct; };
  auto fade = [](const Style& s) { return s.FadeMs; };
  auto x = [](const Style& s) { return s.Pos.X; };
  auto y = [](const Style& s) { return s.Pos.Y; };
  // An explicit sizePct beats the size preset, and numbers are clamped while strings are not
  // converted. A position is taken as a pair: x 2 is clamped to 1 and y 0.5 kept, but x "1"
  // discards both, so y goes back to 0.94.
  const Case cases[] = {
      {R"({"size":"lg"})", size, 5.2},
      {R"({"size":"lg","font":{"sizePct":3}})", size, 3},
      {R"({"font":{"sizePct":50}})", size, 10},
      {R"({"font":{"sizePct":"5"}})", size, 4},
      {R"({"fadeMs":-4})", fade, 0},
      {R"({"fadeMs":5000})", fade, 1000},
      {R"({"pos":{"x":2,"y":0.5}})", x, 1},
      {R"({"pos":{"x":2,"y":0.5}})", y, 0.5},
      {R"({"pos":{"x":"1","y":0.5}})", x, 0.5},
      {R"({"pos":{"x":"1","y":0.5}})", y, 0.94},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got(parse(c.json)), c.want) << c.json;

  // A blank fill counts as missing, yet a usable one is kept with its spaces.
  EXPECT_EQ(parse(R"({"fill":"   "})").Fill, "#ffffff");
  EXPECT_EQ(parse(R"({"fill":" red "})").Fill, " red ");
  EXPECT_EQ(parse(R"({"align":"justify"})").Align, "center");
  EXPECT_EQ(parse(R"({"align":"left"})").Align, "left");
  EXPECT_EQ(parse(R"({"language":"zh-TW"})").Language, "zh-TW");
  EXPECT_FALSE(parse(R"({"language":"ZH-tw"})").Language);
  EXPECT_FALSE(parse(R"({"bilingual":"yes"})").Bilingual);

  // An empty object switches karaoke on with its defaults, but true leaves it off, unlike a stroke
  // of the wrong kind, which keeps the look's layer.
  Style k = parse(R"({"karaoke":{}})");
  ASSERT_TRUE(k.Karaoke);
  EXPECT_EQ(k.Karaoke->Mode, "box");
  EXPECT_EQ(k.Karaoke->Color, "#ffd400");
  EXPECT_EQ(parse(R"({"karaoke":{"mode":"wave"}})").Karaoke->Mode, "box");
  EXPECT_EQ(parse(R"({"karaoke":{"mode":"pop"}})").Karaoke->Mode, "pop");
  EXPECT_FALSE(parse(R"({"karaoke":true})").Karaoke);
}

TEST(Style, Languages) {
  EXPECT_EQ(LanguageOf("東京都庁舎展望室見学予定です"), "ja");  // more Han than kana
  EXPECT_EQ(LanguageOf("我们今天去公园"), "zh");
  // One Han character is too little to decide on, so there is no answer.
  EXPECT_EQ(LanguageOf("我"), std::nullopt);
  EXPECT_EQ(LanguageOf("This is an English sentence."), std::nullopt);
  // The 4000 letters fill the whole window that is examined, so the Chinese after them has no say.
  EXPECT_EQ(LanguageOf(std::string(4000, 'a') + "我们今天去公园"), std::nullopt);
  EXPECT_EQ(LanguageOf("Привет, как дела?"), "ru");
  EXPECT_EQ(LanguageOf("안녕하세요"), "ko");

  EXPECT_FALSE(SameLanguage("zh", "zh-TW"));
  EXPECT_TRUE(SameLanguage("en-US", "en"));
  EXPECT_FALSE(SameLanguage("", ""));
  EXPECT_TRUE(SameLanguage("pt", "pt"));
  EXPECT_TRUE(IsLanguage("it"));
  EXPECT_FALSE(IsLanguage("EN"));
  EXPECT_EQ(Languages().size(), 16u);
}

fs::path tempProject(const std::string& name) {
  fs::path d = fs::temp_directory_path() / ("fw-style-" + std::to_string(::getpid()) + "-" + name);
  // A folder left by an earlier run with the same process id would make the first ReadStyle find a
  // file.
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

TEST(Style, WrittenAndReadBack) {
  fs::path root = tempProject("write");
  EXPECT_FALSE(ReadStyle(root));
  // The fill holds markup characters to show that they reach the file unescaped.
  auto [s, st] = WriteStyle(root, *jsval::Parse(R"({"look":"bar","fill":"<b>&amp;","size":"sm"})"));
  ASSERT_TRUE(st) << st.error().text();
  std::string file = *ReadFile(StylePath(root));
  // Twenty characters take in the brace, one whole indented line and the start of "pos", enough to
  // pin the indent and the key order.
  EXPECT_EQ(file.substr(0, 20), "{\n  \"on\": true,\n  \"p");
  EXPECT_NE(file.find("\"fill\": \"<b>&amp;\""), std::string::npos) << file;
  EXPECT_EQ(file.back(), '\n');
  EXPECT_EQ(file[file.size() - 2], '}');
  struct stat info;
  ASSERT_EQ(::stat(StylePath(root).c_str(), &info), 0);
  // st_mode also holds the file type, so the mask leaves just the permission bits.
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  auto back = ReadStyle(root);
  ASSERT_TRUE(back);
  EXPECT_EQ(text(*back), text(s));
  EXPECT_EQ(back->Font.SizePct, 3.2);

  // The older shape with only on, size, look and pos is still read.
  ASSERT_TRUE(
      WriteFileAtomic(StylePath(root), R"({"on":false,"size":"lg","look":"clean","pos":{"x":0.2,"y":0.1}})"));
  back = ReadStyle(root);
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->On);
  EXPECT_EQ(back->Font.SizePct, 5.2);
  EXPECT_FALSE(back->Stroke);
  EXPECT_EQ(back->Pos.X, 0.2);
  // "[]" is valid JSON but no object: ParseStyle would give the default for it, whereas ReadStyle
  // gives none.
  for (const char* broken : {"[]", "nope", "\"text\""}) {
    ASSERT_TRUE(WriteFileAtomic(StylePath(root), broken));
    EXPECT_FALSE(ReadStyle(root)) << broken;
  }

  // A folder that cannot be made gives the error with the normalised style; nothing is written.
  fs::path blocked = tempProject("blocked");
  // A regular file named .film stops the folder of that name from being made.
  ASSERT_TRUE(WriteFileAtomic(blocked / ".film", "a file where the folder goes"));
  auto [s2, st2] = WriteStyle(blocked, jsval::Value());
  EXPECT_FALSE(st2);
  EXPECT_EQ(text(s2), text(DefaultStyle()));
  fs::remove_all(root);
  fs::remove_all(blocked);
}

}  // namespace
}  // namespace fw::captions
