#include "history/previews.h"

#include <gtest/gtest.h>

#include "history/saving.h"
#include "history/testutil_test.h"

namespace fw::history {
namespace {
namespace fs = std::filesystem;
using namespace testing;

int statusOf(const fw::Error& e) { return e.Is(ErrHistory) ? e.HttpStatus() : 0; }

TEST(Previews, CopiesOnceKeepsThreeAndClosesForGood) {
  TempDir t;
  Put(t.path / "film.html", film(""));
  std::vector<std::string> v;
  for (int i = 0; i < 4; ++i) {
    Put(t.path / "n.txt", std::to_string(i));
    v.push_back(*SaveVersion(t.stores, t.path, std::to_string(i), "", nullptr));
  }
  Previews previews(t.stores);
  auto first = previews.Get(t.path, v[0]);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_TRUE(first->Path.filename().string().starts_with("frindlewick-history-preview-"));
  EXPECT_EQ(Slurp(first->Path / "n.txt"), "0");
  EXPECT_TRUE(first->Missing.empty());
  EXPECT_EQ(previews.Get(t.path, v[0])->Path, first->Path);  // the same copy
  auto abbreviated = previews.Get(t.path, v[0].substr(0, 7));
  ASSERT_TRUE(abbreviated);
  EXPECT_NE(abbreviated->Path, first->Path);  // another key, another copy

  auto p1 = previews.Get(t.path, v[1]);
  auto p2 = previews.Get(t.path, v[2]);  // a fourth key pushes out the least recently used: v[0]
  ASSERT_TRUE(p1 && p2);
  EXPECT_FALSE(fs::exists(first->Path));
  EXPECT_TRUE(fs::exists(abbreviated->Path));
  auto again = previews.Get(t.path, v[0]);
  ASSERT_TRUE(again);
  EXPECT_NE(again->Path, first->Path);
  EXPECT_EQ(Slurp(again->Path / "n.txt"), "0");

  previews.Invalidate(t.path, {v[0]});  // both abbreviation and full id
  EXPECT_FALSE(fs::exists(again->Path));
  EXPECT_FALSE(fs::exists(abbreviated->Path));
  EXPECT_TRUE(fs::exists(p2->Path));

  EXPECT_EQ(statusOf(previews.Get(t.path, "ABCDEF0").error()), 400);
  EXPECT_EQ(statusOf(previews.Get(t.path, "0000000").error()), 404);
  EXPECT_EQ(statusOf(previews.Get(t.path, "0000000").error()), 404);  // not remembered
  previews.Close();
  EXPECT_FALSE(fs::exists(p2->Path));
  auto closed = previews.Get(t.path, v[3]);
  ASSERT_FALSE(closed);
  EXPECT_EQ(statusOf(closed.error()), 503);
  EXPECT_EQ(closed.error().text(), "version previews are closed");
}

}  // namespace
}  // namespace fw::history
