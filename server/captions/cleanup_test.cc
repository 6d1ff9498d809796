/*
 * Runs whole strings through the public cleanup and compares the text a viewer would read, then
 * checks the edge trimming alone through the internal header. The cleanup cases share one table,
 * so a new rule needs only a new row.
 */
#include "captions/cleanup.h"

#include <gtest/gtest.h>

#include "captions/cleanup_internal.h"

namespace fw::captions {
namespace {

TEST(CaptionText, Cleanup) {
  struct Case {
    const char* in;
    bool umIsWord;
    const char* want;
  };
  // Fillers match whole words only: "MMM yes" loses its first word, while the 呃 inside 我呃觉得 stays
  // because no space or punctuation sets it apart.
  const Case cases[] = {
      // Fillers, and "um" only where it is no word.
      {"uh, I think so", false, "I think so"},
      {"呃，我觉得", false, "我觉得"},
      {"So, um, we went", false, "So, we went"},
      {"So, um, we went", true, "So, um, we went"},
      {"Hm, okay", false, "Hm, okay"},
      {"MMM yes", false, "yes"},
      {"我呃觉得", false, "我呃觉得"},
      {"Mhm. Hmmm, right", false, "right"},
      // False starts.
      {"I- I think", false, "I think"},
      {"so- sometimes", false, "sometimes"},
      {"wh-what", false, "wh-what"},
      {"hello- world", false, "hello- world"},
      {"We- we- we won", false, "we won"},
      // Full-width punctuation between Chinese characters.
      {"你好, 世界", false, "你好， 世界"},
      {"你好!", false, "你好！"},
      {"你好,world", false, "你好,world"},
      {"hello, world", false, "hello, world"},
      {"他说 : 「走」", false, "他说： 「走」"},
      // Ellipses, spaces, lead punctuation, nothing left.
      {"Well ...", false, "Well"},
      {"Well...", false, "Well..."},
      {"Well .", false, "Well ."},
      {"Well …", false, "Well"},
      {"... and then", false, "and then"},
      {"a  \t b\tc", false, "a b\tc"},
      {"!!!", false, ""},
      {"♪♪", false, ""},
      {"uh", false, ""},
      {"2024", false, "2024"},
      {"好的。", false, "好的"},
  };
  // The streamed input names the failing row, which the loop would otherwise hide.
  for (const Case& c : cases) EXPECT_EQ(CaptionText(c.in, c.umIsWord), c.want) << c.in;
}

// Unlike the full cleanup, which turns 好的。 into 好的, this step keeps a closing full stop.
TEST(CaptionText, EdgePunct) {
  EXPECT_EQ(edgePunct(", and then, "), "and then");
  EXPECT_EQ(edgePunct("done."), "done.");
  EXPECT_EQ(edgePunct("。好；"), "好");
  EXPECT_EQ(edgePunct(""), "");
}

}  // namespace
}  // namespace fw::captions
