/*
 * Checks the scanner and the text rules against tables of exact inputs and results, then against
 * random and very large texts where only general rules can be checked. The table of marks goes
 * through describe, which flattens a scan into one string so that it compares in one step. The
 * random and large texts go through expectTiles, which needs no expected marks and checks only how
 * the marks and attributes lie in the text. Both random tests start from fixed seeds, so a failing
 * input comes back on the next run.
 */
#include "filmdoc/markup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>

#include "base/ascii.h"
#include "base/testpaths.h"
#include "base/utf16.h"
#include "filmdoc/markup_internal.h"
#include "filmdoc/tagtext_internal.h"
#include "jsval/convert.h"

namespace fw::filmdoc {
namespace {

// One line per mark: kind, name, attributes (bare ones without "="), "/" when self-closing, and
// the text of text marks in brackets ("raw" before raw ones).
std::string describe(std::string_view text) {
  std::string out;
  // The text marks are views into the caller's text, which stays alive for the whole loop.
  for (const Mark& m : markup(text)) {
    if (!out.empty()) out += " | ";
    out += MarkTypeName(m.typ);
    if (!m.name.empty()) out += " " + m.name;
    // The "=" is what tells a bare attribute from one with an empty value: "<a x>" gives "a x",
    // while "<a x=" gives "a x=".
    for (const Attr& a : m.attrs) out += " " + a.name + (a.bare ? "" : "=" + a.value);
    if (m.selfClosing) out += " /";
    if (m.typ == MarkType::kText) out += std::string(m.raw ? " raw[" : " [") + std::string(m.text) + "]";
  }
  return out;
}

// A "<" that starts no tag or declaration becomes a text mark of its own, which is why "a < b"
// gives three text marks instead of one. "<!-->" does not close itself: the comment runs on to the
// next "-->" or to the end of the text. A "/" inside an unquoted value belongs to the value, so
// "<img src=a.png/>" is not self-closing. Self-closing does not stop an iframe from having raw
// content.
TEST(Markup, Marks) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {"", ""},
      {"a < b", "text [a ] | text [<] | text [ b]"},
      {"<3", "text [<] | text [3]"},
      {"</ x>", "text [<] | text [/ x>]"},
      {"<video src='a.mp4", "open video src=a.mp4"},
      {"<a", "open a"},
      {"<a x=", "open a x="},
      {"<!-->x", "comment"},
      {"<!-->x-->y", "comment | text [y]"},
      {"<!---->z", "comment | text [z]"},
      {"<!DOCTYPE html><?xml x?><!x", "doctype | doctype | doctype"},
      {"<style>a{}", "open style | text raw[a{}]"},
      {"<script>x</SCRIPT\t >y", "open script | text raw[x] | close script | text [y]"},
      {"<script></script>", "open script | close script"},
      {"<script>a</scripts></script>", "open script | text raw[a</scripts>] | close script"},
      {"<title>abc</titl", "open title | text raw[abc</titl]"},
      {"<iframe src='a.html'/>hi</iframe>", "open iframe src=a.html / | text raw[hi] | close iframe"},
      {"</script>x", "close script | text [x]"},
      {"<img src=a.png alt=x>", "open img src=a.png alt=x"},
      {"<video muted src='a.mp4'>", "open video muted src=a.mp4"},
      {"<img\xC2\xA0src=a.png\xE2\x80\xA8"
       "alt=x>",
       "open img src=a.png alt=x"},
      {"<a b='1' b=2>", "open a b=1 b=2"},
      {"<A HREF=X>", "open a href=X"},
      {"<img src=a.png/>", "open img src=a.png/"},
      {"<br/>", "open br /"},
      {"<a x = 'y' z =\"w\">", "open a x=y z=w"},
      {"<a x= >", "open a x="},
      {"<a 'x'=y>", "open a x y"},
      {"<a/b>", "open a b"},
      {"<a x=\"it's\">", "open a x=it's"},
      {"<a title='&amp;&lt;'>&amp;", "open a title=&< | text [&amp;]"},
      {"<a-1 b>", "open a-1 b"},
      {"</section x>", "close section x"},
      {"<a \xC3\x89t\xC3\xA9=1>", "open a \xC3\xA9t\xC3\xA9=1"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(c.text), c.want) << c.text;
}

TEST(Markup, LongNamesAreCut) {
  // A tag name is looked for within 64 bytes; the rest reads as an attribute.
  std::string tag = "<" + std::string(70, 'a') + ">";
  // The 64 bytes include the "<", so 63 letters are left for the name and the other 7 of the 70
  // become a bare attribute.
  EXPECT_EQ(describe(tag), "open " + std::string(63, 'a') + " " + std::string(7, 'a'));
  // An attribute name stops at 256 UTF-16 units; a character above U+FFFF counts two.
  std::string emoji = "\xF0\x9F\x98\x80";
  std::string name;
  // 129 characters of two units each make 258 units. The first 128 fill the limit of 256 exactly,
  // and the last one starts a second attribute.
  for (int i = 0; i < 129; i++) name += emoji;
  auto marks = markup("<a " + name + ">");
  // The size checks are ASSERTs because the lines after them index into the vectors.
  ASSERT_EQ(marks.size(), 1u);
  ASSERT_EQ(marks[0].attrs.size(), 2u);
  EXPECT_EQ(jsLen(marks[0].attrs[0].name), 256u);
  EXPECT_EQ(marks[0].attrs[1].name, emoji);
}

TEST(Markup, Positions) {
  std::string text = "ab<img src='a.png' muted alt=x><!--c-->\n<style>s</style >";
  auto m = markup(text);
  // The seven marks are "ab", the img tag, the comment, the line feed, the style start tag, its
  // raw "s" and the end tag. The line feed at index 3 is not checked by itself, but it shifts the
  // indexes after it.
  ASSERT_EQ(m.size(), 7u);
  auto span = [&](std::size_t s, std::size_t e) { return text.substr(s, e - s); };
  EXPECT_EQ(span(m[0].start, m[0].end), "ab");
  EXPECT_EQ(span(m[1].start, m[1].end), "<img src='a.png' muted alt=x>");
  ASSERT_EQ(m[1].attrs.size(), 3u);
  // An attribute's span takes in its closing quote, so cutting the text at start and end gives
  // back the attribute as written.
  EXPECT_EQ(span(m[1].attrs[0].start, m[1].attrs[0].end), "src='a.png'");
  EXPECT_EQ(span(m[1].attrs[1].start, m[1].attrs[1].end), "muted");
  EXPECT_TRUE(m[1].attrs[1].bare);
  EXPECT_EQ(span(m[1].attrs[2].start, m[1].attrs[2].end), "alt=x");
  EXPECT_EQ(span(m[2].start, m[2].end), "<!--c-->");
  EXPECT_EQ(span(m[4].start, m[4].end), "<style>");
  EXPECT_EQ(span(m[5].start, m[5].end), "s");
  EXPECT_EQ(span(m[6].start, m[6].end), "</style >");
  EXPECT_EQ(m[6].name, "style");
  // An unended quoted value runs to the end, and so does its tag.
  auto u = markup("x<video src='a.mp4");
  ASSERT_EQ(u.size(), 2u);
  // 18 is the length of the text: 1 for "x", 6 for "<video", 1 for the space, 4 for "src=", 1 for
  // the quote and 5 for "a.mp4".
  EXPECT_EQ(u[1].end, 18u);
  EXPECT_EQ(u[1].attrs[0].end, 18u);
}

// Numbers that name no character (surrogates, or values above U+10FFFF) become U+FFFD, but only up
// to 2147483647; one more and the reference stays as written. Names match in any case and need
// their ";", and an unknown name such as "&copy;" is left alone. Decoding is a single pass:
// "&amp;amp;" gives "&amp;", not "&". The expected text for "&#0;" is built with a length because
// a plain literal would end at the NUL.
TEST(Markup, DecodesCharacterReferences) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain", "plain"},
      {"&#x41;&#X41;&#65;&#x0000041;", "AAAA"},
      {"&#x110000;", "\xEF\xBF\xBD"},
      {"&#xD800;", "\xEF\xBF\xBD"},
      {"&#xdfff;", "\xEF\xBF\xBD"},
      {"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
      {"&#2147483647;", "\xEF\xBF\xBD"},
      {"&#2147483648;", "&#2147483648;"},
      {"&#99999999999;", "&#99999999999;"},
      {"&#0;", std::string("\0", 1)},
      {"&AMP;&Lt;&gt;&quot;&apos;", "&<>\"'"},
      {"&NBSP;", "\xC2\xA0"},
      {"&copy;", "&copy;"},
      {"&amp", "&amp"},
      {"a&&amp;b", "a&&b"},
      {"&#;&#x;&;", "&#;&#x;&;"},
      {"&amp;amp;", "&amp;"},
      {"&#x1F600;", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c.in), c.want) << c.in;
}

TEST(TextRules, LowerAndCase) {
  EXPECT_EQ(jsLower("AbC-\xC3\x80"), "abc-\xC3\xA0");
  EXPECT_EQ(jsLower("\xC4\xB0"), "i\xCC\x87");  // U+0130
  EXPECT_EQ(jsLower("\xE2\x84\xAA"), "k");      // the Kelvin sign lowers to k
  // The literal is split because a hex escape takes every hex digit that follows, so "\xFFB" would
  // be read as one escape.
  EXPECT_EQ(jsLower("a\xFF"
                    "B"),
            "a\xEF\xBF\xBD"
            "b");  // a stray byte reads as U+FFFD
  EXPECT_EQ(ciASCII("width"), "[wW][iI][dD][tT][hH]");
  // Characters that are not letters or digits come out escaped, so the "." matches only a dot and
  // not any character.
  EXPECT_EQ(ciASCII("a.b-1"), "[aA]\\.[bB]\\-1");
  // Folding stays within ASCII: the Kelvin sign does not match "k".
  RE2 k(ciASCII("k"));
  EXPECT_TRUE(RE2::FullMatch("K", k));
  EXPECT_FALSE(RE2::FullMatch("\xE2\x84\xAA", k));
  EXPECT_TRUE(AsciiEqualFold("ScRiPt", "script"));
  EXPECT_FALSE(
      AsciiEqualFold("\xC5\xBF"
                     "cript",
                     "script"));  // long s
}

// A sign is allowed before decimals and Infinity but not before the 0x, 0o and 0b forms. Long
// integers must round once, from all their digits, with ties going to the even neighbour:
// 0x20000000000003 is 2^53+3, halfway between 2^53+2 and 2^53+4, and gives 9007199254740996. 54
// binary ones are 2^54-1 and round up to 2^54. 256 hex "f" digits are 2^1024-1, which rounds past
// the largest double to infinity.
TEST(TextRules, StringToNumberIsNumber) {
  const double inf = std::numeric_limits<double>::infinity();
  // Expected values are what node's Number(s) gives.
  struct Case {
    std::string in;
    double want;  // NaN for NaN
  } cases[] = {
      {"", 0},
      {"  ", 0},
      {" 12 ", 12},
      {"0x1F", 31},
      {"0X1f", 31},
      {"0B101", 5},
      {"0o17", 15},
      {"0O7", 7},
      {"-0x10", NAN},
      {"+0x10", NAN},
      {"0o9", NAN},
      {"0b12", NAN},
      {"0x", NAN},
      {"0x1.8", NAN},
      {"1e400", inf},
      {"-1e400", -inf},
      {"-Infinity", -inf},
      {"+Infinity", inf},
      {"infinity", NAN},
      {"NaN", NAN},
      {"12px", NAN},
      {"5.", 5},
      {".5", 0.5},
      {".", NAN},
      {"-.5e1", -5},
      {"1_000", NAN},
      {"e5", NAN},
      {"1e", NAN},
      {"1e+", NAN},
      {"+-1", NAN},
      {"1,5", NAN},
      {"00012", 12},
      {"0e5", 0},
      {"1E3", 1000},
      {"2.5e-3", 0.0025},
      {"1e-400", 0},
      {"1e99999999999999999999", inf},
      {"0e99999999999", 0},
      {"1e-99999999999999999999", 0},
      {"5e-324", 5e-324},
      {"-0x0", NAN},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"1.7976931348623159e308", inf},
      {"0x1fffffffffffff", 9007199254740991},
      {"0x20000000000001", 9007199254740992},  // a tie goes to even
      {"0x20000000000003", 9007199254740996},
      {"0b" + std::string(54, '1'), 18014398509481984},
      {"0xFFFFFFFFFFFFFC00", 18446744073709551616.0},
      {"0x1" + std::string(255, '0'), std::ldexp(1, 1020)},
      {"0x" + std::string(256, 'f'), inf},
      {"0x" + std::string(300, 'f'), inf},
      {"\xC2\x85"
       "5",
       NAN},
      {"\xE1\xA0\x8E"
       "5",
       NAN},
  };
  for (const auto& c : cases) {
    double got = jsval::StringToNumber(c.in);
    // NaN is not equal to itself, so EXPECT_EQ would fail even on the right answer.
    if (std::isnan(c.want)) {
      EXPECT_TRUE(std::isnan(got)) << c.in << " gave " << got;
    } else {
      EXPECT_EQ(got, c.want) << c.in;
    }
    // Both NaN and infinity must give ok false, and isfinite is false for both, so one check
    // covers every row.
    EXPECT_EQ(jsToNumber(c.in).ok, std::isfinite(c.want)) << c.in;
  }
  // -0 equals 0, so only the sign bit can show that the minus survived.
  EXPECT_TRUE(std::signbit(jsval::StringToNumber("-0")));
  // Every JavaScript white space pads a number; U+0085 and U+180E do not.
  for (std::uint32_t cp : {0x09u,   0x0Au,   0x0Bu,   0x0Cu,   0x0Du,   0x20u,   0xA0u,   0x1680u, 0x2000u,
                           0x2001u, 0x2002u, 0x2003u, 0x2004u, 0x2005u, 0x2006u, 0x2007u, 0x2008u, 0x2009u,
                           0x200Au, 0x2028u, 0x2029u, 0x202Fu, 0x205Fu, 0x3000u, 0xFEFFu}) {
    std::string w;
    AppendRune(w, cp);
    // The hex form shows that trimming comes before the prefix is looked at, and the doubled
    // character at the end shows that a run is trimmed, not just one.
    EXPECT_EQ(jsval::StringToNumber(w + "0x1F" + w + w), 31) << std::hex << cp;
    EXPECT_EQ(jsval::StringToNumber(w), 0) << std::hex << cp;
  }
}

TEST(TextRules, LinesAndSlices) {
  std::string text = "a\nb\r\nc\rd\n";
  LineIndex index(text);
  int want[] = {1, 1, 2, 2, 2, 3, 3, 3, 3, 4};
  for (std::size_t pos = 0; pos <= text.size(); pos++) {
    EXPECT_EQ(lineAt(text, pos), want[pos]) << pos;
    EXPECT_EQ(index.lineAt(pos), want[pos]) << pos;
  }
  // A position past the end counts every line feed in the text, here three, so the result is 4.
  EXPECT_EQ(lineAt(text, 1000), 4);
  // Two units are "a" and the first half of the emoji; the half comes out as U+FFFD. With three
  // units the emoji fits whole.
  EXPECT_EQ(jsSlice16("a\xF0\x9F\x98\x80"
                      "b",
                      2),
            "a\xEF\xBF\xBD");
  EXPECT_EQ(jsSlice16("a\xF0\x9F\x98\x80"
                      "b",
                      3),
            "a\xF0\x9F\x98\x80");
  // 1 for "a", 2 for the emoji above U+FFFF and 1 for the accented letter.
  EXPECT_EQ(jsLen("a\xF0\x9F\x98\x80\xC3\xA9"), 4u);
}

// Fields add up by place: "2:03.5" is 2*60 + 3.5 = 123.5, and "100:1:1" is 360000 + 60 + 1 =
// 360061. Values above 59 are taken as they are, so "1:99" is 159. Three digits pass in the hours
// but not in the minutes of "123:45". The 400 nines are ok with an infinite value, because ok here
// speaks of the form and not of finiteness as it does in jsToNumber.
TEST(TextRules, FragmentSeconds) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string in;
    bool ok;
    double want;
  } cases[] = {
      {"2:03.5", true, 123.5},
      {"1:00:00", true, 3600},
      {"1:00:00.25", true, 3600.25},
      {"npt:5", true, 5},
      {"npt: 5", true, 5},
      {" 7 ", true, 7},
      {"", true, 0},
      {"90", true, 90},
      {"2.5", true, 2.5},
      {"1:99", true, 159},
      {"1:2", true, 62},
      {"100:1:1", true, 360061},
      {"-1", false, 0},
      {"5.", false, 0},
      {".5", false, 0},
      {"1e3", false, 0},
      {"123:45", false, 0},
      {"1:2:3:4", false, 0},
      {"1:2.", false, 0},
      {"+5", false, 0},
      {"Npt:5", false, 0},
      {std::string(400, '9'), true, inf},
  };
  for (const auto& c : cases) {
    NumOK got = fragmentSeconds(c.in);
    EXPECT_EQ(got.ok, c.ok) << c.in;
    // The value is compared only for accepted times; a rejected one promises nothing about it.
    if (c.ok) {
      EXPECT_EQ(got.value, c.want) << c.in;
    }
  }
}

// The first colon splits a declaration, so "a:b:c" keeps "b:c" as its value. A colon that is the
// very first character does not split, while one after a space does, so ": x" and " : x" give
// different results. A stray ")" must not upset the nesting count, or the ";" after "b)c" would no
// longer split. A "(" inside quotes does not open a group.
TEST(TextRules, Declarations) {
  using D = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::string in;
    D want;
  } cases[] = {
      {"Color:red;;background:url(a;b)", {{"color", "red"}, {"background", "url(a;b)"}}},
      {"width:10px;;", {{"width", "10px"}}},
      {"a", {{"a", ""}}},
      {" : x", {{"", "x"}}},
      {": x", {{": x", ""}}},
      {"content:'a;b';x:1", {{"content", "'a;b'"}, {"x", "1"}}},
      {"a:b)c;d:e", {{"a", "b)c"}, {"d", "e"}}},
      {"a:\"x;(\";b:(;)", {{"a", "\"x;(\""}, {"b", "(;)"}}},
      {"  ;  ", {}},
      {"LEFT :  B ", {{"left", "B"}}},
      {"a:b:c", {{"a", "b:c"}}},
  };
  for (const auto& c : cases) {
    // Pairs are used because Declaration has no comparison of its own.
    D got;
    for (const auto& d : declarations(c.in)) got.emplace_back(d.property, d.value);
    EXPECT_EQ(got, c.want) << c.in;
  }
}

// The form is narrower than for jsToNumber: no plus sign, no exponent, no digitless point as in
// "5.px", and no space before the unit, which must be in lower case. Only the exact text "0" may
// go without a unit; "-0" may not. As with fragmentSeconds, an overflowing number is still ok and
// gives infinity.
TEST(TextRules, Amounts) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string in, unit;
    bool ok;
    double want;
  } cases[] = {
      {"0", "px", true, 0},           {"0", "deg", true, 0},
      {"0deg", "deg", true, 0},       {"12px", "px", true, 12},
      {" 3.25px ", "px", true, 3.25}, {".5px", "px", true, 0.5},
      {"-.5px", "px", true, -0.5},    {"-8deg", "deg", true, -8},
      {"12 px", "px", false, 0},      {"+5px", "px", false, 0},
      {"5.px", "px", false, 0},       {"5PX", "px", false, 0},
      {"1e2px", "px", false, 0},      {"3deg", "px", false, 0},
      {"50%", "px", false, 0},        {"-0", "px", false, 0},
      {"", "px", false, 0},           {std::string(400, '9') + "px", "px", true, inf},
  };
  for (const auto& c : cases) {
    NumOK got = amount(c.in, c.unit);
    EXPECT_EQ(got.ok, c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(got.value, c.want) << c.in;
    }
  }
}

// Video names match even without a stem, so "mp4" and ".mp4" are both "video", while "png" and
// ".png" are no clip at all. The ending must belong to the last path part: "a.mp4/" has none.
TEST(Clips, Kinds) {
  struct Case {
    std::string src, kind;
  } cases[] = {
      {"shots/Intro.HTML", "page"},
      {"a.htm", "page"},
      {"a.JPEG", "still"},
      {"x/a.svg", "still"},
      {"b.Mp4", "video"},
      {"c.weba", "sound"},
      {"mp4", "video"},
      {".mp4", "video"},
      {"movie.MKV", "video"},
      {"d.aiff", "sound"},
      {".png", ""},
      {"png", ""},
      {"notes.txt", ""},
      {"", ""},
      {"a.b/c", ""},
      {"a.mp4/", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ClipKind(c.src), c.kind) << c.src;
  EXPECT_TRUE(isStill("a.PNG"));
  EXPECT_FALSE(isStill(".png"));
  EXPECT_TRUE(isPage("x.Html"));
  // The whole ending must match; "html5" is not "html" with something after it.
  EXPECT_FALSE(isPage("x.html5"));
}

// Anything that starts with a scheme is returned untouched, escapes included. A scheme cannot
// start with a digit, so "1:a%20" is a path and gets decoded.
TEST(Clips, SrcPaths) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"a%20b.mp4", "a b.mp4"},
      {"%23", "#"},
      {"100%.png", "100%.png"},
      {"%4", "%4"},
      {"file:a%20b.mp4", "file:a%20b.mp4"},
      {"https://x/a%20b", "https://x/a%20b"},
      {"1:a%20", "1:a "},
      {"a%E4%B8%AD.png", "a\xE4\xB8\xAD.png"},
      {"a%e4%b8%ad.png", "a\xE4\xB8\xAD.png"},
      {"a%E4%B8.png", "a%E4%B8.png"},
      {"%41%E4%B8-%41", "%41%E4%B8-A"},  // a bad run stays whole; the next run is its own
      {"%C0%80", "%C0%80"},              // overlong
      {"%ED%A0%80", "%ED%A0%80"},        // an encoded surrogate
      {"%F4%90%80%80", "%F4%90%80%80"},  // beyond U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(srcPath(c.in), c.want) << c.in;
  // These are the first two bytes of a three-byte character, so the run is not whole UTF-8.
  // srcPath leaves such a run as written, but here the caller gets an error.
  auto bad = decodeURIComponent("%E4%B8");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "URI malformed");
  // The length of 4 keeps the NUL in the expected text; without it the string would stop after
  // "a/b".
  EXPECT_EQ(*decodeURIComponent("a%2Fb%00"), std::string("a/b\0", 4));
}

// Runs of unsuitable characters become one "-", and hyphens at the ends are dropped: "My Clip!!"
// gives "My-Clip". With that and "My-Clip-2" in use, the result is "My-Clip-3". A stem with
// nothing left falls back to "clip", which is numbered in the same way. Only the last ending goes,
// so "x.tar.gz" gives "x-tar". Letters outside ASCII stay.
TEST(Clips, Ids) {
  struct Case {
    std::string src;
    std::unordered_set<std::string> used;
    std::string want;
  } cases[] = {
      {"assets/audio/vo/02-turn.m4a", {}, "02-turn"},
      {"a/My Clip!!.mov", {"My-Clip", "My-Clip-2"}, "My-Clip-3"},
      {"!!!.mp4", {}, "clip"},
      {".mp4", {}, "clip"},
      {"", {"clip"}, "clip-2"},
      {"assets\\x.png", {}, "x"},
      {"a b.c d", {}, "a-b-c-d"},
      {"x.tar.gz", {}, "x-tar"},
      {"\xC3\x9Cn\xC3\xAF"
       "code.mp4",
       {},
       "\xC3\x9Cn\xC3\xAF"
       "code"},
      {"\xE5\x90\x8D\xE5\x89\x8D\xE2\x91\xA0.mp4", {}, "\xE5\x90\x8D\xE5\x89\x8D\xE2\x91\xA0"},
      {"--a__b--.mp4", {}, "a__b"},
      {"a\xFF"
       "b.mp4",
       {},
       "a-b"},
      {"a.mp4", {"a", "a-2"}, "a-3"},
  };
  for (const auto& c : cases) EXPECT_EQ(ClipIDFor(c.src, c.used), c.want) << c.src;
}

// Marks must tile the text exactly, and every attribute lie inside its tag, whatever the input.
void expectTiles(const std::string& text) {
  auto marks = markup(text);
  // Where the next mark has to start. Checking each start against it rules out gaps and overlaps
  // together.
  std::size_t at = 0;
  for (const Mark& m : marks) {
    ASSERT_EQ(m.start, at) << text;
    // An empty mark would pass the other checks, so it is ruled out here.
    ASSERT_LT(m.start, m.end) << text;
    if (m.typ == MarkType::kText) {
      ASSERT_EQ(m.text, std::string_view(text).substr(m.start, m.end - m.start));
    } else {
      ASSERT_TRUE(m.text.empty());
      ASSERT_FALSE(m.raw);
    }
    // Attributes may have gaps between them but must come in order without overlapping, the first
    // no earlier than the tag and the last no later than its end.
    std::size_t attrAt = m.start;
    for (const Attr& a : m.attrs) {
      ASSERT_LE(attrAt, a.start) << text;
      ASSERT_LE(a.start, a.end) << text;
      ASSERT_LE(a.end, m.end) << text;
      attrAt = a.end;
    }
    at = m.end;
  }
  // Catches a scan that stops early. For an empty text there are no marks and both sides are 0.
  ASSERT_EQ(at, text.size()) << text;
}

TEST(Markup, AnyTextIsTiledExactly) {
  // The pieces are mostly tokens and halves of tokens, so that joining them at random often gives
  // unended tags, quotes, comments and raw text. Lone UTF-8 bytes are among them.
  static const char* const pieces[] = {"<",
                                       ">",
                                       "/",
                                       "/>",
                                       "!",
                                       "?",
                                       "<!--",
                                       "-->",
                                       "--",
                                       "'",
                                       "\"",
                                       "=",
                                       " ",
                                       "\n",
                                       "\xC2\xA0",
                                       "\xE2\x80\xA8",
                                       "a",
                                       "Z9",
                                       "-",
                                       "<script>",
                                       "</script",
                                       "</SCRIPT>",
                                       "<style>",
                                       "</style >",
                                       "<iframe src='a.html'/>",
                                       "</iframe>",
                                       "<section hidden>",
                                       "<video src=a.mp4 muted>",
                                       "</video>",
                                       "&",
                                       "&amp;",
                                       "&#x41;",
                                       "&#99999999999;",
                                       "&#",
                                       ";",
                                       "\xFF",
                                       "\xE2\x80",
                                       "\xF0\x9F\x98\x80",
                                       "\t",
                                       "<img",
                                       "<!x",
                                       "<?",
                                       "</",
                                       "x=",
                                       "=\"",
                                       "'y'"};
  std::mt19937 rng(12345);
  for (int round = 0; round < 3000; round++) {
    std::string text;
    int n = static_cast<int>(rng() % 40);
    for (int i = 0; i < n; i++) text += pieces[rng() % std::size(pieces)];
    expectTiles(text);
    // A failed ASSERT returns only from expectTiles, so the test has to stop itself here or it
    // would go on reporting failures for later rounds.
    if (HasFatalFailure()) return;
  }
  // Byte mutations of a real film.
  std::ifstream f(fw::testpaths::TestData() + "/markup-sample.html", std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  const std::string sample = ss.str();
  // A file that could not be opened reads as empty, and the mutation rounds would then pass
  // without testing anything.
  ASSERT_FALSE(sample.empty());
  expectTiles(sample);
  for (int round = 0; round < 2000; round++) {
    std::string text = sample;
    int edits = 1 + static_cast<int>(rng() % 8);
    // The check for empty text matters because an earlier edit can remove everything, and the
    // remainder by a size of 0 is undefined.
    for (int e = 0; e < edits && !text.empty(); e++) {
      std::size_t pos = rng() % text.size();
      switch (rng() % 4) {
        case 0:
          text[pos] = static_cast<char>(rng() % 256);
          break;
        case 1:
          text.erase(pos, 1 + rng() % 16);
          // The count may reach past the end; erase stops at the end by itself.
          break;
        case 2:
          text.insert(pos, pieces[rng() % std::size(pieces)]);
          break;
        default:
          // Cuts the text off at pos, which leaves it empty when pos is 0.
          text.resize(pos);
      }
    }
    expectTiles(text);
    if (HasFatalFailure()) return;
  }
}

TEST(TextRules, TakeAnyBytes) {
  std::mt19937 rng(777);
  const char alphabet[] = "%0123456789abcdefxXoObB.:+-eE;()'\" \t&#\xC2\xA0\xE2\x80\xA8\xFF/\\";
  for (int round = 0; round < 3000; round++) {
    std::string s;
    int n = static_cast<int>(rng() % 24);
    // Bytes are drawn one at a time, so the multi-byte spaces in the alphabet mostly arrive
    // broken. The size less 1 leaves out the literal's closing NUL.
    for (int i = 0; i < n; i++) s += alphabet[rng() % (sizeof alphabet - 1)];
    NumOK num = jsToNumber(s);
    EXPECT_EQ(num.ok, std::isfinite(num.value)) << s;
    // The results of these four calls are not looked at; the calls only have to return on any
    // bytes.
    fragmentSeconds(s);
    amount(s, "px");
    declarations(s);
    decode(s);
    std::string path = srcPath(s);
    // Without a "%" there is nothing to decode, so the path must equal the input, stray bytes
    // included.
    if (s.find('%') == std::string::npos) {
      EXPECT_EQ(path, s);
    }
    // The set type is written out because a bare {} could build the second argument of either
    // overload.
    std::string id = ClipIDFor(s, std::unordered_set<std::string>{});
    EXPECT_FALSE(id.empty());
    EXPECT_NE(id.front(), '-');
    EXPECT_NE(id.back(), '-');
    std::string_view t = JSTrimView(s);
    // After trimming, no white space may begin at the first byte. When everything was trimmed,
    // this asks at the end of an empty view.
    EXPECT_EQ(JSSpaceAt(t, 0), 0u);
  }
}

TEST(Markup, LargeHostileTextsFinish) {
  // Shapes that would make a careless scanner go back over the text; each is 262,144 bytes.
  const std::size_t size = 262144;
  const char* const shapes[] = {"<a ",    "<!",   "<!--", "<script></scrip", "<style>&#",
                                "<a b='", "&#x1", "<",    "<a\xC2\xA0",      "</script   "};
  for (const char* shape : shapes) {
    std::string text;
    while (text.size() < size) text += shape;
    // Cuts the last repeat short, so the text can end inside a token: with "<a " the 87,381 whole
    // repeats fill 262,143 bytes and a lone "<" is left.
    text.resize(size);
    // No time limit is checked here; a scan that goes back over the text would show as a test that
    // takes very long.
    expectTiles(text);
  }
  // The script never closes, so the whole run of spaces is a single raw text mark.
  std::string spaces = "<script>" + std::string(size, ' ');
  expectTiles(spaces);
}

}  // namespace
}  // namespace fw::filmdoc
