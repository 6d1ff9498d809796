/*
 * Checks the cutting of translations and the replacing of pieces through tables of inputs with
 * their exact results. Alignment is given pieces that carry only times and part numbers, as made
 * by a small helper, and is checked for text and unit range together. Replacement is checked for
 * the new text and for the place and time of each mark left. The positions are UTF-16 units, so a
 * Chinese character here counts as one.
 */
#include "captions/align.h"

#include <gtest/gtest.h>

#include "captions/internal.h"
#include "captions/text16_internal.h"

namespace fw::captions {
namespace {

// Part is the size before the push, so the pieces are numbered from 0.
std::vector<Piece> timed(std::initializer_list<std::pair<double, double>> times) {
  std::vector<Piece> pieces;
  for (auto [s, e] : times)
    pieces.push_back(Piece{.StartMs = s, .EndMs = e, .Part = static_cast<int>(pieces.size())});
  return pieces;
}

TEST(AlignTranslation, SpansFollowThePiecesTimes) {
  struct Case {
    const char* text;
    std::vector<Piece> pieces;
    std::vector<Span> want;
  };
  // In the first row the second piece starts at 2017 of 4000 ms, about half way, and the cut falls
  // after the comma at unit 8 of 17. Texts too short to cut are given whole to each piece, and no
  // pieces give no spans.
  const Case cases[] = {
      {"我们沿着河岸走，直到太阳慢慢落下。",
       timed({{0, 2017}, {2017, 4000}}),
       {{"我们沿着河岸走，", 0, 8}, {"直到太阳慢慢落下。", 8, 17}}},
      {"好", timed({{0, 1000}, {1000, 2000}}), {{"好", 0, 1}, {"好", 0, 1}}},
      {"OK!", timed({{0, 1000}, {1000, 2000}}), {{"OK!", 0, 3}, {"OK!", 0, 3}}},
      {"你好。",
       timed({{0, 500}, {500, 1000}, {1000, 1500}, {1500, 2000}}),
       {{"你好。", 0, 3}, {"你好。", 0, 3}, {"你好。", 0, 3}, {"你好。", 0, 3}}},
      // Surrounding white space is never part of a span.
      {"  OK  ", timed({{0, 1000}}), {{"OK", 2, 4}}},
      {"   ", timed({{0, 1000}, {1000, 2000}}), {{"", 3, 3}, {"", 3, 3}}},
      {"x", {}, {}},
  };
  for (const Case& c : cases) {
    std::vector<Span> got = AlignTranslation(c.text, c.pieces);
    ASSERT_EQ(got.size(), c.want.size()) << c.text;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].Text, c.want[i].Text) << c.text << " piece " << i;
      EXPECT_EQ(got[i].From, c.want[i].From) << c.text << " piece " << i;
      EXPECT_EQ(got[i].To, c.want[i].To) << c.text << " piece " << i;
    }
  }
}

TEST(AlignTranslation, LongSpacedTranslationEndsSpansWithoutSpace) {
  // The two spaces at each end test that positions count from the untrimmed text: the first span
  // starts at 2, not 0.
  std::string fr =
      "  Nous avons marché le long de la rivière, jusqu'à ce que le soleil se couche lentement.  ";
  std::vector<Span> got = AlignTranslation(fr, timed({{0, 2000}, {2000, 4000}}));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].From, 2);
  EXPECT_EQ(got[0].Text, "Nous avons marché le long de la rivière,");
  EXPECT_EQ(got[1].Text, "jusqu'à ce que le soleil se couche lentement.");
  u16 u = toU16(fr);
  for (const Span& s : got) {
    // From and To have to cut exactly Text out of the whole translation, so the ranges can be used
    // for a later replacement.
    EXPECT_EQ(String(u.substr(s.From, s.To - s.From)), s.Text);
    EXPECT_FALSE(isSpace16(toU16(s.Text).back()));
  }
}

TEST(ReplacePiece, TextAndMarks) {
  // One mark per word of "Hello there. How are you?", whose second sentence is units 13 to 25.
  const std::vector<Mark> hello{{0, 0}, {6, 300}, {13, 900}, {17, 1200}, {21, 1500}};
  struct Case {
    const char* text;
    std::vector<Mark> marks;
    long from, to;
    const char* repl;
    std::optional<double> start;
    const char* want;
    std::vector<Mark> wantMarks;
  };
  // Replacing 13..25 drops the marks at 13, 17 and 21 and adds one at 13 with the given start;
  // inserting "big" at 6 moves the old mark there to 9.
  const Case cases[] = {
      {"我们沿着河岸走，直到太阳慢慢落下。",
       {},
       0,
       8,
       "我们在河边散步",
       std::nullopt,
       "我们在河边散步，直到太阳慢慢落下。",
       {}},
      {"我们沿着河岸走，直到太阳慢慢落下。",
       {},
       0,
       8,
       "我们在河边散步！",
       std::nullopt,
       "我们在河边散步！直到太阳慢慢落下。",
       {}},
      {"Hello there. How are you?",
       hello,
       13,
       25,
       "What  now ",
       1000,
       "Hello there. What now",
       {{0, 0}, {6, 300}, {13, 1000}}},
      {"Hello there. How are you?", hello, 0, 12, "", 0, "How are you?", {{0, 900}, {4, 1200}, {8, 1500}}},
      {"Hello there. How are you?", hello, 13, 25, "", 1000, "Hello there.", {{0, 0}, {6, 300}}},
      // The first piece gets no mark of its start; a line without marks gets none.
      {"Hello there. How are you?",
       hello,
       0,
       12,
       "Hi.",
       50,
       "Hi. How are you?",
       {{4, 900}, {8, 1200}, {12, 1500}}},
      {"Hello there. How are you?", {}, 13, 25, "Fine", 1000, "Hello there. Fine", {}},
      // A range past the end appends; an empty range inserts.
      {"Hello", {{0, 0}}, 40, 50, " again", 10, "Helloagain", {{0, 0}}},
      {"Hello world", {{0, 0}, {6, 400}}, 6, 6, "big", 200, "Hello bigworld", {{0, 0}, {6, 200}, {9, 400}}},
      {"Only", {{0, 0}}, 0, 4, "", std::nullopt, "", {}},
      // A reversed range inserts at its start instead of repeating the text between its ends.
      {"Hello world", {{0, 0}, {6, 400}}, 6, 2, "big ", 200, "Hello bigworld", {{0, 0}, {6, 200}, {9, 400}}},
  };
  for (const Case& c : cases) {
    auto [text, marks] = ReplacePiece(c.text, c.marks, c.from, c.to, c.repl, c.start);
    EXPECT_EQ(text, c.want) << c.text << " / " << c.repl;
    // Stops on a wrong count, since the loop indexes both lists.
    ASSERT_EQ(marks.size(), c.wantMarks.size()) << c.text << " / " << c.repl;
    for (std::size_t i = 0; i < marks.size(); ++i) {
      EXPECT_EQ(marks[i].Index, c.wantMarks[i].Index) << c.repl << " mark " << i;
      EXPECT_EQ(marks[i].StartMs, c.wantMarks[i].StartMs) << c.repl << " mark " << i;
    }
  }
  // A surrogate pair has to be read as one character, a plain last unit as itself.
  EXPECT_EQ(lastRune(u"a\U0001F600"), 0x1F600u);
  EXPECT_EQ(lastRune(u"a"), u'a');
}

}  // namespace
}  // namespace fw::captions
