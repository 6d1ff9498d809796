/*
 * Tests the line merge and the line distances in three ways: a table of small merges with known
 * results, texts just past and just at the edit limit, and random edits compared with what git
 * merge-file prints. The last needs a git program that can be run and a writable temporary folder.
 * MergeLines is called with "ours" as the preferred side throughout.
 */
#include "filmmerge/lines.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "base/process.h"

namespace fw::filmmerge {
namespace {

// Ends every line with a line feed, the last one too, so that appending "o\n" to such a text adds
// a whole line.
std::string text(std::initializer_list<const char*> lines) {
  std::string out;
  for (const char* l : lines) out += std::string(l) + "\n";
  return out;
}

TEST(MergeLines, Cases) {
  struct Case {
    const char* what;
    std::string base, ours, theirs, merged;
  };
  const std::string b = text({"1", "2", "3", "4", "5"});
  const Case cases[] = {
      {"theirs as the base: ours", b, text({"x"}), b, text({"x"})},
      {"ours as the base: theirs", b, b, text({"y"}), text({"y"})},
      {"both append: ours, then theirs", b, b + "o\n", b + "t\n", b + "o\nt\n"},
      {"both insert the same line: once", b, text({"1", "n", "2", "3", "4", "5"}),
       text({"1", "n", "2", "3", "4", "5"}), text({"1", "n", "2", "3", "4", "5"})},
      {"both change one line: ours", b, text({"1", "2", "o", "4", "5"}), text({"1", "2", "t", "4", "5"}),
       text({"1", "2", "o", "4", "5"})},
      {"ours deletes 3, theirs changes 4", b, text({"1", "2", "4", "5"}), text({"1", "2", "3", "x", "5"}),
       text({"1", "2", "x", "5"})},
      {"ours inserts before 3, theirs replaces 3", b, text({"1", "2", "n", "3", "4", "5"}),
       text({"1", "2", "r", "4", "5"}), text({"1", "2", "n", "r", "4", "5"})},
      {"theirs wraps a stretch, ours changes inside it", b, text({"1", "2", "o", "4", "5"}),
       text({"1", "<", "2", "3", "4", ">", "5"}), text({"1", "<", "2", "o", "4", ">", "5"})},
      {"an empty base: both lines, ours first", "", "a\n", "b\n", "a\nb\n"},
      {"CR LF to LF changes every line, apart from an addition after them", "a\r\nb\r\n", "a\nb\n",
       "a\r\nb\r\nc\r\n", "a\nb\nc\r\n"},
  };
  for (const Case& c : cases) {
    LineMerge r = MergeLines(c.base, c.ours, c.theirs, "ours");
    EXPECT_TRUE(r.ok) << c.what;
    EXPECT_EQ(r.merged, c.merged) << c.what;
  }
  // The CR belongs to its line, so neither line matches: two deletions and two insertions.
  EXPECT_EQ(LineDistance("a\r\nb\r\n", "a\nb\n"), 4);
}

TEST(MergeLines, GivesUpPastTheEditLimit) {
  std::string base, ours;
  // The letters b and o keep the two texts from sharing any line, so the number of edits is simply
  // the sum of the line counts.
  for (int i = 0; i < 2001; i++) base += "b" + std::to_string(i) + "\n";
  for (int i = 0; i < 2000; i++) ours += "o" + std::to_string(i) + "\n";
  // 2001 deletions and 2000 insertions: 4001 edits.
  LineMerge r = MergeLines(base, ours, base + "t\n", "ours");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.merged, "");
  EXPECT_EQ(LinesNew(base, ours), kTooFar);
  // The arguments are swapped here, as giving up must not depend on the direction.
  EXPECT_EQ(LineDistance(ours, base), kTooFar);
  // 4000 edits still match.
  EXPECT_EQ(LineDistance(base.substr(0, base.size() - std::string("b2000\n").size()), ours), 4000);
  EXPECT_EQ(LinesNew(base, base), 0);
  EXPECT_EQ(LineDistance(base, base), 0);
  EXPECT_EQ(LineDistance("a\nb\nc\n", "a\nx\nc\nd\n"), LineDistance("a\nx\nc\nd\n", "a\nb\nc\n"));
  // Only x and d are new; the deleted b does not count, unlike in LineDistance.
  EXPECT_EQ(LinesNew("a\nb\nc\n", "a\nx\nc\nd\n"), 2);
}

// git merge-file on three files in a fresh folder; -p prints the result.
std::string gitMerge(const std::string& base, const std::string& ours, const std::string& theirs,
                     bool oursFlag) {
  // The process id and this counter together keep the folder names apart, between test runs side
  // by side and between calls.
  static int n = 0;
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("filmmerge-lines-" + std::to_string(getpid()) + "-" + std::to_string(n++));
  std::filesystem::create_directories(dir);
  auto put = [&](const char* name, const std::string& s) {
    // Binary mode leaves the line ends alone, and the temporary stream closes at the end of the
    // statement, so the file is complete before git reads it.
    std::ofstream(dir / name, std::ios::binary) << s;
  };
  put("base", base);
  put("ours", ours);
  put("theirs", theirs);
  ProcessOptions o;
  o.argv = {"git", "merge-file", "-p"};
  // Without this flag git prints conflict markers where the sides clash, which would show up as a
  // difference from our merge.
  if (oursFlag) o.argv.push_back("--ours");
  // The order is fixed by git merge-file: the current file, the base, then the other file.
  for (const char* f : {"ours", "base", "theirs"}) o.argv.push_back((dir / f).string());
  Result<RunResult> r = fw::Run(o, {}, std::chrono::seconds(60));
  std::filesystem::remove_all(dir);
  // A failed run becomes part of the compared text, so the test fails and shows the reason.
  return r ? r->out : "git failed: " + r.error().text();
}

TEST(MergeLines, AgreesWithGitMergeFile) {
  // A fixed seed makes every run use the same edits, so a failing round can be repeated by its
  // number.
  std::mt19937 rng(1215);
  for (int round = 0; round < 40; round++) {
    std::vector<std::string> lines;
    for (int i = 0; i < 60; i++) lines.push_back("line " + std::to_string(i) + "\n");
    std::string base;
    for (const auto& l : lines) base += l;
    // Edits at places at least three lines apart, each given to one side: change, delete or insert.
    std::vector<std::string> o = lines, t = lines;
    std::vector<int> kind(lines.size(), 0);
    for (int at = 4 + static_cast<int>(rng() % 3); at < 58; at += 4 + static_cast<int>(rng() % 4)) {
      std::vector<std::string>& side = rng() % 2 ? o : t;
      switch (rng() % 3) {
        case 0:
          side[at] = "changed " + std::to_string(at) + "\n";
          break;
        case 1:
          // An empty string removes the line from the joined text while the later indexes stay
          // valid; the insertion below shares one element for the same reason.
          side[at] = "";
          break;
        default:
          side[at] = "new " + std::to_string(at) + "\n" + side[at];
      }
    }
    std::string ours, theirs;
    for (const auto& l : o) ours += l;
    for (const auto& l : t) theirs += l;
    LineMerge r = MergeLines(base, ours, theirs, "ours");
    ASSERT_TRUE(r.ok);
    // The two sides never edit the same place here, so git is run without a preference and has to
    // merge without conflict.
    EXPECT_EQ(r.merged, gitMerge(base, ours, theirs, false)) << "round " << round;
    // Both sides change the same line, apart from the other edits: git's --ours.
    std::vector<std::string> o2 = o, t2 = t;
    o2[1] = "ours one\n";
    t2[1] = "theirs one\n";
    std::string ours2, theirs2;
    for (const auto& l : o2) ours2 += l;
    for (const auto& l : t2) theirs2 += l;
    LineMerge r2 = MergeLines(base, ours2, theirs2, "ours");
    EXPECT_EQ(r2.merged, gitMerge(base, ours2, theirs2, true)) << "round " << round;
  }
}

}  // namespace
}  // namespace fw::filmmerge
