/*
 * Pins down the line analysis through its text-only form, its timed form and the helpers for
 * width, fillers and subtitle ends. Most checks are tables of inputs with expected results, run
 * through a shared helper that analyses text without times. The timing test builds unit times
 * first and passes them on, so it covers the whole path from marks to pauses and hard breaks.
 */
#include "captions/analysis.h"

#include <gtest/gtest.h>

#include "captions/analysis_internal.h"
#include "captions/internal.h"

namespace fw::captions {
namespace {

// Empty times are fine here because they are not read without withTimes. All gaps are then 0, so
// hard bounds can come only from sentence ends.
Analysis plain(std::u16string_view u) { return analyse(u, false, false, {}); }

std::string cores(std::u16string_view u) {
  std::string out;
  for (const Atom& a : plain(u).Atoms) out += (out.empty() ? "" : "|") + String(a.core);
  return out;
}

// The cases show where joiners hold a core together and where they don't: "10:30" stays whole, "1,
// 2" splits, and "p.m." loses its last stop to the trail.
TEST(LineAnalysis, Cores) {
  const std::pair<std::u16string_view, const char*> cases[] = {
      {u"", ""},
      {u"  ,.!  ", ""},
      {u"don't well-known e.g R&D a/b snake_case 1,000 10:30",
       "don't|well-known|e.g|R&D|a/b|snake_case|1,000|10:30"},
      {u"1, 2 so, then", "1|2|so|then"},
      {u"这是3个人", "这|是|3|个|人"},
      {u"한국어 말", "한국어|말"},
      {u"3km", "3km"},
      {u"at 5 p.m. Then", "at|5|p.m|Then"},
  };
  for (auto [text, want] : cases) EXPECT_EQ(cores(text), want) << String(text);
  Analysis an = plain(u"Hello, world.");
  ASSERT_EQ(an.Atoms.size(), 2u);
  EXPECT_EQ(an.Atoms[0].trail, u", ");
  EXPECT_EQ(an.Atoms[1].trail, u".");
  EXPECT_TRUE(an.Bounds[1].clause);
  EXPECT_FALSE(an.Bounds[1].sentence);
  // Two spaced words start from 0, and the comma takes off 4 as a clause mark.
  EXPECT_EQ(an.Bounds[1].cost, -4);
}

TEST(LineAnalysis, Bounds) {
  struct Case {
    std::u16string_view text;
    std::size_t at;  // the bound before this atom
    bool hard, sentence, clause, glue;
    double cost;
    int depth;
  };
  // Each cost can be added up by hand. "wait — then go" is -4 for the dash and -4 for "then";
  // "我吃了饭" before 了 is 2 for a CJK pair and 8 for the particle; "好吧但是" before 但 is 2 - 4 - 3.
  const Case cases[] = {
      {u"He said (quietly) no", 2, false, false, true, false, -4, 0},
      {u"He said (quietly) no", 3, false, false, true, false, -4, 0},
      {u"Mr. Brown", 1, false, false, false, false, 0, 0},
      {u"No. 5", 1, false, false, false, false, 0, 0},
      {u"J. Smith", 1, false, false, false, false, 0, 0},
      {u"etc. and", 1, false, false, false, false, -4, 0},
      {u"etc. The", 1, true, true, false, false, -6, 0},
      {u"U.S. Then", 1, true, true, false, false, -10, 0},
      {u"at 5 p.m. Then", 3, true, true, false, false, -10, 0},
      {u"a.m. I", 1, false, false, false, false, 0, 0},
      {u"“Go. Now” he said", 1, false, false, false, false, 2, 1},
      {u"“Go. Now” he said", 2, false, false, false, false, 0, 0},
      {u"3 km", 1, false, false, false, true, 0, 0},
      {u"3, km", 1, false, false, true, false, -4, 0},
      {u"这是3个人", 1, false, false, false, false, 2, 0},
      {u"这是3个人", 2, false, false, false, false, 3, 0},
      {u"这是3个人", 3, false, false, false, true, 3, 0},
      {u"第3天", 1, false, false, false, true, 3, 0},
      {u"into the house", 2, false, false, false, false, 4, 0},
      {u"wait — then go", 1, false, false, true, false, -8, 0},
      {u"我吃了饭", 2, false, false, false, false, 10, 0},
      {u"好吧但是", 2, false, false, false, false, -5, 0},
      {u"好。走", 1, true, true, false, false, -4, 0},
      {u"好、走", 1, false, false, false, false, -2, 0},
  };
  for (const Case& c : cases) {
    Analysis an = plain(c.text);
    // Stops the test before a wrong index could read past the bounds.
    ASSERT_LT(c.at, an.Bounds.size()) << String(c.text);
    const Bound& b = an.Bounds[c.at];
    std::string name = String(c.text) + " @" + std::to_string(c.at);
    EXPECT_EQ(b.hard, c.hard) << name;
    EXPECT_EQ(b.sentence, c.sentence) << name;
    EXPECT_EQ(b.clause, c.clause) << name;
    EXPECT_EQ(b.glue, c.glue) << name;
    // Exact comparison of doubles works because without gaps a cost is a sum of small whole
    // numbers.
    EXPECT_EQ(b.cost, c.cost) << name;
    EXPECT_EQ(b.depth, c.depth) << name;
  }
  Analysis quoted = plain(u"He said (quietly) no");
  EXPECT_EQ(quoted.Atoms[2].lead, u"(");
  EXPECT_EQ(quoted.Atoms[2].trail, u") ");
}

TEST(LineAnalysis, TimesAndGaps) {
  u16 t = u"Hi there";
  UnitTimes times = timeline(t, {{0, 0}, {3, 2000}}, 0, 3000);
  Analysis an = analyse(t, true, true, times);
  EXPECT_DOUBLE_EQ(an.Atoms[0].end, 140.8);  // 2 × 0.32 × 220: the rate is capped
  // The second word starts at its mark, 2000, and 2000 - 140.8 is far over the 500 ms of a hard
  // break, so the pause bonus below is at its full 10.
  EXPECT_DOUBLE_EQ(an.Bounds[1].gap, 1859.2);
  EXPECT_TRUE(an.Bounds[1].hard);
  EXPECT_DOUBLE_EQ(an.Bounds[1].cost, -10);
  // Without marks the line's whole time is shared by weight: 0.64 + 0.15 + 1.6 = 2.39 units.
  UnitTimes spread = timeline(t, {}, 1000, 3390);
  EXPECT_DOUBLE_EQ(spread.starts[0], 1000);
  EXPECT_DOUBLE_EQ(spread.ends.back(), 3390);
  // 2390 ms over 2.39 units is 1000 ms a unit, so "there" starts 0.64 + 0.15 units after 1000.
  // Rounding in the sums calls for a tolerance.
  EXPECT_NEAR(spread.starts[3], 1790, 1e-9);
  // A first mark after 0 gets an anchor at the line's start; marks out of the text are left out.
  UnitTimes late = timeline(t, {{3, 500}, {99, 2000}}, 0, 1000);
  EXPECT_DOUBLE_EQ(late.starts[3], 500);
  EXPECT_DOUBLE_EQ(late.starts[0], 0);

  Measure m = measuresOf(t, an.Atoms);
  EXPECT_FALSE(m.cjk);
  EXPECT_EQ(m.max, 42);
  EXPECT_EQ(m.width(0, 2), 8);
  EXPECT_EQ(m.units(0, 2), 4);
  u16 cjk = u"「你好」，世界。";
  Analysis c = plain(cjk);
  Measure mc = measuresOf(cjk, c.Atoms);
  EXPECT_EQ(mc.max, 16);
  EXPECT_EQ(mc.width(0, 2), 3);  // the lead counts, the closing trail does not
  EXPECT_EQ(mc.units(0, 4), 4);
}

TEST(LineAnalysis, FillersAndEnds) {
  EXPECT_EQ(plain(u"um so uh yes").Atoms[0].units, 0);
  // Atom 3 is "um", which the Portuguese words around it turn from a filler into a word.
  EXPECT_EQ(plain(u"Eu não sei, um pouco").Atoms[3].units, 2);
  const std::pair<std::string_view, bool> um[] = {
      {"Um, I think so", false},
      {"Eu não sei, um pouco", true},
      {"", false},
      {"um uh", false},
      {"EM COM um x", false},
      {"dot com um", false},
      {"go dot com em", true},
      {"'em and more words here", false},
  };
  for (auto [text, want] : um) EXPECT_EQ(UmIsWord(text), want) << text;
  const std::pair<std::string_view, std::string_view> ends[] = {
      {"好的，", "好的"}, {"好的。", "好的"}, {"真的！", "真的！"}, {"好！。", "好！"}, {"Yes.", "Yes."},
      {"等等…", "等等…"}, {"好...", "好..."}, {"好， ", "好"},      {"Yes.  ", "Yes."},
  };
  for (auto [text, want] : ends) EXPECT_EQ(SubtitleEnd(text), want) << text;
  // 中 and the supplementary Han character take 1 cell each, the Latin letter and the emoji 0.5
  // each.
  EXPECT_EQ(subtitleCells16(u"中a\U00020000\U0001F600"), 3);
}

}  // namespace
}  // namespace fw::captions
