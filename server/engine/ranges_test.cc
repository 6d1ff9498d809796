#include "engine/ranges.h"

#include <gtest/gtest.h>

namespace fw::engine {
namespace {

using ffmpeg::Clip;
using ffmpeg::FadeSpec;

TEST(SelectionClips, CutsClipsToSpansLaidEndToEnd) {
  std::vector<Span> spans = {{2, 4, 60, 0, 60}, {10, 11, 300, 60, 30}};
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
  EXPECT_TRUE(SelectionClips({{"/a.wav", 0, 0, 12, 1, 1, std::nullopt, 2}}, {}).empty());
}

}  // namespace
}  // namespace fw::engine
