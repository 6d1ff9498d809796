/*
 * Calls KeepAside on temporary projects and reads the result back with plain git, so the commits,
 * refs and object format are checked independently of the code that wrote them.
 */
#include "history/saving.h"

#include <gtest/gtest.h>

#include "base/utf16.h"
#include "history/store.h"
#include "history/store_internal.h"
#include "history/testutil_test.h"

namespace fw::history {
namespace {
namespace fs = std::filesystem;
using namespace testing;

// Four names give two files: the third shortens to a base name already taken, and ".." is skipped.
// The empty field between the bars in the log line shows that the commit has no parent.
TEST(KeepAside, BaseNamesOneCommitOutsideTheBranchAndTheNewest50) {
  TempDir t;
  auto id = KeepAside(t.stores, t.path,
                      {{"agent.film.html", "agent text"},
                       {"merged.film.html", "merged text"},
                       {"shots/agent.film.html", "loses to the earlier name"},
                       {"..", "skipped"}},
                      "Kept the person's edits over a write of film.html");
  ASSERT_TRUE(id) << id.error().text();
  EXPECT_EQ(rawGit(t.path, {"ls-tree", "--name-only", *id}).out, "agent.film.html\nmerged.film.html\n");
  EXPECT_EQ(rawGit(t.path, {"show", *id + ":agent.film.html"}).out, "agent text");
  EXPECT_EQ(rawGit(t.path, {"log", "-1", "--format=%an|%P|%B", *id}).out,
            "Frindlewick Studio||Kept the person's edits over a write of film.html\n\n");
  EXPECT_EQ(headOf(t.stores, t.path), "");  // no version was made
  // With the first call this makes 51 commits, one over the limit, so just the first must go.
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(KeepAside(t.stores, t.path, {{"a.txt", std::to_string(i)}}, "m"));
  auto refs = rawGit(t.path, {"for-each-ref", "--format=%(objectname)", "refs/frindlewick/merges/"}).out;
  auto lines = JSFields(refs);
  EXPECT_EQ(lines.size(), 50u);
  EXPECT_EQ(refs.find(*id), std::string::npos);  // the oldest went first
  EXPECT_EQ(rawGit(t.path, {"fsck", "--strict"}).code, 0);
}

TEST(KeepAside, RefusesLinkedFilmFolder) {
  TempDir t;
  fs::create_directories(t.path / "other");
  fs::create_directories(t.path / "p");
  // The link points at an empty folder, so a file written through it would show up in the last
  // check.
  fs::create_directory_symlink(t.path / "other", t.path / "p" / ".film");
  auto id = KeepAside(t.stores, t.path / "p", {{"a", "b"}}, "m");
  ASSERT_FALSE(id);
  ASSERT_TRUE(id.error().Is(ErrHistory));
  EXPECT_EQ(id.error().Code(), "foreign");
  EXPECT_TRUE(fs::is_empty(t.path / "other"));
}

}  // namespace
}  // namespace fw::history
