#include "captions/pieces.h"

#include <gtest/gtest.h>

#include "captions/analysis.h"
#include "captions/analysis_internal.h"
#include "captions/internal.h"
#include "captions/text16.h"
#include "captions/text16_internal.h"

namespace fw::captions {
namespace {

std::string texts(const std::vector<Piece>& pieces) {
  std::string out;
  for (const Piece& p : pieces) out += (out.empty() ? "" : "|") + p.Text;
  return out;
}

// The invariants every cut keeps: ranges in order and matching the text, times rising, at least 1 ms.
void expectSound(std::string_view text, const std::vector<Piece>& pieces) {
  u16 u = toU16(text);
  long to = 0;
  double start = -1;
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    const Piece& p = pieces[k];
    EXPECT_EQ(p.Part, static_cast<int>(k));
    EXPECT_GE(p.From, to);
    EXPECT_EQ(p.Text, String(slice16(u, p.From, p.To)));
    EXPECT_GT(p.StartMs, start);
    EXPECT_GE(p.EndMs, p.StartMs + 1);
    to = p.To;
    start = p.StartMs;
  }
}

TEST(SubtitlePieces, WholeLines) {
  auto empty = SegmentLine("", {}, 0, 1000);
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(empty[0].Text, "");
  EXPECT_EQ(empty[0].From, 0);
  EXPECT_EQ(empty[0].To, 0);
  auto blank = SegmentLine("   ", {}, 0, 1000);
  ASSERT_EQ(blank.size(), 1u);
  EXPECT_EQ(blank[0].From, 3);
  EXPECT_EQ(blank[0].To, 0);
  // The marks of a whole line come back unchanged, even one outside the text.
  std::vector<Mark> marks{{0, 100}, {3, 400}, {50, 900}};
  auto whole = SegmentLine("  Hi you ", marks, 100, 1500);
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0].Text, "Hi you");
  EXPECT_EQ(whole[0].From, 2);
  EXPECT_EQ(whole[0].To, 8);
  ASSERT_EQ(whole[0].Marks.size(), 3u);
  EXPECT_EQ(whole[0].Marks[2].Index, 50);
  EXPECT_EQ(SegmentLine("Word", {}, 5, 6)[0].EndMs, 6);
}

TEST(SubtitlePieces, SentencesAndShortPieces) {
  auto two = SegmentLine("Hello there. How are you?", {}, 0, 2000);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].Text, "Hello there.");
  EXPECT_EQ(two[0].StartMs, 0);
  EXPECT_EQ(two[0].EndMs, 774);
  EXPECT_EQ(two[1].Text, "How are you?");
  EXPECT_EQ(two[1].StartMs, 1027);
  EXPECT_EQ(two[1].EndMs, 2000);
  EXPECT_EQ(two[1].From, 13);
  EXPECT_TRUE(two[1].Marks.empty());
  // Over one second the first piece would show for less than 700 ms: merged, whole again.
  auto merged = SegmentLine("Hello there. How are you?", {}, 0, 1000);
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].Text, "Hello there. How are you?");

  EXPECT_EQ(texts(SegmentLine("We meet at 5 p.m. Then we all go home together", {}, 0, 6000)),
            "We meet at 5 p.m.|Then we all go home together");
  EXPECT_EQ(texts(SegmentLine("Ask Mr. Brown about it now", {}, 0, 6000)), "Ask Mr. Brown about it now");
}

TEST(SubtitlePieces, LongLinesAreCutEvenly) {
  // Sixty characters of plain words: one cut near the middle, not right after "of" or "the".
  for (std::string text : {"seven small boats drift past the old stone bridge of the town",
                           "many people walked quickly down into the market of the city"}) {
    auto pieces = SegmentLine(text, {}, 0, 6000);
    expectSound(text, pieces);
    ASSERT_EQ(pieces.size(), 2u) << text;
    long first = static_cast<long>(pieces[0].Text.size()), second = static_cast<long>(pieces[1].Text.size());
    EXPECT_LE(std::abs(first - second), 16) << texts(pieces);
    for (const char* fn : {" of", " the", " into"})
      EXPECT_FALSE(pieces[0].Text.ends_with(fn)) << texts(pieces);
  }
  // A conjunction is a good place to cut, even off the middle.
  EXPECT_EQ(texts(SegmentLine("we walked along the river to see the boats and the birds fly", {}, 0, 6000)),
            "we walked along the river to see the boats|and the birds fly");

  // Twenty CJK characters: pieces of at most 16 cells, never a number torn from its counter.
  for (std::string cjk :
       {"我们今天一起去商店买了3个苹果和5本书回家", "春夏秋冬东南西北上下8个左右前后山水火木",
        "他们昨天晚上在家里看了一部很长的电影真好"}) {
    u16 u = toU16(cjk);
    auto cut = SegmentLine(cjk, {}, 0, 8000);
    expectSound(cjk, cut);
    EXPECT_GE(cut.size(), 2u) << cjk;
    for (const Piece& p : cut) {
      EXPECT_LE(subtitleCells16(toU16(p.Text)), 16) << p.Text;
      if (p.From > 0) {
        EXPECT_FALSE(isDigit16(u[p.From - 1]) && !isSpace16(u[p.From])) << "cut after a number: " << p.Text;
        EXPECT_NE(u[p.From], u'了') << p.Text;
        EXPECT_NE(u[p.From], u'的') << p.Text;
      }
    }
  }
}

TEST(SubtitlePieces, PausesAndMarks) {
  // A pause of 500 ms or more starts a piece even inside brackets.
  std::string text = "He said (wait for it) okay then";
  std::vector<Mark> marks{{3, 300}, {9, 600}, {14, 1500}, {18, 1800}, {22, 2100}, {27, 2400}};
  auto pieces = SegmentLine(text, marks, 0, 4000);
  expectSound(text, pieces);
  ASSERT_EQ(texts(pieces), "He said (wait|for it) okay then");
  EXPECT_EQ(pieces[0].EndMs, 1082);  // "wait" ends at 881.6, held 200 ms
  EXPECT_EQ(pieces[1].StartMs, 1500);
  // The first piece had no mark at its start: one is put first.
  ASSERT_EQ(pieces[0].Marks.size(), 3u);
  EXPECT_EQ(pieces[0].Marks[0].Index, 0);
  EXPECT_EQ(pieces[0].Marks[0].StartMs, 0);
  EXPECT_EQ(pieces[0].Marks[1].Index, 3);
  // The later piece's marks count from its own start.
  ASSERT_EQ(pieces[1].Marks.size(), 4u);
  EXPECT_EQ(pieces[1].Marks[0].Index, 0);
  EXPECT_EQ(pieces[1].Marks[0].StartMs, 1500);
  EXPECT_EQ(pieces[1].Marks[1].Index, 4);
  // Marks later than the line's end leave no room: pieces still start 1 ms apart and last 1 ms.
  auto squeezed = SegmentLine("One two. Three four.", {{0, 0}, {4, 5000}, {9, 9000}, {15, 9500}}, 0, 100);
  expectSound("One two. Three four.", squeezed);
}

}  // namespace
}  // namespace fw::captions
