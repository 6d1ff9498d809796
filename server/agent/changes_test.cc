/*
 * Runs the diff, the snapshots and the turn records on real files in a temporary folder. Hunks are
 * compared with the output of the system's diff program, turned into the same text form. The
 * snapshot tests follow one order: write files, take a snapshot, alter the folder, then compare
 * the two. The last tests go through the store, where records and kept films land under the
 * project's hidden folder.
 */
#include "agent/changes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "agent/internal.h"
#include "agent/store.h"
#include "base/files.h"
#include "base/format.h"
#include "base/process.h"

namespace fw::agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Both ends are included and every line ends in a line feed; `from` above `to` gives an empty
// text.
std::string numbered(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += "line " + std::to_string(i) + "\n";
  return s;
}
std::string replaced(std::string text, const std::string& line, const std::string& with) {
  auto at = text.find(line);
  return text.replace(at, line.size(), with);
}

// The hunks as unified-diff text, with every range's count written out.
std::string unified(const std::vector<Hunk>& hunks) {
  std::string out;
  for (const Hunk& h : hunks) {
    out += Sprintf("@@ -%d,%d +%d,%d @@\n", h.OldStart, h.OldLines, h.NewStart, h.NewLines);
    for (const std::string& l : h.Lines) out += l + "\n";
  }
  return out;
}

// What the real diff -U3 says, in the same form: counts written out, no file header, no "\ No
// newline" notes.
std::string realDiff(const fs::path& dir, const std::string& a, const std::string& b) {
  EXPECT_TRUE(WriteFileAtomic(dir / "a", a));
  EXPECT_TRUE(WriteFileAtomic(dir / "b", b));
  // diff exits with 1 when the files differ, as they do in each case here, so the exit status is
  // not checked.
  auto r = Run({.argv = {"diff", "-U3", (dir / "a").string(), (dir / "b").string()}});
  EXPECT_TRUE(r);
  std::string out;
  std::size_t at = 0;
  const std::string& text = r->out;
  while (at < text.size()) {
    std::size_t nl = text.find('\n', at);
    std::string line = text.substr(at, nl - at);
    // Relies on diff ending each output line with a line feed: without one, npos + 1 would wrap to
    // 0 and start over.
    at = nl + 1;
    // A removed line that itself begins with "--" would look like a file header and be dropped, so
    // the compared texts must have no such lines, nor added ones beginning with "++".
    if (line.starts_with("---") || line.starts_with("+++") || line.starts_with("\\")) continue;
    if (line.starts_with("@@")) {
      // diff leaves out a count of 1, so the shorter forms are tried in turn: "@@ -1,2 +1 @@"
      // fails the first scan, matches the second and comes out as "@@ -1,2 +1,1 @@".
      int os = 0, ol = 1, ns = 0, nlines = 1;
      if (std::sscanf(line.c_str(), "@@ -%d,%d +%d,%d @@", &os, &ol, &ns, &nlines) != 4) {
        ol = 1, nlines = 1;
        if (std::sscanf(line.c_str(), "@@ -%d,%d +%d @@", &os, &ol, &ns) != 3 &&
            std::sscanf(line.c_str(), "@@ -%d +%d,%d @@", &os, &ns, &nlines) != 3)
          std::sscanf(line.c_str(), "@@ -%d +%d @@", &os, &ns);
      }
      line = Sprintf("@@ -%d,%d +%d,%d @@", os, ol, ns, nlines);
    }
    out += line + "\n";
  }
  return out;
}

// Gives each test its own folder and a store on the project inside it. Files put in `dir_` itself,
// such as the two that realDiff writes, stay out of the project's snapshots.
class ChangesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() / ("fw-changes-" + std::to_string(::getpid()) + "-" + std::to_string(n_++));
    // A folder left by an earlier process with the same id would otherwise bring its files into
    // the test.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "project");
    store_.emplace(dir_ / "project");
  }
  void TearDown() override { fs::remove_all(dir_); }
  void write(const std::string& rel, const std::string& text) {
    fs::create_directories((root() / rel).parent_path());
    // A failed assertion here only leaves this helper; the calling test records the failure and
    // runs on.
    ASSERT_TRUE(WriteFileAtomic(root() / rel, text));
  }
  fs::path root() { return dir_ / "project"; }

  // Shared by all tests of the process, so that each one gets a new folder name.
  static inline int n_ = 0;
  fs::path dir_;
  std::optional<Store> store_;
};

TEST_F(ChangesTest, HunksAreThoseOfTheRealDiff) {
  const std::string long20 = numbered(1, 20);
  struct Case {
    std::string name, a, b;
    int hunks;
  } cases[] = {
      {"one line in the middle", long20, replaced(long20, "line 10\n", "LINE ten\n"), 1},
      {"six apart share a hunk", long20,
       replaced(replaced(long20, "line 5\n", "five\n"), "line 12\n", "twelve\n"), 1},
      {"seven apart make two", long20, replaced(replaced(long20, "line 5\n", "five\n"), "line 13\n", "13\n"),
       2},
      {"first line", long20, replaced(long20, "line 1\n", "one\n"), 1},
      {"last line", long20, replaced(long20, "line 20\n", "twenty\n"), 1},
      {"inserted at the top", long20, "new\n" + long20, 1},
      {"appended", long20, long20 + "more\nand more\n", 1},
      {"removed block", long20, numbered(1, 8) + numbered(15, 20), 1},
      {"from nothing", "", "a\nb\n", 1},
      {"to nothing", "a\nb\n", "", 1},
      {"last line gains its line feed", "a\nb\nc", "a\nb\nc\n", 1},
      {"carriage returns stay", "a\r\nb\r\nc\r\n", "a\r\nB\r\nc\r\n", 1},
      {"two replaced by three", long20, replaced(long20, "line 9\nline 10\n", "nine\nten\nten and a half\n"),
       1},
  };
  for (const Case& c : cases) {
    // A deadline that cannot pass keeps a slow machine from failing the case.
    auto script = editScript(splitLines(c.a), splitLines(c.b), Clock::time_point::max());
    ASSERT_TRUE(script) << c.name;
    auto hunks = hunksOf(*script, 3);
    EXPECT_EQ(std::ssize(hunks), c.hunks) << c.name;
    EXPECT_EQ(unified(hunks), realDiff(dir_, c.a, c.b)) << c.name;
  }
}

TEST_F(ChangesTest, CountsWithoutADiffAndLimits) {
  EXPECT_EQ(countsByText("a\nb\nc\n", "a\nX\nc\n"), std::make_pair(1, 1));
  // The line feed is part of the line, so "b" and "b\n" count as one line gone and one new.
  EXPECT_EQ(countsByText("a\nb", "a\nb\n"), std::make_pair(1, 1));
  EXPECT_EQ(countsByText("same\n", "same\n"), std::make_pair(0, 0));
  EXPECT_EQ(countsByText("", "x\ny\n"), std::make_pair(0, 2));
  EXPECT_EQ(lineCount(""), 0);
  EXPECT_EQ(lineCount("a\nb"), 2);
  EXPECT_EQ(splitLines("a\nb"), (std::vector<std::string>{"a\n", "b"}));

  // 150,000 lines against 60,000: no diff, counts from the texts, the file cut.
  write("film.html", numbered(1, 150000));
  // The 150,000 lines take about 1.7 million bytes, more than kTextMax. The test uses film.html
  // because that file has the larger kFilmTextMax.
  auto before = TakeSnapshot(root());
  std::string other;
  for (int i = 1; i <= 30000; ++i) other += "other " + std::to_string(i) + "\n";
  // The first 30,000 lines stay, so 120,000 are removed and 30,000 added. Both sides together have
  // 210,000 lines, above kDiffLines.
  write("film.html", numbered(1, 30000) + other);
  Changes c = Diff(*before, root());
  ASSERT_EQ(c.Files.size(), 1u);
  EXPECT_TRUE(c.Files[0].Cut);
  EXPECT_TRUE(c.Files[0].Hunks.empty());
  EXPECT_EQ(*c.Files[0].Removed, 120000);
  EXPECT_EQ(*c.Files[0].Added, 30000);
  // A middle too wide for the table fails; a passed deadline fails.
  EXPECT_FALSE(
      editScript(splitLines(numbered(1, 5000)), splitLines(numbered(5001, 9000)), Clock::time_point::max()));
  // The pair above needs 5,000 x 4,000 = 20 million cells, beyond kDiffCells. This one needs only
  // 40,000, so the deadline is what makes it fail.
  EXPECT_FALSE(editScript(splitLines(numbered(1, 200)), splitLines(numbered(201, 400)), Clock::now() - 1s));
}

TEST_F(ChangesTest, ASnapshotDiffListsWhatTheTurnDid) {
  write("film.html", "<html>\n<body>\n</body>\n</html>\n");
  write("notes.md", "one\ntwo\n");
  write("touched.txt", "same\n");
  write("gone.txt", "a\nb\n");
  write(".film/hidden.txt", "x\n");
  write("node_modules/x.js", "x\n");
  auto before = TakeSnapshot(root());
  ASSERT_TRUE(before);
  EXPECT_FALSE(before->Files.contains(".film/hidden.txt"));
  EXPECT_FALSE(before->Files.contains("node_modules/x.js"));
  EXPECT_TRUE(Diff(*before, root()).Files.empty());

  std::this_thread::sleep_for(5ms);  // a new modification time for the rewritten files
  // Gets a new modification time but the same text, and must not appear in the record.
  write("touched.txt", "same\n");
  write("notes.md", "one\n2\n");
  // Not a text file, so its entry below has neither counts nor hunks.
  write("pic.png", std::string("\x89PNG\r\n", 6));
  write("scenes/new.html", "<p>\n");
  fs::remove(root() / "gone.txt");
  write(".film/hidden.txt", "y\n");
  Changes c = Diff(*before, root());
  // Files come in path order. The record's own "cut" is written even when false, while a file's
  // "cut" and "filmLost" are left out.
  EXPECT_EQ(
      jsval::Stringify(ChangesValue(c)),
      R"({"files":[{"path":"gone.txt","change":"removed","added":0,"removed":2,)"
      R"("hunks":[{"oldStart":1,"oldLines":2,"newStart":0,"newLines":0,"lines":["-a","-b"]}]},)"
      R"({"path":"notes.md","change":"changed","added":1,"removed":1,)"
      R"("hunks":[{"oldStart":1,"oldLines":2,"newStart":1,"newLines":2,"lines":[" one","-two","+2"]}]},)"
      R"({"path":"pic.png","change":"added"},)"
      R"({"path":"scenes/new.html","change":"added","added":1,"removed":0,)"
      R"("hunks":[{"oldStart":0,"oldLines":0,"newStart":1,"newLines":1,"lines":["+<p>"]}]}],"cut":false})");
}

TEST_F(ChangesTest, TheTurnBudgetAndLongLinesAreCut) {
  // The files exist empty beforehand, so each later shows 300 added lines, below the 400 that one
  // file may keep.
  for (int i = 0; i < 8; ++i) write(Sprintf("f%d.txt", i), "");
  write("long.txt", "x\n");
  auto before = TakeSnapshot(root());
  std::this_thread::sleep_for(5ms);
  for (int i = 0; i < 8; ++i) write(Sprintf("f%d.txt", i), numbered(1, 300));
  write("long.txt", std::string(3000, 'y') + "\n");
  Changes c = Diff(*before, root());
  ASSERT_EQ(c.Files.size(), 9u);
  int kept = 0;
  for (const FileChange& f : c.Files) {
    // The counts stay whole even where the hunks are cut.
    EXPECT_EQ(*f.Added, f.Path == "long.txt" ? 1 : 300) << f.Path;
    for (const Hunk& h : f.Hunks) kept += std::ssize(h.Lines);
  }
  EXPECT_EQ(kept, 2000);
  // f0..f5 take 300 each (1,800), f6 the remaining 200 and is cut, f7 gets none, long.txt none.
  EXPECT_FALSE(c.Files[5].Cut);
  EXPECT_TRUE(c.Files[6].Cut);
  EXPECT_EQ(c.Files[6].Hunks[0].Lines.size(), 200u);
  // The hunk's range still tells the full 300 lines although only 200 of them are kept.
  EXPECT_EQ(c.Files[6].Hunks[0].NewLines, 300);
  EXPECT_TRUE(c.Files[7].Cut && c.Files[7].Hunks.empty());
  EXPECT_TRUE(c.Files[8].Cut && c.Files[8].Hunks.empty());

  // One long line alone keeps 1,001 characters.
  auto again = TakeSnapshot(root());
  std::this_thread::sleep_for(5ms);
  write("long.txt", std::string(3000, 'z') + "\n");
  Changes one = Diff(*again, root());
  ASSERT_EQ(one.Files.size(), 1u);
  EXPECT_TRUE(one.Files[0].Cut);
  // The first line is the removed one, the second the added one. Its 1,001 characters are the mark
  // and 1,000 of the text.
  EXPECT_EQ(one.Files[0].Hunks[0].Lines[1].size(), 1001u);
}

TEST_F(ChangesTest, DeepOrCrowdedFoldersCutTheSnapshot) {
  // x.txt lies nine folders down, one more than kSnapshotDepth allows; ok.txt lies eight down and
  // is still listed.
  std::string deep = "d0/d1/d2/d3/d4/d5/d6/d7/d8";
  write(deep + "/x.txt", "x\n");
  write("d0/d1/d2/d3/d4/d5/d6/d7/ok.txt", "x\n");
  auto s = TakeSnapshot(root());
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->Cut);
  EXPECT_TRUE(s->Files.contains("d0/d1/d2/d3/d4/d5/d6/d7/ok.txt"));
  EXPECT_FALSE(s->Files.contains(deep + "/x.txt"));
  fs::remove_all(root() / "d0");
  // One file more than kSnapshotFiles. The deep folders are removed first, so that the count alone
  // cuts this snapshot.
  for (int i = 0; i < 5001; ++i) std::ofstream(root() / Sprintf("f%d", i)).put('x');
  auto crowded = TakeSnapshot(root());
  EXPECT_TRUE(crowded->Cut);
  EXPECT_EQ(crowded->Files.size(), 5000u);
  fs::create_symlink("/etc/passwd", root() / "link.txt");
  EXPECT_FALSE(TakeSnapshot(root())->Files.contains("link.txt"));
  EXPECT_FALSE(TakeSnapshot(dir_ / "nowhere"));
}

TEST_F(ChangesTest, ALostFilmIsKeptAndRestoredOnce) {
  write("film.html", "<html>old</html>\n");
  auto before = TakeSnapshot(root());
  fs::remove(root() / "film.html");
  RecordTurnChanges(*store_, "local:t1", before);
  auto rec = store_->LoadChanges("local:t1");
  // Two levels: the outer result tells whether loading worked, the inner one whether the turn has
  // a record. A turn without one is no failure, as "local:none" shows below.
  ASSERT_TRUE(rec && *rec);
  EXPECT_TRUE((*rec)->FilmLost);
  ASSERT_EQ((*rec)->Files.size(), 1u);
  EXPECT_EQ((*rec)->Files[0].Change, "removed");

  EXPECT_EQ(*store_->RestoreFilm("local:none"), "gone");
  // The order matters: the first restore puts film.html back, and because of that the second
  // answers "exists". An id such as "../x" is an error rather than an answer.
  EXPECT_EQ(*store_->RestoreFilm("local:t1"), "");
  EXPECT_EQ(*ReadFile(root() / "film.html"), "<html>old</html>\n");
  EXPECT_EQ(*store_->RestoreFilm("local:t1"), "exists");
  EXPECT_FALSE(store_->RestoreFilm("../x"));
  auto none = store_->LoadChanges("local:none");
  EXPECT_TRUE(none && !*none);

  // Without a snapshot there is nothing to compare, so the record is empty and marked cut.
  RecordTurnChanges(*store_, "local:t2", std::nullopt);
  auto cut = store_->LoadChanges("local:t2");
  EXPECT_EQ(jsval::Stringify(ChangesValue(**cut)), R"({"files":[],"cut":true})");
}

TEST_F(ChangesTest, ANinthKeptFilmRemovesTheOldest) {
  for (int i = 1; i <= 9; ++i) {
    ASSERT_TRUE(store_->SaveFilmBefore(Sprintf("local:t%d", i), "film"));
    // The pause sets the films apart in age, so that it is clear which one is the oldest.
    std::this_thread::sleep_for(2ms);
  }
  std::vector<std::string> kept;
  for (const auto& e : fs::directory_iterator(root() / ".film/chat/changes"))
    kept.push_back(e.path().filename());
  // Directory order is unspecified. The single-digit names sort in the order the films were saved,
  // so t2 in front means that t1 went.
  std::sort(kept.begin(), kept.end());
  ASSERT_EQ(kept.size(), 8u);
  // The colon of the turn's id becomes a dash in the file name.
  EXPECT_EQ(kept.front(), "local-t2.film.html");
  EXPECT_EQ(kept.back(), "local-t9.film.html");
}

}  // namespace
}  // namespace fw::agent
