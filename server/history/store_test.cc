/*
 * Tests the version store against real git in temporary project folders. Most cases prepare a
 * store with ready, alter it or its surroundings, and then check what git and a second ready make
 * of it: git refuses a foreign store, while ready moves it aside and makes a new one. Config
 * rules, environment building and throttling are tested as plain functions without a store. The
 * last case runs threads against the history lock through several spellings of one folder.
 */
#include "history/store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>

#include "base/utf16.h"
#include "history/internal.h"
#include "history/store_internal.h"
#include "history/testutil_test.h"

namespace fw::history {
namespace {
namespace fs = std::filesystem;
using namespace testing;

// Returns a text no real code uses, so an error of another kind shows up in a failed comparison.
std::string codeOf(const fw::Error& e) { return e.Is(ErrHistory) ? e.Code() : "<not a history error>"; }
// Gives 0 for other kinds of error, which matches no HTTP status the tests expect.
int statusOf(const fw::Error& e) { return e.Is(ErrHistory) ? e.HttpStatus() : 0; }

// Finds the folder that ready renamed a foreign store to. An empty path means nothing was moved
// aside, which several tests assert.
fs::path asideOf(const fs::path& root) {
  for (const auto& e : fs::directory_iterator(root / ".film"))
    if (e.path().filename().string().starts_with("history-from-elsewhere-")) return e.path();
  return {};
}

TEST(Ready, FreshStoreIsMarkedExcludesAllAndPassesFsck) {
  TempDir t;
  auto repo = ready(t.stores, t.path);
  ASSERT_TRUE(repo) << repo.error().text();
  fs::path store = t.path / ".film" / "history";
  EXPECT_EQ(repo->GitDir, store);
  EXPECT_EQ(repo->Algo, "sha1");
  EXPECT_EQ(Slurp(store / "frindlewick.json"), "{\"format\":1}\n");
  EXPECT_EQ(fs::file_size(store / "frindlewick.json"), 13u);
  EXPECT_EQ(Slurp(store / "info" / "exclude"), "*\n");
  // HEAD names the main branch although that branch has no commit yet.
  EXPECT_EQ(rawGit(t.path, {"symbolic-ref", "HEAD"}).out, "refs/heads/main\n");
  EXPECT_EQ(rawGit(t.path, {"fsck", "--strict"}).code, 0);
  // No version exists, so the lookup fails inside git and headOf turns that into an empty string.
  EXPECT_EQ(headOf(t.stores, t.path), "");
  // A second ready takes the same store as it is.
  ASSERT_TRUE(ready(t.stores, t.path));
  // The mark from the first call made the second one accept the store.
  EXPECT_EQ(asideOf(t.path), fs::path());
}

// Covers two ways to accept a store: an empty folder without a mark, and a marked one that lost
// some of its folders.
TEST(Ready, EmptyStoreFolderIsInitialisedInPlaceAndMissingFoldersComeBack) {
  TempDir t;
  fs::create_directories(t.path / ".film" / "history");
  ASSERT_TRUE(ready(t.stores, t.path));
  EXPECT_TRUE(marked(t.path / ".film" / "history"));
  // Only folders are removed; HEAD and the mark stay, so ready takes the repair path and does not
  // create the store anew.
  fs::remove_all(t.path / ".film" / "history" / "refs" / "tags");
  fs::remove_all(t.path / ".film" / "history" / "objects");
  ASSERT_TRUE(ready(t.stores, t.path));
  EXPECT_TRUE(fs::is_directory(t.path / ".film" / "history" / "objects"));
  EXPECT_TRUE(fs::is_directory(t.path / ".film" / "history" / "refs" / "tags"));
  EXPECT_EQ(asideOf(t.path), fs::path());
}

TEST(Ready, FilmFolderLinkIsForeignBeforeAnyGit) {
  TempDir t;
  fs::create_directories(t.path / "elsewhere");
  fs::create_directories(t.path / "p");
  // The link points to an existing folder, so git could work through it if the check did not stop
  // it.
  fs::create_directory_symlink(t.path / "elsewhere", t.path / "p" / ".film");
  auto repo = ready(t.stores, t.path / "p");
  ASSERT_FALSE(repo);
  EXPECT_EQ(statusOf(repo.error()), 409);
  EXPECT_EQ(codeOf(repo.error()), "foreign");
  EXPECT_EQ(repo.error().text(),
            "this project's .film folder is a link, so Studio does not keep versions in it");
  // The free function git has its own check and must refuse without ready having run.
  auto out = git(t.stores, t.path / "p", {"status"});
  ASSERT_FALSE(out);
  EXPECT_EQ(codeOf(out.error()), "foreign");
  // Neither call may have written anything through the link.
  EXPECT_TRUE(fs::is_empty(t.path / "elsewhere"));

  // A missing root is reported before .film is looked at, and is not created.
  auto gone = ready(t.stores, t.path / "nope");
  ASSERT_FALSE(gone);
  EXPECT_EQ(statusOf(gone.error()), 404);
  EXPECT_EQ(codeOf(gone.error()), "none");
}

// Stores the studio did not make are moved aside by ready and refused by git.
TEST(Ready, ForeignStoresAreMovedAsideAndRefused) {
  struct Case {
    std::string name;
    std::string config;  // appended to a fresh store's config
    std::string plant;   // or: a path made inside the store
  } cases[] = {
      {"subsection", "[remote \"origin\"]\n\turl = https://example.invalid/x\n", ""},
      {"unlisted key", "[core]\n\tfsmonitor = touch /tmp/owned\n", ""},
      {"trailing backslash", "[core]\n\tbare = false \\\n", ""},
      {"alternates", "", "objects/info/alternates"},
      {"grafts", "", "info/grafts"},
      {"commondir", "", "commondir"},
  };
  for (const auto& c : cases) {
    TempDir t;
    ASSERT_TRUE(ready(t.stores, t.path));
    fs::path store = t.path / ".film" / "history";
    // Each row fills either config or plant. The bad lines are appended to a valid config, so the
    // refusal comes from them alone.
    if (!c.config.empty()) Put(store / "config", Slurp(store / "config") + c.config);
    if (!c.plant.empty()) Put(store / c.plant, "x");
    // Running a command does not repair anything: it reports 409 and leaves the store for ready to
    // deal with.
    auto out = git(t.stores, t.path, {"status"});
    ASSERT_FALSE(out) << c.name;
    EXPECT_EQ(statusOf(out.error()), 409) << c.name;
    EXPECT_EQ(out.error().text(),
              "this project's version history was not made by Studio, so Studio does not use it");
    ASSERT_TRUE(ready(t.stores, t.path)) << c.name;
    fs::path aside = asideOf(t.path);
    ASSERT_FALSE(aside.empty()) << c.name;
    // HEAD in the renamed folder shows that the old store was moved whole and not deleted.
    EXPECT_TRUE(fs::exists(aside / "HEAD")) << c.name;
    // A new, marked store has taken the old one's place.
    EXPECT_TRUE(marked(store)) << c.name;
    EXPECT_EQ(rawGit(t.path, {"fsck", "--strict"}).code, 0) << c.name;
  }
}

TEST(Ready, LeftoverWithoutMarkerAndLinkInsideAreMovedAside) {
  TempDir t;
  // An info folder alone breaks no structure rule, but the store is neither marked nor empty, so
  // ours refuses it.
  fs::create_directories(t.path / ".film" / "history" / "info");
  ASSERT_TRUE(ready(t.stores, t.path));
  EXPECT_FALSE(asideOf(t.path).empty());

  TempDir u;
  ASSERT_TRUE(ready(u.stores, u.path));
  // This store is marked and its config is valid; only the walk through its contents can find the
  // link under refs.
  fs::create_directory_symlink("/", u.path / ".film" / "history" / "refs" / "linked");
  EXPECT_FALSE(*cleanHistory(u.path / ".film" / "history"));
  ASSERT_TRUE(ready(u.stores, u.path));
  EXPECT_FALSE(asideOf(u.path).empty());
}

// The accepted rows cover mixed case, comments, a key without a value, a setting on the header's
// line and a carriage return. Each refused row breaks one rule, such as a key before any section
// or a colon in place of the equals sign.
TEST(ConfigRules, Lines) {
  struct Case {
    std::string_view text;
    bool ok;
  } cases[] = {
      {"[core]\n\trepositoryformatversion = 0\n\tbare = false\n", true},
      {"[Core] ; comment\n  # note\n\tBare\n[extensions]\nobjectformat=sha256\r\n", true},
      {"[core] bare = false\n", true},
      {"bare = false\n[core]\n", false},
      {"[core]\n\tsshCommand = evil\n", false},
      {"[includeIf \"gitdir:/\"]\n\tpath = x\n", false},
      {"[include]\n\tpath = /etc/x\n", false},
      {"[core]\n\tbare = \\\n", false},
      {"[core]\n\t1bare = true\n", false},
      {"[core]\n\tbare: true\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(configOK(c.text), c.ok) << c.text;
}

TEST(GitEnv, DropsGitSettingsButDatesAndAddsTheIdentity) {
  // Mixes spellings on purpose: "git_dir" and "Git_Config_Parameters" must go whatever their case,
  // while "GITHUB" only resembles the prefix and must stay.
  EnvList base = {"HOME=/home/ann",
                  "git_dir=/evil",
                  "GIT_DIR=/evil",
                  "Git_Config_Parameters='x'",
                  "GIT_AUTHOR_DATE=@1700000000 +0000",
                  "GIT_COMMITTER_DATE=@1700000001 +0000",
                  "GITHUB=1"};
  EnvList env = gitEnv("/p", "/p/.film/history", {"GIT_INDEX_FILE=/tmp/i"}, base);
  // Order is checked too: kept entries in their old order, then the fixed ones, then the caller's
  // extra entry.
  EXPECT_THAT(env, ::testing::ElementsAre(
                       "HOME=/home/ann", "GIT_AUTHOR_DATE=@1700000000 +0000",
                       "GIT_COMMITTER_DATE=@1700000001 +0000", "GITHUB=1", "GIT_DIR=/p/.film/history",
                       "GIT_WORK_TREE=/p", "GIT_AUTHOR_NAME=Frindlewick Studio",
                       "GIT_AUTHOR_EMAIL=studio@frindlewick.invalid", "GIT_COMMITTER_NAME=Frindlewick Studio",
                       "GIT_COMMITTER_EMAIL=studio@frindlewick.invalid", "GIT_CONFIG_NOSYSTEM=1",
                       "GIT_CONFIG_GLOBAL=/dev/null", "GIT_TERMINAL_PROMPT=0", "GIT_INDEX_FILE=/tmp/i"));
}

TEST(GitEnv, DatesFromTheEnvironmentReachGitAndStrayGitNamesDoNot) {
  TempDir t;
  ASSERT_TRUE(ready(t.stores, t.path));
  ::setenv("GIT_AUTHOR_DATE", "@1700000000 +0000", 1);
  ::setenv("git_dir", "/nonexistent", 1);
  ::setenv("GIT_CONFIG_PARAMETERS", "'user.name'='Mallory'", 1);
  // Both commands run while the variables are set in this process, so they pass through processEnv
  // and gitCommand as in real use.
  auto ident = git(t.stores, t.path, {"var", "GIT_AUTHOR_IDENT"});
  auto env = git(t.stores, t.path, {"var", "-l"});
  ::unsetenv("GIT_AUTHOR_DATE");
  ::unsetenv("git_dir");
  ::unsetenv("GIT_CONFIG_PARAMETERS");
  // Asserted only after the variables are unset, because a failing ASSERT returns at once and
  // would leave them set for later tests.
  ASSERT_TRUE(ident) << ident.error().text();
  // The time comes from GIT_AUTHOR_DATE, which is kept, while name and address come from the fixed
  // identity.
  EXPECT_EQ(*ident, "Frindlewick Studio <studio@frindlewick.invalid> 1700000000 +0000\n");
  ASSERT_TRUE(env);
  EXPECT_EQ(env->find("Mallory"), std::string::npos);
}

TEST(GitRun, WithoutGitEveryRunIs501) {
  TempDir t;
  // The store is made with a working git first, so the later refusals come from the missing
  // program and not from the store.
  ASSERT_TRUE(ready(t.stores, t.path));
  Stores without((t.path / "no-tools" / "git").string());  // a git that is not there
  fs::create_directories(t.path / "other");
  auto out = git(without, t.path, {"status"});
  auto again = ready(without, t.path / "other");
  // Opening a Repo only reads the config and the hash table, so it works without git.
  Repo repo = openRepo(without, t.path, t.path / ".film" / "history");
  auto blobs = readBlobs(repo, {"0123456"});
  auto none = readBlobs(repo, {});
  ASSERT_FALSE(out);
  EXPECT_EQ(statusOf(out.error()), 501);
  EXPECT_EQ(out.error().text(), "version history needs git, which is not installed on this computer");
  ASSERT_FALSE(blobs);
  EXPECT_EQ(statusOf(blobs.error()), 501);
  // No ids: git is not asked at all, so its absence does not matter.
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  ASSERT_FALSE(again);  // a new store cannot be made either
  // Creation fails at its first git command, and ready passes that error on unchanged.
  EXPECT_EQ(statusOf(again.error()), 501);
}

TEST(GitRun, FailureCarriesGitsTrimmedError) {
  TempDir t;
  ASSERT_TRUE(ready(t.stores, t.path));
  auto out = git(t.stores, t.path, {"rev-parse", "--verify", "no-such-thing"});
  ASSERT_FALSE(out);
  EXPECT_EQ(statusOf(out.error()), 500);
  // Git ends its message with a line feed, which gitRun trims.
  EXPECT_EQ(out.error().text(), "fatal: Needed a single revision");
}

TEST(ReadBlobs, OneCallForRepeatedIdsUnknownOnesAbsent) {
  TempDir t;
  auto repo = ready(t.stores, t.path);
  ASSERT_TRUE(repo);
  // The length is given because the zero byte would otherwise end the string after "x". Together
  // with the line feed it checks that content is cut by size.
  std::string abc = "abc", bin(std::string("x\0y\n", 4));
  auto a = repo->git({"hash-object", "-w", "--stdin"}, &abc);
  auto b = repo->git({"hash-object", "-w", "--stdin"}, &bin);
  ASSERT_TRUE(a && b);
  std::string ida = JSTrim(*a), idb = JSTrim(*b);
  // The id computed in this program must agree with the one git gives the same bytes.
  EXPECT_EQ(ida, blobId("sha1", "abc"));
  // Five ids with one repeated: the two known objects come back, and the all-zero id and the
  // malformed one are left out without an error.
  auto blobs = readBlobs(*repo, {ida, idb, ida, "0000000000000000000000000000000000000000", "notanid"});
  ASSERT_TRUE(blobs) << blobs.error().text();
  EXPECT_EQ(blobs->size(), 2u);
  EXPECT_EQ(blobs->at(ida), "abc");
  EXPECT_EQ(blobs->at(idb), bin);
}

TEST(FollowMove, MovedProjectRewritesTheWorktreeAndSameRootLeavesConfig) {
  TempDir t;
  fs::path a = t.path / "a", b = t.path / "b";
  fs::create_directories(a);
  ASSERT_TRUE(ready(t.stores, a));
  // Records the work tree explicitly, so that there is a path to compare and later to rewrite.
  ASSERT_TRUE(git(t.stores, a, {"config", "core.worktree", a.string()}));
  std::string before = Slurp(a / ".film" / "history" / "config");
  ASSERT_TRUE(git(t.stores, a, {"status"}));
  // The recorded path equals the root, so followMove must not touch the config.
  EXPECT_EQ(Slurp(a / ".film" / "history" / "config"), before);
  fs::rename(a, b);
  // The config moved along with the project and still names the old folder, so this command
  // rewrites it before it runs.
  ASSERT_TRUE(git(t.stores, b, {"status"}));
  EXPECT_EQ(JSTrim(rawGit(b, {"config", "core.worktree"}).out), b.string());
}

// The clock is a variable the test moves by hand, so the result does not depend on real time.
TEST(Throttle, FirstAndFinalReportsPass) {
  std::int64_t now = 1000;
  std::vector<std::int64_t> seen;
  Progress p = throttled([&](std::string_view, std::int64_t done, std::int64_t) { seen.push_back(done); },
                         [&] { return now; });
  for (int i = 1; i <= 10; ++i) {
    now += 9;  // ten reports within 100 ms
    p("files", i, 10);
  }
  // Report 1 passes at 1009, and reports 2 to 9 fall between 1018 and 1081, less than 100 ms
  // later. Report 10 comes at 1090 and passes because it is the final one.
  EXPECT_THAT(seen, ::testing::ElementsAre(1, 10));
  // Moves the clock to 1190, exactly 100 ms after the last report that passed, which is just
  // enough.
  now += 100;
  p("files", 3, 20);
  EXPECT_THAT(seen, ::testing::ElementsAre(1, 10, 3));
  EXPECT_FALSE(throttled(nullptr));
}

TEST(Queue, TwoSpellingsOfOneProjectShareTheLock) {
  TempDir t;
  fs::create_directories(t.path / "p");
  fs::create_directory_symlink(t.path / "p", t.path / "link");
  // inside counts the jobs running at this moment, and most keeps the highest count seen.
  int inside = 0, most = 0;
  // Guards the two counters separately from the history lock, so they stay correct even if that
  // lock fails to keep jobs apart.
  std::mutex m;
  auto work = [&](fs::path root) {
    for (int i = 0; i < 200; ++i)
      queued(t.stores, root, [&] {
        {
          std::lock_guard l(m);
          most = std::max(most, ++inside);
        }
        // Gives the other threads a chance to enter while this job is still counted as inside;
        // without it an overlap could easily go unnoticed.
        std::this_thread::yield();
        std::lock_guard l(m);
        --inside;
      });
  };
  // The plain path, a link to it and a path with a redundant dot must all lead to the same key.
  std::thread a(work, t.path / "p"), b(work, t.path / "link"), c(work, t.path / "p/./");
  a.join();
  b.join();
  c.join();
  // One job at a time over all 600 runs; two locks for one folder would let the count reach 2.
  EXPECT_EQ(most, 1);
}

}  // namespace
}  // namespace fw::history
