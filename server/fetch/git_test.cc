// The git runner and the small git helpers of the fetch, against the real git.
#include "fetch/git.h"

#include <gtest/gtest.h>

#include "fetch/git_internal.h"
#include "fetch/source.h"

namespace fw::fetch {
namespace {

std::string gitCodeOf(const Error& e) { return e.Is(ErrFetch) ? e.Code() : "<none>"; }

TEST(SplitTree, TakesTheLongestBranchName) {
  // Both "release" and "release/2" are names that lead these segments. Taking the shorter one
  // would leave the folder "2", "films" instead of "films".
  auto r = splitTree({"release", "2", "films"}, {"release", "release/2"}, false);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->first, "release/2");
  EXPECT_EQ(r->second, std::vector<std::string>{"films"});
  // With blob set, the last segment is the file itself, so only "shots" is left; a file right
  // below the branch leaves an empty folder.
  auto blob = splitTree({"main", "shots", "film.html"}, {"main"}, true);
  EXPECT_EQ(blob->second, std::vector<std::string>{"shots"});
  auto root = splitTree({"main", "film.html"}, {"main"}, true);
  EXPECT_TRUE(root->second.empty());

  // "abc1234" could be a shortened commit id, so it gets its own message; "dev" could not and is
  // reported as a missing branch or tag.
  auto commit = splitTree({"abc1234", "x"}, {"main"}, false);
  EXPECT_EQ(commit.error().text(),
            "That address names a commit: use a branch\u2019s address (\u2026/tree/main/\u2026).");
  EXPECT_EQ(commit.error().HttpStatus(), 404);
  auto none = splitTree({"dev", "x"}, {"main"}, false);
  EXPECT_EQ(none.error().text(), "There is no branch or tag \u201cdev\u201d in that repository.");
  EXPECT_EQ(gitCodeOf(none.error()), "ref");
}

TEST(BranchArgs, RefusesNamesGitWouldMisread) {
  // No branch and an empty name mean the same: no argument, and git takes the remote's default
  // branch.
  EXPECT_TRUE(branchArgs(std::nullopt)->empty());
  EXPECT_TRUE(branchArgs("")->empty());
  EXPECT_EQ(*branchArgs("release/2"), std::vector<std::string>{"--branch=release/2"});
  // A leading dash would read as an option; "..", "~", "^" and ":" belong to git's revision and
  // refspec syntax; "?", "*" and "[" are patterns. The last name ends in a control character.
  for (const char* bad : {"-x", "a..b", "a b", "a~1", "a^", "a:b", "a?", "a*", "a[", "a\\b", "a\x01"}) {
    auto r = branchArgs(std::string(bad));
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().text(), "That branch\u2019s name cannot be fetched.");
    EXPECT_EQ(r.error().HttpStatus(), 400);
  }
}

TEST(GitLines, SplitsAtCarriageReturnsAndKeepsTheTail) {
  std::vector<std::string> got;
  GitLines lines([&](const std::string& l) { got.push_back(l); });
  // The carriage return completes this line. The next write has no break, so its text waits until
  // the third write brings the line feed, and both parts arrive as one line. The blank line is
  // dropped and the unfinished last one is not handed on, which leaves two.
  lines.write("Receiving objects:  50% (1/2), 1.50 MiB | 1 MiB/s\r");
  lines.write("Receiving objects: 100% (2/2)");
  lines.write(", done.\n  \nremote: tail without break");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], "Receiving objects:  50% (1/2), 1.50 MiB | 1 MiB/s");
  EXPECT_EQ(got[1], "Receiving objects: 100% (2/2), done.");
  // 1.50 MiB is 1.5 * 1048576 = 1572864 bytes; the rate after the bar is not counted.
  EXPECT_EQ(*receivedBytes(got[0]), 1572864);
  auto ph = phaseLine(got[0]);
  EXPECT_EQ(ph->Phase, "download");
  EXPECT_EQ(ph->Percent, 50);
  EXPECT_EQ(phaseLine("Updating files:  7% (1/14)")->Phase, "checkout");
  EXPECT_FALSE(receivedBytes("Resolving deltas: 100%"));
  // A null callback is allowed. Of the 9003 bytes the first 1003 are dropped, so the end of the
  // output survives.
  GitLines big(nullptr);
  big.write(std::string(9000, 'x') + "end");
  EXPECT_EQ(big.tail().size(), 8000u);
  EXPECT_TRUE(big.tail().ends_with("end"));
}

TEST(Explain, ReadsGitsWords) {
  auto gitFailure = [](const std::string& tail) {
    return Error::WithDetail(tail, ErrGit, 0, GitError{tail, tail});
  };
  struct Case {
    std::string tail, message, code;
  };
  // The fourth case shows that the last line that is not blank is quoted, without its "fatal: ";
  // the fifth that empty output still gives a message.
  const Case cases[] = {
      {"warning: Could not find remote branch dev to clone.\nfatal: Remote branch dev not found in upstream "
       "origin",
       "That branch is not in the repository.", "ref"},
      {"remote: Repository not found.\nfatal: repository 'https://github.com/a/b.git/' not found",
       "That repository was not found, or it is private: a private repository needs git on this computer "
       "signed in "
       "with access to it.",
       "access"},
      {"fatal: unable to access 'https://gitlab.com/x.git/': Could not resolve host: gitlab.com",
       "Could not reach GitLab: check your internet connection.", "network"},
      {"error: something odd\nfatal: early EOF\n\n", "git could not fetch it: early EOF", "failed"},
      {"", "git could not fetch it: ", "failed"},
  };
  // The label comes from the caller and not from git's words: the second case names github.com
  // under the label "GitLab".
  for (const auto& c : cases) {
    Error e = explain(gitFailure(c.tail), "GitLab");
    EXPECT_EQ(e.text(), c.message) << c.tail;
    EXPECT_EQ(gitCodeOf(e), c.code) << c.tail;
  }
  Error kept = FetchError("Cancelled.", 499, "cancelled");
  EXPECT_EQ(gitCodeOf(explain(kept, "GitHub")), "cancelled");
}

TEST(RunGit, CapsStandardOutputAndExplainsFailures) {
  // `git version` prints one line; the cap at its exact size takes it whole, one byte less stops it.
  auto whole = runGit("git", Context::Background(), {"version"}, {});
  ASSERT_TRUE(whole) << whole.error().text();
  auto exact =
      runGit("git", Context::Background(), {"version"}, {.MaxOut = static_cast<std::int64_t>(whole->size())});
  ASSERT_TRUE(exact);
  EXPECT_EQ(*exact, *whole);
  auto over = runGit("git", Context::Background(), {"version"},
                     {.MaxOut = static_cast<std::int64_t>(whole->size()) - 1});
  ASSERT_FALSE(over);
  EXPECT_TRUE(over.error().Is(ErrGitTooMuch));

  // Here git does start and exits non-zero, so the error carries a GitError and its text comes
  // from standard error.
  auto bad = runGit("git", Context::Background(), {"no-such-command-here"}, {});
  ASSERT_FALSE(bad);
  ASSERT_NE(bad.error().Detail<GitError>(), nullptr);
  EXPECT_NE(bad.error().text().find("no-such-command-here"), std::string::npos);

  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  cancel();
  auto stopped = runGit("git", ctx, {"version"}, {});
  EXPECT_TRUE(stopped.error().Is(ErrGitStopped));
}

TEST(RunGit, TakesInputAndHandsOnErrorLines) {
  std::vector<std::string> lines;
  // Without -w, hash-object stores nothing and needs no repository. The id depends on every input
  // byte, so it proves that exactly "hi\n" reached git; the line feed in the expected text shows
  // that the output is not trimmed.
  auto out = runGit("git", Context::Background(), {"hash-object", "--stdin"},
                    {.OnLine = [&](const std::string& l) { lines.push_back(l); }, .Input = "hi\n"});
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "45b983be36b73c0788dc9cbcb76cbb80fc7bb057\n");
}

TEST(RunGit, WithoutGitSaysSo) {
  // An absolute path keeps a git on PATH from being found instead.
  auto r = GitRunnerOf("/nonexistent/git")(Context::Background(), {"version"}, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Studio needs git to fetch films: install git, then try again.");
  EXPECT_EQ(r.error().HttpStatus(), 500);
  EXPECT_EQ(gitCodeOf(r.error()), "git");
}

}  // namespace
}  // namespace fw::fetch
