/*
 * Gives the same 120 pictures to a SegmentWriter twice, once in order from one thread and once
 * from three threads that each hold a different stretch, and compares the segment files byte for
 * byte. The `write` helper does a whole run, from the deps to Finish and Segments, so the two runs
 * differ only in folder, memory limit and order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "base/files.h"
#include "base/format.h"
#include "engine/segments_internal.h"
#include "engine/testutil_test.h"
#include "ffmpeg/format.h"

namespace fw::engine {
namespace {

namespace fs = std::filesystem;

// Segments written from frames given in order on one task, and from the same frames given by
// three tasks out of order with every held frame waiting on disk, are the same files.
TEST(SegmentWriter, FramesGivenInAnyOrderGiveTheSameSegments) {
  fs::path dir = testing::TempDir("segments");
  testing::FFmpeg({"-f", "lavfi", "-i", "testsrc2=s=64x36:r=30:d=4", (dir / "f%03d.jpg").string()});
  std::vector<std::string> frames;
  for (int i = 1; i <= 120; i++) {
    auto b = ReadFile(dir / Sprintf("f%03d.jpg", i));
    ASSERT_TRUE(b);
    frames.push_back(*b);
  }
  EXPECT_EQ(SegmentLength(120), 48);
  EXPECT_EQ(SegmentLength(3000), 250);
  EXPECT_EQ(SegmentLength(10), 10);
  auto write = [&](const std::string& name, std::size_t held, const std::vector<std::vector<int>>& orders) {
    fs::create_directories(dir / name);
    auto format = ffmpeg::FormatMP4();
    SegmentWriterDeps deps{
        fw::ToolsFromEnvironment(), {30, 1}, format, "jpeg", dir / name, ".mp4", nullptr, held};
    // Starting at 10 keeps frame numbers apart from picture indexes: picture k is frame 10 + k.
    SegmentWriter w(Context(), deps, 10, 120);
    std::vector<std::thread> tasks;
    for (const auto& order : orders)
      tasks.emplace_back([&, order] {
        for (int k : order) EXPECT_TRUE(w.Put(Context(), 10 + k, frames[static_cast<std::size_t>(k)]));
      });
    for (auto& t : tasks) t.join();
    EXPECT_TRUE(w.Finish());
    // Frame 10 is within the range, but after Finish every frame is refused.
    EXPECT_EQ(w.Put(Context(), 10, frames[0]).error().text(), "frame 10 is not one of the render's");
    return w.Segments();
  };
  std::vector<int> all(120);
  for (int k = 0; k < 120; k++) all[static_cast<std::size_t>(k)] = k;
  auto straight = write("straight", std::size_t{1} << 30, {all});
  std::vector<int> late(all.begin() + 70, all.end()), middle(all.begin() + 30, all.begin() + 70),
      early(all.begin(), all.begin() + 30);
  // A limit of one byte sends each frame that has to wait to a file. `late` begins with frame 80,
  // in segment [58, 106), whose first frame comes from `middle`.
  auto shared = write("shared", 1, {late, middle, early});
  ASSERT_EQ(straight.size(), 3u);
  ASSERT_EQ(shared.size(), 3u);
  for (std::size_t i = 0; i < 3; i++) {
    EXPECT_EQ(shared[i].A, 10 + 48 * static_cast<std::int64_t>(i));
    // The segments are [10, 58), [58, 106) and a short [106, 130), where 154 is cut to the end.
    EXPECT_EQ(shared[i].B, std::min<std::int64_t>(130, 58 + 48 * static_cast<std::int64_t>(i)));
    EXPECT_EQ(ReadFile(shared[i].File).value(), ReadFile(straight[i].File).value()) << "segment " << i;
  }
  for (const auto& e : fs::directory_iterator(dir / "shared"))
    EXPECT_FALSE(e.path().filename().string().starts_with("held-")) << e.path();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace fw::engine
