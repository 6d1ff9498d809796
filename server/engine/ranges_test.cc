/*
 * Checks the selection functions at 30 fps on a few short stretches whose results can be worked
 * out by hand. One test cuts clips to spans written out directly; the other builds spans from
 * ranges, maps output frames through them and matches the exact refusal messages.
 */
#include "engine/ranges.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace fw::engine {
namespace {

using ffmpeg::Clip;
using ffmpeg::FadeSpec;

TEST(SelectionClips, CutsClipsToSpansLaidEndToEnd) {
  // Film seconds 2 to 4 and 10 to 11, so the second span begins 2 s into the output.
  std::vector<Span> spans = {{2, 4, 60, 0, 60}, {10, 11, 300, 60, 30}};
  // In the last case /c.wav has speed 0, which plays as 1: it runs from 3.5 to 5.5, is cut at 4
  // and keeps source seconds 1 to 1.5. /d.wav, from 5 to 7, falls in the gap.
  struct Case {
    const char* name;
    std::vector<Clip> clips;
    std::vector<Clip> want;
  } cases[] = {
      {"one long clip gives a piece per span",
       {{"/a.wav", 0, 0, 12, 1, 1, std::nullopt, 2}},
       {{"/a.wav", 0, 2, 4, 1, 1, std::nullopt, 2}, {"/a.wav", 2, 10, 11, 1, 1, std::nullopt, 2}}},
      {"a fast faded clip inside the first span only",
       {{"/b.wav", 1, 0, 10, 1, 2, FadeSpec{1, 1, 5, 0.5}, 1}},
       {{"/b.wav", 0, 2, 6, 1, 2, FadeSpec{1, 1, 5, 1.5}, 1}}},
      {"a clip starting inside a span and one between spans",
       {{"/c.wav", 3.5, 1, 3, 1, 0, std::nullopt, 2}, {"/d.wav", 5, 0, 2, 1, 1, std::nullopt, 2}},
       {{"/c.wav", 1.5, 1, 1.5, 1, 0, std::nullopt, 2}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SelectionClips(c.clips, spans), c.want) << c.name;
  }
  // Without spans no clip survives, whereas SelectionFrame then returns the frame unchanged.
  EXPECT_TRUE(SelectionClips({{"/a.wav", 0, 0, 12, 1, 1, std::nullopt, 2}}, {}).empty());
}

}  // namespace
}  // namespace fw::engine

namespace fw::engine {
namespace {

TEST(RenderSelection, SpansAndTheirErrors) {
  auto sel = RenderSelection({{1, 2}, {5, 5.5}}, 30, 10);
  ASSERT_TRUE(sel);
  EXPECT_EQ(sel->Spans, (std::vector<Span>{{1, 2, 30, 0, 30}, {5, 5.5, 150, 30, 15}}));
  EXPECT_DOUBLE_EQ(sel->Length, 1.5);
  EXPECT_EQ(SelectionFrame(sel->Spans, 30), 150);
  EXPECT_EQ(SelectionFrame(sel->Spans, 29), 59);
  EXPECT_EQ(SelectionFrame(sel->Spans, 99), 164);  // past the end: the last span's last frame
  EXPECT_EQ(SelectionFrame({}, 7), 7);
  // An infinite duration leaves the requested end as it is, and the resulting count needs more
  // than 32 bits.
  auto inf = RenderSelection({{1, 1e9}}, 30, std::numeric_limits<double>::infinity());
  ASSERT_TRUE(inf);
  EXPECT_EQ(inf->Spans[0].Count, 30000000000 - 30);

  std::vector<std::array<double, 2>> many(101, {0, 1});
  struct Case {
    std::vector<std::array<double, 2>> ranges;
    std::string want;
  } cases[] = {
      {many, "ranges: choose 1 to 100 time ranges"},
      {{}, "ranges: choose 1 to 100 time ranges"},
      {{{2, 2}}, "a range is [from, to] in seconds, to after from"},
      {{{-1, 2}}, "a range is [from, to] in seconds, to after from"},
      {{{0, NAN}}, "a range is [from, to] in seconds, to after from"},
      {{{12, 14}}, "nothing to render between 12 and 14"},
      {{{1.01, 1.02}}, "nothing to render between 1.01 and 1.02"},  // no frame starts in it
  };
  for (const auto& c : cases) {
    // The film lasts 10 s, so 12 to 14 is empty once clamped, yet the message quotes the times as
    // requested.
    auto r = RenderSelection(c.ranges, 30, 10);
    ASSERT_FALSE(r) << c.want;
    EXPECT_EQ(r.error().text(), c.want);
  }
}

}  // namespace
}  // namespace fw::engine
