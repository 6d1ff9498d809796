/*
 * Pins down the text rules with tables of inputs and expected results. The tests go from single
 * values, such as weights and paths, to whole style texts whose faces, used families and
 * stylesheet links are read. The helpers for splitting, unquoting and comment removal are checked
 * directly at the end, since the other functions rest on them.
 */
#include "fonts/rules.h"

#include <gtest/gtest.h>

#include <cmath>

#include "fonts/internal.h"

namespace fw::fonts {
namespace {

TEST(Rules, WeightRange) {
  // 1e999 overflows, 0x1_f4 has a digit separator, -0x10 a signed prefix, and lighter is no
  // number, so all four give 400. In the last row U+3000 parts the tokens and the 999 is ignored.
  struct Case {
    std::string value;
    double low, high;
  } cases[] = {
      {"100 900", 100, 900}, {"900 100", 100, 900}, {"bold", 700, 700},      {"normal bold", 400, 700},
      {"lighter", 400, 400}, {"1e999", 400, 400},   {"0x1f4", 500, 500},     {"350.5", 350.5, 350.5},
      {"", 400, 400},        {" BOLD ", 700, 700},  {"0b1100100", 100, 100}, {"0x1_f4", 400, 400},
      {"+500", 500, 500},    {"-0x10", 400, 400},   {"inf", 400, 400},       {"300\u3000600 999", 300, 600},
  };
  for (const Case& c : cases) {
    auto [low, high] = WeightRange(c.value);
    EXPECT_EQ(low, c.low) << c.value;
    EXPECT_EQ(high, c.high) << c.value;
  }
  // 12px has trailing letters and 0o9 a digit outside base 8, while .5 needs no leading digit.
  EXPECT_TRUE(std::isnan(jsNumber("12px")));
  EXPECT_TRUE(std::isnan(jsNumber("0o9")));
  EXPECT_EQ(jsNumber(".5"), 0.5);
}

TEST(Rules, ResolveIn) {
  // A reference starts from the folder of its holder, so one .. from css/site.css reaches the root
  // and a second leaves the project. ?only is empty once its query is cut.
  struct Case {
    std::string holder, ref;
    std::optional<std::string> want;
  } cases[] = {
      {"css/site.css", "../../x.woff", std::nullopt},
      {"css/site.css", "../x.woff", "x.woff"},
      {"css/site.css", "fonts/a%20b.woff", "css/fonts/a b.woff"},
      {"css/site.css", "C:/fonts/x.ttf", std::nullopt},
      {"css/site.css", "/fonts/x.ttf", std::nullopt},
      {"css/site.css", "\\fonts\\x.ttf", std::nullopt},
      {"css/site.css", "https://example.com/x.woff", std::nullopt},
      {"css/site.css", " fonts/ex.woff2?v=3#x ", "css/fonts/ex.woff2"},
      {"css/site.css", "fonts/%zz.woff", "css/fonts/%zz.woff"},
      {"css/site.css", "fonts/%ff.woff", "css/fonts/%ff.woff"},
      {"css/site.css", "fonts/", "css/fonts/"},
      {"", "./a//b/../c.css", "a/c.css"},
      {"", "?only", std::nullopt},
      {"page.html", "a.css?x\ny#z", "a.css?x\ny"},
  };
  for (const Case& c : cases) EXPECT_EQ(ResolveIn(c.holder, c.ref), c.want) << c.holder << " + " << c.ref;
}

TEST(Rules, FontFacesAndTheirSources) {
  // Six rules stand in this text: one inside a comment, three without a usable family, and two
  // that must survive.
  const std::string css = R"(
    /* @font-face { font-family: Commented; src: url(no.woff); } */
    @font-face {
      font-family: "Example Sans";
      src: local("Example Sans"), url(fonts/ex.woff2?v=3#x) format("woff2"), url(data:font/woff2;base64,AAAA),
           url('https://cdn.example.com/ex.woff2');
      font-weight: 100 900;
      font-style: oblique 10deg;
    }
    @font-face { font-family: var(--f); src: url(v.woff); }
    @font-face { font-family: ${name}; }
    @font-face { src: url(nofamily.woff); }
    @FONT-FACE{font-family:'Plain';font-weight:bold;font-family:'Later'}
  )";
  auto faces = ParseFontFaces(css, "css/site.css");
  ASSERT_EQ(faces.size(), 2u);
  const FontFace& ex = faces[0];
  EXPECT_EQ(ex.Family, "Example Sans");
  EXPECT_EQ(ex.Weight, std::make_pair(100.0, 900.0));
  // oblique 10deg is reported as italic.
  EXPECT_EQ(ex.Style, "italic");
  EXPECT_EQ(ex.File, "css/site.css");
  // Four sources are listed; the data: address is left out and the rest keep their order. Its
  // semicolon and comma sit inside url(), so they split nothing.
  ASSERT_EQ(ex.Sources.size(), 3u);
  EXPECT_EQ(SrcJSON(ex.Sources[0]), R"({"local":"Example Sans"})");
  EXPECT_EQ(SrcJSON(ex.Sources[1]), R"({"path":"css/fonts/ex.woff2","format":"woff2"})");
  EXPECT_EQ(SrcJSON(ex.Sources[2]), R"({"url":"https://cdn.example.com/ex.woff2"})");
  // Plain and Later are declared in the same rule, and the later one wins.
  EXPECT_EQ(faces[1].Family, "Later");
  EXPECT_EQ(faces[1].Weight, std::make_pair(700.0, 700.0));
  EXPECT_EQ(faces[1].Style, "normal");
  EXPECT_EQ(SrcJSON(Src{}), R"({"local":""})");
}

TEST(Rules, FamiliesUsed) {
  using V = std::vector<std::string>;
  // The first row yields nothing because the value stops at the double quote. xfont-family fails
  // for want of a boundary before the name, and font: inherit has no size in front of a family.
  struct Case {
    std::string text;
    V want;
  } cases[] = {
      {R"(p { font-family: "Quoted First", Bare; })", {}},
      {"p { font-family: 'Example Sans', serif !important; }", {"Example Sans"}},
      {"p{font: italic bold 16px/1.5 'Example Sans', sans-serif}", {"Example Sans"}},
      {"p{font: inherit}", {}},
      {"p{font-family: var(--x), 'serif', Real}", {"Real"}},
      // The value ends at the placeholder's closing brace.
      {"p{font-family: Before, '${f}', After}", {"Before"}},
      {"<div style=\"font-family: 'Inline One'\"></div>", {"Inline One"}},
      {"el.style.cssText = `font-family: Script Font`;", {"Script Font"}},
      {"@font-face{font-family:Declared} h1{font-family:Used}", {"Used"}},
      {"/* p{font-family: Hidden} */ b{font-family:A,B} i{font-family:B,C}", {"A", "B", "C"}},
      {"font-family:First;xfont-family:Nope", {"First"}},
      {"p{font: 12pt Palatino} q{font: large Georgia, serif}", {"Palatino", "Georgia"}},
  };
  for (const Case& c : cases) EXPECT_EQ(FontFamiliesUsed(c.text), c.want) << c.text;
  // Called directly, FamiliesIn keeps the second A, which FontFamiliesUsed would drop. varied
  // stays because var must be a whole word to be refused.
  EXPECT_EQ(FamiliesIn("A, 'B', A, --x, <y>, '${f}', varied"), (V{"A", "B", "A", "varied"}));
}

TEST(Rules, StylesheetsOfLinksThenImports) {
  // pre.css lacks the stylesheet rel, the empty href is skipped and c.css sits in a CSS comment.
  // commented.css counts, as HTML comments are not removed.
  const std::string page = R"(
    <link rel="alternate stylesheet" href="alt.css">
    <link rel=preload href="pre.css">
    <!-- <link rel='stylesheet' href='commented.css'> -->
    <LINK REL=stylesheet HREF=bare.css>
    <link rel="stylesheet" href="">
    <style>
      @import url("a.css");
      @import 'b.css' screen;
      /* @import "c.css"; */
    </style>)";
  EXPECT_EQ(StylesheetsOf(page),
            (std::vector<std::string>{"alt.css", "commented.css", "bare.css", "a.css", "b.css"}));
}

TEST(Rules, SplittingAndUnquoting) {
  // The escaped quote keeps the fourth piece whole despite its comma, and the empty pieces at the
  // end are dropped.
  EXPECT_EQ(splitOutside(R"(a, "b,c", f(x,y) , 'd\',e',, )", ','),
            (std::vector<std::string>{"a", R"("b,c")", "f(x,y)", R"('d\',e')"}));
  // Blanks are trimmed both outside and inside the quotes.
  EXPECT_EQ(unquote(" ' Name ' "), "Name");
  // The two marks differ, so neither is removed.
  EXPECT_EQ(unquote("'mismatched\""), "'mismatched\"");
  EXPECT_EQ(uncomment("a/* x */b/**/c"), "a b c");
}

}  // namespace
}  // namespace fw::fonts
