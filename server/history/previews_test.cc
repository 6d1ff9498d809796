#include "history/previews.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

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
  EXPECT_TRUE(first->Path.filename().string().starts_with("frindlewick-history-preview-" +
                                                          std::to_string(::getpid()) + "-"));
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

TEST(Previews, CopiesOfAStudioThatIsGoneAreSweptAtStart) {
  // A process that has ended, one that runs (the first process, another user's), and this one.
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  fs::path tmp = fs::temp_directory_path();
  auto named = [&](long long pid, const char* rest) {
    return tmp / ("frindlewick-history-preview-" + std::to_string(pid) + "-" + rest);
  };
  fs::path dead = named(child, "aB3xY9"), live = named(1, "aB3xY9"), own = named(::getpid(), "aB3xY9"),
           other = named(child, "notacopy");
  // Copies named as older builds named them, without a process id: a day old, and one just made
  // by such a build that may still run.
  std::string mine = std::to_string(1000 + ::getpid() % 1000).substr(1);  // three digits of this run
  fs::path old = tmp / ("frindlewick-history-preview-Old" + mine),
           fresh = tmp / ("frindlewick-history-preview-New" + mine);
  for (const fs::path& p : {dead, live, own, other, old, fresh}) {
    fs::create_directories(p / "assets");
    Put(p / "assets" / "big.bin", "bytes");
  }
  fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::hours(25));
  TempDir t;
  { Previews previews(t.stores); }
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_FALSE(fs::exists(old));
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_TRUE(fs::exists(live));
  EXPECT_TRUE(fs::exists(own));
  EXPECT_TRUE(fs::exists(other));  // not a name previews make
  for (const fs::path& p : {live, own, other, old, fresh}) fs::remove_all(p);
}

}  // namespace
}  // namespace fw::history
