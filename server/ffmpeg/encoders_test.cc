#include "ffmpeg/encoders.h"

#include <gtest/gtest.h>

namespace fw::ffmpeg {
namespace {

TEST(Encoders, NamesAfterTheRuleOnly) {
  // The legend above the rule has the same shape as the rows and must not count.
  std::string listing =
      "Encoders:\n V..... = Video\n A..... = Audio\n ------\n"
      " V....D h264_nvenc           NVIDIA NVENC H.264 encoder (codec h264)\n"
      " A..... aac                  AAC (Advanced Audio Coding)\r\n"
      "\n V.....\n";
  EXPECT_EQ(ParseEncoders(listing), (std::set<std::string>{"aac", "h264_nvenc"}));
  EXPECT_TRUE(ParseEncoders("V..... = Video\n").empty());

  // This machine's ffmpeg: the listing the doctor report and the sound export read.
  auto real = ListEncoders(ToolPaths{});
  ASSERT_TRUE(real) << real.error().text();
  EXPECT_TRUE(real->contains("libx264"));
  EXPECT_FALSE(real->contains("="));
  EncoderCache cache{ToolPaths{}};
  EXPECT_EQ(cache.Get(), *real);
}

}  // namespace
}  // namespace fw::ffmpeg
