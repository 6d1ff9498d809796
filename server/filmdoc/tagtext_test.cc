/*
 * Byte-for-byte checks of the clip, section and viewport tag writers and of the number text they
 * use. Short JSON rows are parsed by J and compared with a literal tag or, through raised, with a
 * TypeError message. The quick three-decimal rounding is then run over a large list of awkward
 * doubles against a slower reading of the exact text, and that text against the C library's
 * printing. Long random texts are checked against a plain one-byte-at-a-time escaper built in the
 * test itself. Random input comes from fixed seeds, so a failing value turns up again on the next
 * run.
 */
#include "filmdoc/tagtext.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <vector>

#include "filmdoc/markup_internal.h"
#include "filmdoc/tagtext_internal.h"
#include "filmdoc/typed.h"
#include "jsval/convert.h"

namespace fw::filmdoc {
namespace {

using jsval::Value;

Value J(std::string_view json) {
  auto v = jsval::Parse(json);
  // A non-fatal check, since gtest's ASSERT macros cannot be used in a function that returns a
  // value. A row that does not parse is reported with its JSON, and the test goes on with a
  // default Value.
  EXPECT_TRUE(v.has_value()) << json;
  return v ? *v : Value();
}

// The message of the TypeError that fn raises, or "" when it raises none.
template <class F>
std::string raised(F&& fn) {
  try {
    fn();
  } catch (const TypeError& e) {
    // Sits in the shared helper, so the prefix rule is checked again for each TypeError these
    // tests catch. Exceptions of other types are not caught here and fail the test through gtest.
    EXPECT_EQ(e.Text(), "filmdoc: " + e.Message());
    return e.Message();
  }
  return "";
}

// The rows pin what is left out as well as the order: at 0, speed 1, volume 1, an empty overrides
// list, a null w and an r of 0 write nothing, while volume 0 becomes muted and an x or y of 0 is
// still written. Rounding follows the double and not its decimal spelling: x 1.2345 lies just
// under the half and gives 1.234px, w 10.0005 lies just over and gives 10.001px.
TEST(ClipTag, WritesAttributesInTheirOrder) {
  struct Case {
    const char* clip;
    const char* tag;
  } cases[] = {
      {R"({"id":"intro","src":"shots/intro.html","at":2,"box":{"x":0,"y":0}})",
       R"(<iframe id="intro" src="shots/intro.html" at="2" style="left: 0px; top: 0px"></iframe>)"},
      {R"({"src":"a.png"})", R"(<img src="a.png">)"},
      {R"({"src":"v.mp4","sound":true})", R"(<audio src="v.mp4"></audio>)"},
      {R"({"src":"a.mp4","time":[2,6.5]})", R"(<video src="a.mp4#t=2,6.5"></video>)"},
      {R"({"src":"a.mp4","time":[3]})", R"(<video src="a.mp4#t=3"></video>)"},
      {R"({"src":"a.mp4","at":0,"volume":0,"speed":1})", R"(<video src="a.mp4" muted></video>)"},
      {R"({"src":"a.mp4","volume":1,"speed":1})", R"(<video src="a.mp4"></video>)"},
      {R"({"src":"a.mp4","speed":0.25,"volume":0.12345})",
       R"(<video src="a.mp4" speed="0.25" volume="0.12345"></video>)"},
      {R"({"src":"a.png","box":{"x":1.2345,"y":0,"w":null,"r":0}})",
       R"(<img src="a.png" style="left: 1.234px; top: 0px">)"},
      {R"({"src":"a.png","box":{"x":1,"y":2,"w":10.0005,"h":50,"r":8},"style":"color: \"red\" & blue"})",
       R"(<img src="a.png" style="left: 1px; top: 2px; width: 10.001px; height: 50px; rotate: 8deg; color: &quot;red&quot; &amp; blue">)"},
      {R"({"src":"my file #1?.mp4"})", R"(<video src="my file %231%3F.mp4"></video>)"},
      {R"({"src":"100%.png"})", R"(<img src="100%25.png">)"},
      {R"({"src":"https://x.test/a?q=1&b#x.mp4","time":[2]})",
       R"(<video src="https://x.test/a?q=1&amp;b#x.mp4#t=2"></video>)"},
      {R"({"src":"a.png","attrs":{"alt":"say \"hi\" & 'bye'","title":"a&b <c>"}})",
       R"(<img src="a.png" alt='say "hi" &amp; &#39;bye&#39;' title="a&amp;b <c>">)"},
      {R"({"src":"p.html","overrides":[{"at":"#t","text":"it's"},{"fade":[1,1]}]})",
       R"(<iframe src="p.html" overrides='[{"at":"#t","text":"it&#39;s"},{"fade":[1,1]}]'></iframe>)"},
      {R"({"src":"p.html","overrides":[]})", R"(<iframe src="p.html"></iframe>)"},
      {R"({"src":"notes.txt"})", R"(<undefined src="notes.txt"></undefined>)"},
      {R"({"src":"p.html","id":"a\"b","size":{"w":1280,"h":720},"class":"x y","at":1.0005})",
       R"(<iframe id="a&quot;b" src="p.html" at="1" size="1280x720" class="x y"></iframe>)"},
  };
  for (const Case& c : cases) EXPECT_EQ(clipTag(J(c.clip)), c.tag) << c.clip;
}

// These rows fix the order of evaluation too. With src 5 and an empty time, the src message must
// win, so src has to be refused before time is formatted. A text time "ab" is indexed to "a",
// which is present but has no toFixed, while a text box has no x and so reads as undefined. The
// alt array holding a double quote passes the includes step and fails at replace.
TEST(ClipTag, RaisesTheBrowsersTypeErrors) {
  struct Case {
    const char* clip;
    const char* message;
  } cases[] = {
      {R"({"src":"a.mp4","time":[]})", "Cannot read properties of undefined (reading 'toFixed')"},
      {R"({"at":1})", "Cannot read properties of undefined (reading 'replace')"},
      {R"({"src":null})", "Cannot read properties of null (reading 'replace')"},
      {R"({"src":5})", "src.replace is not a function"},
      {R"({"src":5,"time":[]})", "src.replace is not a function"},
      {R"({"src":"a.mp4","at":"3"})", "n.toFixed is not a function"},
      {R"({"src":"a.mp4","time":"ab"})", "n.toFixed is not a function"},
      {R"({"src":"a.png","box":"abc"})", "Cannot read properties of undefined (reading 'toFixed')"},
      {R"({"src":"a.png","box":{"x":null,"y":0}})", "Cannot read properties of null (reading 'toFixed')"},
      {R"({"src":"a.png","box":{"x":"1","y":0}})", "v.toFixed is not a function"},
      {R"({"src":"a.png","attrs":{"alt":null}})", "Cannot read properties of null (reading 'includes')"},
      {R"({"src":"a.png","attrs":{"alt":5}})", "v.includes is not a function"},
      {R"({"src":"a.png","attrs":{"alt":["\""]}})", "v.replace is not a function"},
  };
  for (const Case& c : cases) {
    Value clip = J(c.clip);
    EXPECT_EQ(raised([&] { clipTag(clip); }), c.message) << c.clip;
  }
}

// Values that never went through the checks must not write markup of their own into the tag.
TEST(ClipTag, RefusesTextsThatWouldWriteMarkup) {
  const char* refused[] = {
      R"j({"src":"a.png","attrs":{"x onload=alert(1)":"y"}})j",
      R"({"src":"a.png","attrs":{"a>b":"y"}})",
      R"({"src":"a.png","attrs":{"":"y"}})",
      R"({"src":"a.mp4","speed":"1\" onplay=\"x"})",
      R"({"src":"a.mp4","volume":["\" x=\""]})",
      R"({"src":"p.html","size":{"w":"1\"","h":2}})",
  };
  // Asks for some TypeError with a non-empty message and leaves its wording free, unlike the table
  // of browser messages above.
  for (const char* c : refused) {
    Value clip = J(c);
    EXPECT_NE(raised([&] { clipTag(clip); }), "") << c;
  }
  // With "data-" in front the name is 262 plain characters, so its length is the sole ground for
  // refusing it.
  std::string longName(257, 'a');
  Value clip = J(R"({"src":"a.png"})");
  Value attrs = Value::NewObject();
  attrs.Set("data-" + longName, Value::NewString("x"));
  clip.Set("attrs", attrs);
  EXPECT_NE(raised([&] { clipTag(clip); }), "");
  // Kept attribute names and numbers are written as they are.
  EXPECT_EQ(clipTag(J(R"({"src":"a.mp4","speed":2,"attrs":{"data-note-1":"x","aria-label":"y"}})")),
            R"(<video src="a.mp4" speed="2" data-note-1="x" aria-label="y"></video>)");
  EXPECT_NE(raised([] { sectionTag(J(R"({"attrs":{"id x":"1"}})")); }), "");
  EXPECT_NE(raised([] { viewportTag(J(R"({"w":"1\" onload=\"x","h":2})")); }), "");
}

// The flags come out as hidden, muted, locked whatever their order in the value, and a false flag
// is dropped. A title with double quotes stays double-quoted with entities here, whereas a clip's
// attrs switch to single quotes. An attrs of 5 has no entries, and a null track still gives a bare
// tag.
TEST(SectionTag, AttributesThenFlagsInOrder) {
  struct Case {
    const char* track;
    const char* tag;
  } cases[] = {
      {R"({"clips":[],"locked":true,"muted":true,"attrs":{"id":"a"}})", R"(<section id="a" muted locked>)"},
      {R"({"locked":true,"hidden":true,"muted":true})", R"(<section hidden muted locked>)"},
      {R"({"hidden":false,"attrs":{"title":"a \"b\" & c","data-x":"1"}})",
       R"(<section title="a &quot;b&quot; &amp; c" data-x="1">)"},
      {R"({"attrs":5})", R"(<section>)"},
      {"null", R"(<section>)"},
  };
  for (const Case& c : cases) EXPECT_EQ(sectionTag(J(c.track)), c.tag) << c.track;
}

TEST(ViewportTag, WidthThenHeight) {
  EXPECT_EQ(viewportTag(J(R"({"w":1080,"h":1920})")),
            R"(<meta name="viewport" content="width=1080, height=1920">)");
}

TEST(NumberText, ExactThreeDecimals) {
  struct Case {
    double x;
    const char* fixed;  // toFixed(3)
    const char* num;    // the text written into the file
  } cases[] = {
      {2.5, "2.500", "2.5"},
      {0.30000000000000004, "0.300", "0.3"},
      {0.0005, "0.001", "0.001"},
      {1.0005, "1.000", "1"},
      {1.2345, "1.234", "1.234"},
      {2.0005, "2.001", "2.001"},
      {999.9995, "1000.000", "1000"},
      {-0.0001, "-0.000", "0"},
      {-1.5, "-1.500", "-1.5"},
      {5e-324, "0.000", "0"},
      {1.2345678901234568e20, "123456789012345683968.000", "123456789012345680000"},
      {999999999999999868928.0, "999999999999999868928.000", "999999999999999900000"},
      {-0.0005, "-0.001", "-0.001"},
      {1e21, "1e+21", "1e+21"},
      // x * 1000 exactly halfway: the larger whole number, on either side of 0
      {0.0625, "0.063", "0.063"},
      {2.4375, "2.438", "2.438"},
      {-0.0625, "-0.063", "-0.063"},
      {-0.0, "0.000", "0"},
      {0.0004999999999999999, "0.000", "0"},
      {999999999999.9995, "1000000000000.000", "1000000000000"},  // just above the halfway mark
      {999999999999.999, "999999999999.999", "999999999999.999"},
      {1e12, "1000000000000.000", "1000000000000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(toFixed(3, c.x), c.fixed) << c.x;
    EXPECT_EQ(num(Value::NewNumber(c.x)), c.num) << c.x;
  }
}

// toFixed(3) read back, the slow way: its exact text, then the nearest double to it.
double fixed3ByText(double x) {
  // NaN, the infinities and magnitudes from 1e21 up have no three-decimal text, so they come back
  // unchanged.
  if (!std::isfinite(x) || std::fabs(x) >= 1e21) return x;
  std::string t = toFixed(3, x);
  double v = 0;
  const char* b = t.data();
  if (*b == '-') b++;
  std::from_chars(b, t.data() + t.size(), v);
  // Negating at the end turns "-0.000" into -0.0 rather than 0.0, a difference the bitwise
  // comparison in the test would catch.
  return t[0] == '-' ? -v : v;
}

// Whether x * 1000 is exactly halfway between two whole numbers: x is an odd multiple of 1/16.
bool halfway(double x) {
  // A double is a whole number over a power of two, and x * 2000 being odd then forces x = m/16
  // with m odd. For 2.4375, t is 39 and x * 1000 is 2437.5; for 0.5, t is 8 and x * 1000 is
  // exactly 500. From 2^53 up doubles are even whole numbers, so the bound loses no halfway case,
  // and it also turns away infinities and NaN.
  double t = x * 16;
  return std::fabs(t) < 9007199254740992.0 && t == std::trunc(t) && std::fmod(t, 2) != 0;
}

// Doubles where rounding to thousandths is hard or the fast path changes hands, then many random ones.
std::vector<double> hardDoubles() {
  std::vector<double> xs;
  // Adds x and its nearest doubles on both sides, 2 * ulps + 1 values in all.
  auto around = [&](double x, int ulps) {
    double lo = x, hi = x;
    xs.push_back(x);
    for (int i = 0; i < ulps; i++) {
      lo = std::nextafter(lo, -INFINITY);
      hi = std::nextafter(hi, INFINITY);
      xs.push_back(lo);
      xs.push_back(hi);
    }
  };
  for (int k = 0; k < 20000; k++) {
    around(k / 1000.0, 2);          // thousandths
    around((k + 0.5) / 1000.0, 2);  // halves of a thousandth
    around((2 * k + 1) / 16.0, 1);  // exact halves
  }
  // At 2^52 / 1000 the product x * 1000 reaches 2^52, beyond which doubles have no fraction bits;
  // 1e21 is where toFixed changes to exponent form.
  for (double big : {0x1p52 / 1000, 0x1p53 / 1000, 0x1p40, 1e12, 1e15, 0x1p52, 0x1p53, 1e21, 0x1p63 / 1000})
    around(big, 3);
  // Three steps down from 5e-324, the smallest positive double, pass through 0 into the negatives,
  // so the sign change near zero is covered as well.
  for (double tiny : {5e-324, 0x1p-1022, 1e-300, 0x1p-64, 0x1p-63, 0x1p-62, 0.0004, 0.0005, 0.0015})
    around(tiny, 3);
  // The raw engine output is used without a standard distribution, whose results may differ
  // between libraries. Changing the number of draws in one loop shifts the values of the loops
  // after it.
  std::mt19937_64 rng(20261215);
  for (int i = 0; i < 200000; i++) xs.push_back(std::bit_cast<double>(rng()));  // every exponent, NaNs too
  for (int i = 0; i < 300000; i++) {
    // a random mantissa at a random film-sized scale, 2^-30 to 2^45
    double m = static_cast<double>(rng() >> 11) * 0x1p-53;
    // The remainder is cast to int before 30 is taken off; in unsigned arithmetic the negative
    // exponents would wrap round.
    xs.push_back(std::ldexp(m, static_cast<int>(rng() % 76) - 30));
  }
  for (int i = 0; i < 200000; i++) {
    // near a random number of thousandths
    double k = static_cast<double>(rng() % 2000000000000ULL);
    double x = k / 1000.0;
    for (int u = static_cast<int>(rng() % 5); u > 0; u--)
      x = std::nextafter(x, (rng() & 1) ? INFINITY : -INFINITY);
    xs.push_back(x);
  }
  // The size is taken before the loop because push_back grows xs; testing xs.size() instead would
  // never end. The mirrored half also brings in -0.0.
  std::size_t n = xs.size();
  for (std::size_t i = 0; i < n; i++) xs.push_back(-xs[i]);
  return xs;
}

// The quick rounding and printing of thousandths against the exact text, bit for bit and byte for byte.
TEST(NumberText, QuickThousandthsMatchTheExactText) {
  std::vector<double> xs = hardDoubles();
  char buf[64];
  for (double x : xs) {
    double want = fixed3ByText(x);
    // Bits are compared because == would accept -0.0 for 0.0 and would reject a NaN that was
    // passed through correctly.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(fixed3(x)), std::bit_cast<std::uint64_t>(want))
        << std::hexfloat << x;
    Value v = Value::NewNumber(x);
    ASSERT_EQ(num(v), jsval::FormatNumber(want)) << std::hexfloat << x;
    ASSERT_EQ(jsStr(v), jsval::FormatNumber(x)) << std::hexfloat << x;
    // The exact text itself, against the C library's exact printing (which rounds halves to even).
    if (std::isfinite(x) && std::fabs(x) < 1e21 && x != 0 && !halfway(x)) {
      // Zero is kept out because printf writes -0.0 as "-0.000" where toFixed gives "0.000", and
      // exact halves because 0.0625 prints as 0.062 against 0.063. Below 1e21 the text needs at
      // most 27 bytes with sign and terminator, well within buf.
      std::snprintf(buf, sizeof buf, "%.3f", x);
      ASSERT_EQ(toFixed(3, x), buf) << std::hexfloat << x;
    }
  }
}

// Texts long enough to cross every buffer and word boundary of the writer, with bytes to escape
// at every kind of place.
TEST(ClipTag, LongTextsEscapeAlike) {
  // One pass over the input, so the & of an inserted entity or the % of an inserted "%25" is not
  // escaped a second time.
  auto replaced = [](std::string_view s, std::initializer_list<std::pair<char, const char*>> subs) {
    std::string out;
    for (char c : s) {
      const char* r = nullptr;
      for (const auto& [from, to] : subs)
        if (c == from) r = to;
      if (r)
        out += r;
      else
        out += c;
    }
    return out;
  };
  auto attr = [&](std::string_view s) { return replaced(s, {{'&', "&amp;"}, {'"', "&quot;"}}); };
  // The src's bytes may change its kind (a "?" or "#" ends the path), so the element follows KindOf.
  auto element = [](const Value& clip) -> std::string {
    std::string kind = KindOf(clip);
    return kind == "page"    ? "iframe"
           : kind == "video" ? "video"
           : kind == "still" ? "img"
           : kind == "sound" ? "audio"
                             : "undefined";
  };
  auto closing = [](const std::string& tag) { return tag == "img" ? std::string() : "</" + tag + ">"; };
  std::mt19937 rng(7);
  // The two bytes of the last character are drawn separately, so a text may hold broken UTF-8; the
  // expected tag carries such bytes through unchanged. The index leaves out the terminating NUL.
  const char bytes[] = "abc &\"'%#?<>/=xyz\xC3\xA9";
  for (std::size_t len : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 84u, 85u, 86u, 511u, 512u, 513u, 3000u}) {
    for (int round = 0; round < 4; round++) {
      std::string text;
      for (std::size_t i = 0; i < len; i++) {
        // mostly plain bytes, so long runs and lone specials both occur
        text += (rng() % 4 == 0) ? bytes[rng() % (sizeof bytes - 1)] : static_cast<char>('a' + rng() % 26);
      }
      Value clip = Value::NewObject();
      clip.Set("id", Value::NewString(text));
      clip.Set("src", Value::NewString("p/" + text + ".html"));
      clip.Set("style", Value::NewString(text));
      Value attrs = Value::NewObject();
      attrs.Set("title", Value::NewString(text));
      clip.Set("attrs", attrs);
      // The quote style depends on the value: a"b is written in single quotes with its double
      // quote bare, and a text without a double quote is written in double quotes with its
      // apostrophes bare.
      std::string value = text.find('"') == std::string::npos
                              ? "=\"" + attr(text) + "\""
                              : "='" + replaced(text, {{'&', "&amp;"}, {'\'', "&#39;"}}) + "'";
      // Path escaping comes first and entity escaping is applied to its result, the order the
      // expected src attribute relies on.
      std::string src = replaced("p/" + text + ".html", {{'%', "%25"}, {'#', "%23"}, {'?', "%3F"}});
      std::string tag = element(clip);
      std::string want = "<" + tag + " id=\"" + attr(text) + "\" src=\"" + attr(src) + "\" style=\"" +
                         attr(text) + "\" title" + value + ">" + closing(tag);
      ASSERT_EQ(clipTag(clip), want) << text;
      // An address keeps its %, # and ?.
      clip.Set("src", Value::NewString("https://x.test/" + text + ".mp4"));
      clip.Delete("style");
      clip.Delete("attrs");
      // Worked out again because the kind depends on src, which has just been replaced.
      tag = element(clip);
      ASSERT_EQ(clipTag(clip), "<" + tag + " id=\"" + attr(text) + "\" src=\"" +
                                   attr("https://x.test/" + text + ".mp4") + "\">" + closing(tag))
          << text;
    }
  }
}

TEST(Readings, OfEachKind) {
  // Nested arrays are joined flat with commas, and null becomes an empty item.
  EXPECT_EQ(jsStr(J(R"([1,null,[2,"a"],{}])")), "1,,2,a,[object Object]");
  // The four-byte character is two UTF-16 units, so with the "a" the length is 3. Index 1 falls on
  // its first half, which reads as U+FFFD.
  EXPECT_EQ(jsLength(Value::NewString("a\xF0\x9F\x98\x80")).Num(), 3);
  EXPECT_EQ(jsIndex(Value::NewString("a\xF0\x9F\x98\x80"), 1).Str(), "\xEF\xBF\xBD");
  EXPECT_TRUE(jsIndex(Value::NewString("ab"), 2).IsUndefined());
  // An object's length member is returned as it stands, even when it is a text.
  EXPECT_EQ(jsLength(J(R"({"length":"x"})")).Str(), "x");
  EXPECT_EQ(jsIndex(J(R"({"1":"b"})"), 1).Str(), "b");
  auto e = entries(Value::NewString("ab"));
  // Fatal on purpose, since the next lines index e[1].
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[1].key, "1");
  EXPECT_EQ(e[1].val.Str(), "b");
  EXPECT_FALSE(truthy(Value::NewNumber(std::nan(""))));
  EXPECT_TRUE(truthy(J("[]")));
  EXPECT_FALSE(truthy(Value::NewString("")));
}

}  // namespace
}  // namespace fw::filmdoc
