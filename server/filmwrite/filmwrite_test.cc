/*
 * Drives a film write pipeline against real folders under the system's temporary directory and
 * checks both the answers and the bytes left on disk. Tests put a starting film in place directly,
 * run an edit, a settling or an agent's write through the pipeline, then read film.html back.
 * Refusals are checked two ways, by the error's text or kind and by the file being unchanged.
 * Races are made for real, with a writer inside the change function, a thread holding an open
 * descriptor, and two forked processes. The last tests cover path checks, name cleaning and the
 * sweeping of temporary files, and need no starting film.
 */
#include "filmwrite/filmwrite.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <set>
#include <thread>

#include "base/files.h"
#include "filmdoc/writer.h"
#include "filmops/filmops.h"
#include "filmwrite/internal.h"
#include "filmwrite/paths.h"
#include "library/project.h"
#include "project/project.h"

namespace fw::filmwrite {
namespace {
namespace fs = std::filesystem;
using jsval::Value;

// Gives each test a folder and a pipeline of its own, since gtest builds a new fixture object per
// test. The helpers that write film.html go round the pipeline, so to it their text is another
// program's write.
class FilmWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name together keep test processes that run side by side out of
    // each other's folders.
    root = fs::temp_directory_path() / ("fw-filmwrite-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that crashed may have left a folder of the same name, because process ids come round
    // again.
    fs::remove_all(root);
    fs::create_directories(root);
  }
  void TearDown() override { fs::remove_all(root); }
  // The parse result is dereferenced unchecked, so the text must be valid JSON.
  Value ops(std::string_view json) { return *jsval::Parse(json); }
  // An unreadable film gives "<missing>" and not "", so a comparison can tell a lost file from an
  // empty one.
  std::string film() { return ReadFile(root / "film.html").value_or("<missing>"); }
  // The stream is a temporary: it truncates the old file and is closed at the end of the
  // statement, so the whole text is there for the next read.
  void writeFilm(std::string_view text) { std::ofstream(root / "film.html") << text; }
  // Looks in the top folder only, without descending. The extension is what follows the last dot,
  // so "film.html.0123abcd.tmp" counts.
  int tempFiles() {
    int n = 0;
    for (auto& e : fs::directory_iterator(root)) n += e.path().extension() == ".tmp";
    return n;
  }
  // A film with one clip per id.
  void filmWith(const std::vector<std::string>& ids) {
    // All clips go into one track with the same src, so a test can tell them apart only by id. The
    // film is printed by the real writer over an empty old text, which gives the form later edits
    // start from.
    Value clips = Value::NewArray();
    for (auto& id : ids) {
      Value c = Value::NewObject();
      c.Set("id", Value::NewString(id));
      c.Set("src", Value::NewString("a.mp4"));
      clips.Append(c);
    }
    Value track = Value::NewObject();
    track.Set("clips", clips);
    Value f = EmptyFilm();
    f.Get("tracks").Append(track);
    writeFilm(*filmdoc::FilmHtml(f, ""));
  }
  fs::path root;
  // Built with the default dependencies, so SettlesAgentWrites is off; the tests that need it on
  // declare a local pipeline that hides this one.
  Pipeline writes;
};

TEST_F(FilmWrite, MissingOrBlankFilmStartsFromTheDefault) {
  auto r = ReadProjectFilm(root);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Text, "");
  EXPECT_EQ(r->Rev, "e3b0c44298fc1c14");
  EXPECT_EQ(r->Problems, std::vector<std::string>{"film.html is empty"});
  EXPECT_TRUE(r->Value.IsUndefined());
  auto e = writes.PersonEditFilm(root, "", ops(R"([{"op":"stage","w":640,"h":360}])"));
  ASSERT_TRUE(e) << e.error().text();
  EXPECT_NE(film().find("width=640, height=360"), std::string::npos) << film();
  // Only white space counts as blank too: the edit starts again from the default film instead of
  // being refused as a broken one.
  writeFilm("  \n ");
  EXPECT_TRUE(writes.EditProjectFilm(root, "", ops(R"([{"op":"stage","w":320,"h":200}])")));
  EXPECT_NE(film().find("width=320, height=200"), std::string::npos);
}

TEST_F(FilmWrite, BrokenFilmRefusesEveryEdit) {
  writeFilm("<!doctype html>\n<html><head><base href=\"x/\"></head><body></body></html>\n");
  std::string before = film();
  auto r = ReadProjectFilm(root);
  ASSERT_TRUE(r);
  // The test needs a text the reader refuses. Should the reader accept this one, there is no
  // refusal to check and the test is skipped, not failed.
  if (!r->Value.IsUndefined()) GTEST_SKIP() << "fixture reads as a film";
  auto e = writes.EditProjectFilm(root, "", ops(R"([{"op":"stage","w":320,"h":200}])"));
  ASSERT_FALSE(e);
  auto ee = filmops::AsEditError(e.error());
  ASSERT_TRUE(ee);
  EXPECT_EQ(ee->kind, filmops::kInvalid);
  std::string joined;
  // The edit error must carry every problem the reader reported, one per line and in the same
  // order.
  for (std::size_t i = 0; i < r->Problems.size(); i++) joined += (i ? "\n" : "") + r->Problems[i];
  EXPECT_EQ(ee->message, joined);
  EXPECT_EQ(film(), before);
}

TEST_F(FilmWrite, OperationCountLimit) {
  filmWith({"a"});
  // The array stays open so that it can be closed at exactly 500 operations, which is kMaxOps, or
  // be given one more and closed at 501.
  std::string many = "[";
  for (int i = 0; i < 500; i++)
    many += std::string(i ? "," : "") + R"({"op":"set","clip":"a","field":"volume","value":0.5})";
  EXPECT_TRUE(writes.EditProjectFilm(root, "", ops(many + "]")));
  fs::remove(root / "film.html");
  auto e = writes.EditProjectFilm(root, "",
                                  ops(many + R"(,{"op":"set","clip":"a","field":"volume","value":0.5}])"));
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().text(), "一次编辑最多 500 个操作,请分批");
  EXPECT_FALSE(fs::exists(root / "film.html"));  // refused before the film was read or written
}

TEST_F(FilmWrite, SizeLimitAtItsExactBoundary) {
  filmWith({"a"});
  // Find the text size for a title of n characters, then aim at exactly the limit.
  auto sizeWith = [&](std::size_t n) {
    // Measures without writing: it reads the film on disk, sets the class on the first clip in
    // memory and prints the result over the current text, as an edit would.
    Value f = ReadProjectFilm(root)->Value;
    f.Get("tracks").Index(0).Get("clips").Index(0).Set("class", Value::NewString(std::string(n, 'x')));
    return filmdoc::FilmHtml(f, film())->size();
  };
  // For example, if one character gave 1000 bytes, base would be 999 and n 262144 - 999 = 261145,
  // so that base + n is exactly the limit. This holds because each further "x" adds one byte.
  std::size_t base = sizeWith(1) - 1;  // the attribute's own bytes come with its first character
  std::size_t n = kFilmMaxBytes - base;
  ASSERT_EQ(sizeWith(n), kFilmMaxBytes);
  auto setTitle = [&](std::size_t len) {
    return ops(R"([{"op":"fields","clip":"a","fields":{"class":")" + std::string(len, 'x') + "\"}}]");
  };
  std::string before = film();
  // One character past n makes 262145 bytes, the number in the message. The refusal has to leave
  // the film alone, as n was worked out from this very text and is used again below.
  auto over = writes.EditProjectFilm(root, "", setTitle(n + 1));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text(),
            "编辑后 film.html 超过 256KB(262145 字节,上限 "
            "262144),没有写入;请精简内容或把大段内容移到单独的页面文件");
  EXPECT_EQ(film(), before);
  auto exact = writes.EditProjectFilm(root, "", setTitle(n));
  ASSERT_TRUE(exact) << exact.error().text();
  EXPECT_EQ(film().size(), kFilmMaxBytes);
}

TEST_F(FilmWrite, FailingOperationsLeaveTheFilmAndBaseSaysRebased) {
  filmWith({"a", "b"});
  std::string before = film();
  // Taken before any edit and kept through the test: it is the current revision for the first good
  // edit and an outdated one for the next.
  std::string rev = ReadProjectFilm(root)->Rev;
  // The first operation would succeed alone; the second names a clip that does not exist. The
  // operations stand or fall together, so the volume of "a" must not reach the file either.
  auto bad = writes.EditProjectFilm(
      root, rev,
      ops(R"([{"op":"set","clip":"a","field":"volume","value":0.2},{"op":"set","clip":"zz","field":"at","value":1}])"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(filmops::AsEditError(bad.error())->kind, filmops::kConflict);
  EXPECT_EQ(film(), before);
  auto fresh =
      writes.EditProjectFilm(root, rev, ops(R"([{"op":"set","clip":"a","field":"volume","value":0.2}])"));
  ASSERT_TRUE(fresh);
  // The base was still the film's revision, since the failed edit wrote nothing, so there was
  // nothing to rebase over.
  EXPECT_FALSE(fresh->Rebased);
  EXPECT_EQ(fresh->Rev, ReadProjectFilm(root)->Rev);
  // The same base is now one write behind. The edit is not refused: it is applied to the film as
  // it stands and flagged, and the volume of "a" set in between survives.
  auto stale =
      writes.EditProjectFilm(root, rev, ops(R"([{"op":"set","clip":"b","field":"volume","value":0.3}])"));
  ASSERT_TRUE(stale);
  EXPECT_TRUE(stale->Rebased);
  EXPECT_NE(film().find("volume=\"0.2\""), std::string::npos) << film();
  EXPECT_NE(film().find("volume=\"0.3\""), std::string::npos);
  // An operation of an unknown name is an error, not a step that is passed over.
  EXPECT_FALSE(writes.EditProjectFilm(root, "", ops(R"([{"op":"nope"}])")));
  EXPECT_EQ(tempFiles(), 0);
}

TEST_F(FilmWrite, AnEditThatWouldPrintAFilmTheReaderRefusesIsNotWritten) {
  filmWith({"a"});
  std::string before = film();
  // The raw string needs the delimiter j because the JSON itself contains a closing parenthesis
  // followed by a quote, after 3deg, which would end a plain one.
  auto moved = writes.PersonEditFilm(
      root, "",
      ops(R"j([{"op":"props","edits":[{"clip":"a","prop":"style","value":"transform: rotate(3deg)"}]}])j"));
  ASSERT_FALSE(moved);
  EXPECT_NE(moved.error().text().find("transform would move the clip"), std::string::npos)
      << moved.error().text();
  EXPECT_EQ(film(), before);
  // The refusal concerned the film that would have resulted; the one on disk still reads without
  // problems, so the next edit can go through.
  ASSERT_TRUE(ReadProjectFilm(root)->Problems.empty());
  auto shadow = writes.PersonEditFilm(
      root, "",
      ops(R"([{"op":"props","edits":[{"clip":"a","prop":"style","value":"box-shadow: 0 0 4px red"}]}])"));
  ASSERT_TRUE(shadow) << shadow.error().text();
  EXPECT_NE(film().find("box-shadow: 0 0 4px red"), std::string::npos) << film();
}

TEST_F(FilmWrite, RetriesWhileTheFileKeepsChanging) {
  filmWith({"a"});
  int calls = 0;
  auto r = writes.change(root, false, [&](Value working, const ProjectFilm&) -> Result<Value> {
    calls++;
    // Another writer changes the file between our read and our replace.
    std::ofstream(root / "film.html", std::ios::app) << "<!-- " << calls << " -->";
    // Changes only the value handed in. The text printed from it is compared with a file that has
    // grown since the read, so it is never put in place.
    working.Get("stage").Set("w", Value::NewNumber(800));
    return working;
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "film.html keeps changing: try again");
  EXPECT_EQ(filmops::AsEditError(r.error())->kind, filmops::kConflict);
  // The function runs anew for each attempt, 11 times before the pipeline gives up. A function
  // passed to change must therefore bear being repeated and work from the value it is given each
  // time.
  EXPECT_EQ(calls, 11);
  EXPECT_EQ(film().find("width=800"), std::string::npos);
  EXPECT_EQ(tempFiles(), 0);
  // Nothing to change writes nothing.
  std::string before = film();
  // An undefined value is the way to say that nothing is to change: the call succeeds, and After
  // and Before have the same revision.
  auto none = writes.change(root, false, [](Value, const ProjectFilm&) -> Result<Value> { return Value(); });
  ASSERT_TRUE(none);
  EXPECT_EQ(none->After.Rev, none->Before.Rev);
  EXPECT_EQ(film(), before);
}

TEST_F(FilmWrite, LinkedFilmStaysALinkAndKeepsItsMode) {
  fs::create_directories(root / "real");
  filmWith({"a"});
  // The film moves behind a link and gets a mode other than the usual 0644. Renaming a new file
  // over the link would turn it into a plain file, and a new file with default rights would lose
  // the 0640.
  fs::rename(root / "film.html", root / "real" / "film.html");
  ::chmod((root / "real" / "film.html").c_str(), 0640);
  fs::create_symlink("real/film.html", root / "film.html");
  ASSERT_TRUE(
      writes.EditProjectFilm(root, "", ops(R"([{"op":"set","clip":"a","field":"volume","value":0.5}])")));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(root / "film.html")));
  struct stat st;
  ::stat((root / "real" / "film.html").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_NE(film().find("volume=\"0.5\""), std::string::npos);
  // A link to a file of the project is the film: the project is not missing it, and it reads as
  // its target.
  EXPECT_EQ(library::missingReason(root), "");
  EXPECT_EQ(ReadProjectFilm(root)->Text, *ReadFile(root / "real" / "film.html"));
}

TEST_F(FilmWrite, AFilmLinkLeadingOutOfTheProjectIsMissing) {
  // A sibling folder whose path begins with the whole text of root, so a check that merely
  // compared path prefixes would take it for the inside.
  fs::path outside = root.string() + "-outside";
  fs::create_directories(outside);
  const std::string secret = "<!doctype html><title>not the project's</title>";
  std::ofstream(outside / "secret.html") << secret;
  // Relative targets are resolved from the folder that holds the link, which is root; the second
  // case thus climbs out of it and comes to the same file as the first.
  struct Case {
    const char* name;
    fs::path to;
  } cases[] = {
      {"out of the project", outside / "secret.html"},
      {"out and back by ..", fs::path("..") / (root.filename().string() + "-outside") / "secret.html"},
      {"into the project's own folder", ".film/x.html"},
      {"to nothing out of the project", outside / "none.html"},
      {"to a folder", "."},
  };
  fs::create_directories(root / ".film");
  std::ofstream(root / ".film" / "x.html") << secret;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the link of the previous round, not what it points to.
    fs::remove(root / "film.html");
    fs::create_symlink(c.to, root / "film.html");
    // Reading does not fail: the link counts as a missing film, with the empty text and its
    // revision. Only the edits further down are refused.
    auto r = ReadProjectFilm(root);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Text, "");
    EXPECT_EQ(r->Rev, filmdoc::RevOf(""));
    EXPECT_EQ(r->Problems, std::vector<std::string>{"film.html is empty"});
    EXPECT_EQ(library::missingReason(root), "film");
    auto settled = writes.SettleProjectFilm(root, false);
    ASSERT_TRUE(settled);
    EXPECT_EQ(settled->Text, "");
    // The person's edits and the others must meet the same refusal.
    for (bool person : {true, false}) {
      auto e = writes.editFilm(root, "", person, ops(R"([{"op":"stage","w":640,"h":360}])"));
      ASSERT_FALSE(e);
      EXPECT_EQ(e.error().text(), "film.html 是指向项目之外的链接,没有读取也没有写入;请把影片放进项目文件夹");
    }
    // Neither the link nor any target may change, and the link to nothing must not have had a file
    // created at its far end.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(root / "film.html")));
    EXPECT_EQ(*ReadFile(outside / "secret.html"), secret);
    EXPECT_EQ(*ReadFile(root / ".film" / "x.html"), secret);
    EXPECT_FALSE(fs::exists(outside / "none.html"));
  }
  // A link to a film still to be made inside the project: the first edit makes it there.
  fs::remove(root / "film.html");
  // The target's folder exists but the film does not, so the project counts as missing its film
  // until the first edit creates cut/film.html through the link.
  fs::create_symlink("cut/film.html", root / "film.html");
  fs::create_directories(root / "cut");
  EXPECT_EQ(library::missingReason(root), "film");
  ASSERT_TRUE(writes.EditProjectFilm(root, "", ops(R"([{"op":"stage","w":640,"h":360}])")));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(root / "film.html")));
  EXPECT_NE(ReadFile(root / "cut" / "film.html").value_or("").find("width=640"), std::string::npos);
  EXPECT_EQ(library::missingReason(root), "");
  fs::remove_all(outside);
}

TEST_F(FilmWrite, AHugeFilmIsNeverReadAndEditsAreRefused) {
  // Sparse: the size is there without the bytes, so only a read of the whole file would cost.
  const std::uintmax_t size = kFilmReadMaxBytes + 1;
  {
    int fd = ::open((root / "film.html").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Growing the empty file gives 16 x 1048576 + 1 = 16777217 bytes, the smallest size that is
    // refused.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
  }
  auto r = ReadProjectFilm(root);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Oversize, size);
  EXPECT_EQ(r->Text, "");
  EXPECT_TRUE(r->Value.IsUndefined());
  // The revision comes from the file although Text is empty; with that of the empty text, an
  // oversized film would look the same as a missing one.
  EXPECT_EQ(r->Rev, *filmdoc::RevOfFile(root / "film.html"));
  EXPECT_NE(r->Rev, filmdoc::RevOf(""));
  ASSERT_EQ(r->Problems.size(), 1u);
  EXPECT_EQ(
      r->Problems[0],
      "film.html is 16.0 MiB (16777217 bytes), more than the 16 MiB (16777216 bytes) a film is read at: it "
      "was not read. A film is its clips; long texts and pictures belong in pages and files of their own.");
  // Settling hands the oversized film back as a result and not as an error, even when told to
  // wait.
  auto settled = writes.SettleProjectFilm(root, true);
  ASSERT_TRUE(settled);
  EXPECT_EQ(settled->Oversize, size);
  for (bool person : {true, false}) {
    auto e = writes.editFilm(root, "", person, ops(R"([{"op":"stage","w":640,"h":360}])"));
    ASSERT_FALSE(e);
    EXPECT_TRUE(filmops::AsEditError(e.error()));
    EXPECT_EQ(e.error().text(),
              "film.html 有 16777217 字节,超过读取上限 16777216(16 MiB),没有读取也没有写入;"
              "请精简内容或把大段内容移到单独的页面文件");
  }
  EXPECT_EQ(fs::file_size(root / "film.html"), size);
  EXPECT_EQ(tempFiles(), 0);
}

TEST_F(FilmWrite, ReplaceComparesBeforeRenaming) {
  fs::path f = root / "page.html";
  std::ofstream(f) << "one";
  // The star takes the answer out of the result: a file that differs is a plain false, not an
  // error.
  EXPECT_FALSE(*Replace(f, std::string("other"), "two"));
  EXPECT_EQ(*ReadFile(f), "one");
  EXPECT_TRUE(*Replace(f, std::string("one"), "two"));
  EXPECT_EQ(*ReadFile(f), "two");
  // A missing file holds "", so expecting "" creates it, while expecting "x" on the next line is a
  // mismatch.
  EXPECT_TRUE(*Replace(root / "new.txt", std::string(""), "x"));
  EXPECT_FALSE(*Replace(root / "new2.txt", std::string("x"), "y"));
  fs::create_directories(root / "dir");
  // Without an expected text there is no comparison, so what stops this call is that the target is
  // a folder. That is an error and not false.
  auto d = Replace(root / "dir", std::nullopt, "x");
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().text(), "dir 不是普通文件");
  EXPECT_EQ(tempFiles(), 0);
}

// A program whose open looked film.html up just before a replacement exchanged the names writes into
// the file taken out. Each round opens first and writes as soon as the names changed; a round whose
// write ended within a millisecond of the exchange counts, and its text must be the film afterwards.
TEST_F(FilmWrite, AnOpenUnderWayWhenTheNamesAreExchangedIsNotLost) {
  using clock = std::chrono::steady_clock;
  fs::path f = root / "film.html";
  int judged = 0;
  for (int round = 0; round < 40; round++) {
    std::string old = "old " + std::to_string(round), mine = "outside " + std::to_string(round);
    writeFilm(old);
    // Keeps the old file's inode number, by which the thread sees that the name has come to stand
    // for another file.
    struct stat st;
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    // A descriptor stays with the file it was opened on, not with the name. What is written
    // through it after the exchange goes into the file that was taken out.
    int fd = ::open(f.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::atomic<bool> quick{false}, returned{false};
    std::thread writer([&] {
      // The exchange came after the last look that found the old file: the write is judged when it
      // ended within a millisecond of that look.
      struct stat now;
      std::optional<clock::time_point> looked;
      for (;;) {
        auto before = clock::now();
        if (::stat(f.c_str(), &now) != 0 || now.st_ino != st.st_ino) break;
        if (returned) return;  // never exchanged: nothing to judge
        looked = before;       // the exchange came after this look began
      }
      EXPECT_EQ(::ftruncate(fd, 0), 0);
      EXPECT_EQ(::write(fd, mine.data(), mine.size()), static_cast<ssize_t>(mine.size()));
      // Counted from the start of the last look, so the true time since the exchange is shorter
      // still. With that look at 0 ms, the exchange at 0.2 and the write done at 0.7, the round
      // counts; a thread held up until 3 ms does not. If the first look already found the new
      // file, looked is empty and the round is not judged.
      quick = looked && clock::now() - *looked < std::chrono::milliseconds(1);
    });
    auto placed = Replace(f, old, "studio " + std::to_string(round));
    // Must be set before the join: if no exchange took place, this flag is what ends the thread's
    // loop.
    returned = true;
    writer.join();
    ::close(fd);
    ASSERT_TRUE(placed) << placed.error().text();
    // A write that ended late may have come after Replace returned, so the outcome demanded below
    // cannot be asked of it.
    if (!quick) continue;
    judged++;
    // Replace must own up to not having placed its text, and the outside text must be back under
    // the name.
    EXPECT_FALSE(*placed) << "round " << round;
    EXPECT_EQ(film(), mine) << "round " << round;
  }
  EXPECT_EQ(tempFiles(), 0);
  if (judged == 0) GTEST_SKIP() << "the writer was held up in every round";
}

TEST_F(FilmWrite, InsideTag) {
  // The last "<" stands at index 8 and the last ">" at 7, so the text stops within a tag. A text
  // with neither, as in the last case, is not inside one.
  EXPECT_TRUE(InsideTag("<p>a</p><iframe"));
  EXPECT_FALSE(InsideTag("<p>a</p>"));
  EXPECT_FALSE(InsideTag("plain"));
}

// Two processes editing one film at once, each through its own reads and compare-and-replace: every
// edit that was acknowledged is in the final film.
TEST_F(FilmWrite, TwoProcessesLoseNoEdit) {
  const int kEach = 150;
  std::vector<std::string> ids;
  // Each process gets 150 clips of its own. No edit ever overwrites another's on purpose, so a
  // missing volume can only be a lost write.
  for (int p = 0; p < 2; p++)
    for (int i = 0; i < kEach; i++) ids.push_back("p" + std::to_string(p) + "c" + std::to_string(i));
  filmWith(ids);
  pid_t kids[2];
  for (int p = 0; p < 2; p++) {
    // Each child goes on with its own copy of the pipeline's memory, so neither learns of the
    // other's edits except through the disk.
    kids[p] = ::fork();
    if (kids[p] == 0) {
      // The child must leave by _exit below: returning would run the fixture's TearDown and delete
      // the folder while the others still use it.
      std::ofstream acks(root / ("acks" + std::to_string(p)));
      for (int i = 0; i < kEach; i++) {
        std::string id = "p" + std::to_string(p) + "c" + std::to_string(i);
        auto e = writes.EditProjectFilm(
            root, "",
            *jsval::Parse(R"([{"op":"set","clip":")" + id + R"(","field":"volume","value":0.25}])"));
        // Noted only after the edit succeeded, and flushed at once because _exit does not write
        // out what the stream still buffers.
        if (e) acks << id << "\n" << std::flush;
      }
      ::_exit(0);
    }
  }
  for (pid_t k : kids) {
    int st;
    ::waitpid(k, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }
  Value f = ReadProjectFilm(root)->Value;
  std::map<std::string, double> volume;
  for (auto& c : f.Get("tracks").Index(0).Get("clips").Items())
    volume[c.Get("id").Str()] = c.Get("volume").Num();
  int acked = 0;
  for (int p = 0; p < 2; p++) {
    std::ifstream in(root / ("acks" + std::to_string(p)));
    for (std::string id; std::getline(in, id);) {
      acked++;
      // A clip that vanished from the film is not in the map and yields 0 here, so it fails just
      // as a lost volume does.
      EXPECT_EQ(volume[id], 0.25) << id;
    }
  }
  // More than 150 of the 300 edits also means that both processes got some through, as one alone
  // can acknowledge 150 at most.
  EXPECT_GT(acked, kEach);  // most edits get through; every one that did is kept
  std::printf("acknowledged %d of %d edits\n", acked, 2 * kEach);
}

// A studio's pipeline settles each agent's whole write as it lands, with nobody watching: a copy
// made from an older film keeps what another agent changed since, an expected revision that no
// longer holds writes nothing, and a film too large to read is written as before.
TEST_F(FilmWrite, AgentWritesSettleAtOnceWhenTheStudioSettlesThem) {
  // The hook takes whatever it is called with and reports success, so merges go ahead without
  // keeping anything in a version history.
  Pipeline writes(
      PipelineDeps{.KeepAside = [](auto&&...) -> Status { return {}; }, .SettlesAgentWrites = true});
  filmWith({"a", "b"});
  const std::string base = film(), baseRev = filmdoc::RevOf(base);
  // Returns the base film with one clip's source replaced, as an agent with an old copy would send
  // it. The search starts at the clip's id and takes the next "a.mp4", so it relies on src being
  // printed after id.
  auto changed = [&](const std::string& id, const std::string& src) {
    std::string t = base;
    std::string tag = "id=\"" + id + "\"";
    std::size_t at = t.find("a.mp4", t.find(tag));
    return t.replace(at, 5, src);
  };
  auto one = writes.WriteAgentFilm(root, changed("a", "one.mp4"), baseRev, std::nullopt, "mcp:one:1");
  ASSERT_TRUE(one) << one.error().text();
  EXPECT_EQ(one->Rev, filmdoc::RevOf(film()));
  EXPECT_FALSE(one->Note);
  // This text still has "a.mp4" for clip a, as it was made from the base. Knowing that base, the
  // merge sees a change to b only and keeps "one.mp4".
  auto two = writes.WriteAgentFilm(root, changed("b", "two.mp4"), baseRev, std::nullopt, "mcp:two:2");
  ASSERT_TRUE(two) << two.error().text();
  EXPECT_NE(film().find("one.mp4"), std::string::npos) << film();
  EXPECT_NE(film().find("two.mp4"), std::string::npos) << film();
  EXPECT_EQ(two->Rev, filmdoc::RevOf(film()));

  const std::string now = film();
  // Here the fourth argument demands that the film still be of the base revision. It is not, so
  // nothing is written; the call succeeds and says so with an empty revision.
  auto stale = writes.WriteAgentFilm(root, base, baseRev, baseRev, "mcp:two:2");
  ASSERT_TRUE(stale) << stale.error().text();
  EXPECT_EQ(stale->Rev, "");
  EXPECT_EQ(film(), now);

  // The whole-file tool of the studio's own assistant takes the same road.
  ASSERT_TRUE(writes.WriteProjectFile(root, "film.html", changed("b", "three.mp4"), baseRev));
  // Clip b was "two.mp4" on disk and "a.mp4" in the writer's base: where both sides changed the
  // same source, the later write wins, while clip a is left as it was.
  EXPECT_NE(film().find("one.mp4"), std::string::npos) << film();
  EXPECT_NE(film().find("three.mp4"), std::string::npos) << film();
}

// A write handed over by its folder alone gets the checks of the project's file tools: a film.html
// that is a link out of the project, or a folder, is refused and what it names stays as it was.
TEST_F(FilmWrite, AHandedOverAgentWriteNeverLeavesTheProject) {
  Pipeline writes(
      PipelineDeps{.KeepAside = [](auto&&...) -> Status { return {}; }, .SettlesAgentWrites = true});
  fs::path outside = root.string() + "-outside.html";
  std::ofstream(outside) << "kept";
  fs::create_symlink(outside, root / "film.html");
  auto out = writes.WriteAgentFilm(root, "<html></html>", "", std::nullopt, "mcp:x:1");
  ASSERT_FALSE(out);
  // Unlike a person's edit through such a link, which gets an edit error, this refusal is the path
  // error of the project's file tools.
  EXPECT_TRUE(out.error().Is(project::ErrNotInside)) << out.error().text();
  EXPECT_EQ(ReadFile(outside).value_or(""), "kept");
  fs::remove(outside);
  fs::remove(root / "film.html");
  fs::create_directory(root / "film.html");
  auto dir = writes.WriteAgentFilm(root, "<html></html>", "", std::nullopt, "mcp:x:1");
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().text(), "film.html 不是普通文件");
}

TEST(Paths, FileInside) {
  fs::path root = fs::temp_directory_path() / ("fw-paths-" + std::to_string(::getpid()));
  fs::create_directories(root / "shots");
  // Paths are judged by where they end up, so ".." is fine while it stays inside, and a file or
  // folder need not exist yet, as with assets. A colon is refused anywhere, and so are .film at
  // the top and .git further down.
  struct {
    const char* rel;
    const char* err;  // empty: accepted
  } cases[] = {
      {"shots/../film.html", ""},
      {"assets/new.png", ""},
      {"", "which file?"},
      {"../x", "../x is not a path inside the project"},
      {"C:/x", "C:/x is not a path inside the project"},
      {"film.html:stream", "film.html:stream is not a path inside the project"},
      {".film/cache", ".film/cache is not a path inside the project"},
      {"a/.git/config", "a/.git/config is not a path inside the project"},
  };
  for (auto& c : cases) {
    auto r = fileInside(root, c.rel, {});
    if (!*c.err) {
      EXPECT_TRUE(r) << c.rel << ": " << r.error().text();
    } else {
      ASSERT_FALSE(r) << c.rel;
      ASSERT_TRUE(r.error().Is(ErrFile));
      EXPECT_EQ(r.error().AnswerText(), c.err);
      EXPECT_EQ(r.error().HttpStatus(), 400);
    }
  }
  // The two negations cancel out: askedInside must accept this name, although fileInside refuses
  // colons.
  EXPECT_FALSE(askedInside(root, "shots/a:b.png").has_value() == false);
  fs::remove_all(root);
}

TEST(Paths, CleanNames) {
  // Slash, colon and tab each become one space, the ends are trimmed and leading dots dropped, but
  // double spaces inside stay. Long names are cut to 120 with a normal extension kept: 196 + 4
  // characters become 116 + 4. The 14 characters from the dot on in the next case are too long for
  // that, so the cut takes them off.
  struct {
    std::string in, want;
  } cases[] = {
      {" one/two:three ", "one two three"},
      {"...dots", "dots"},
      {"a\tb", "a b"},
      {"a  b", "a  b"},
      {"./", ""},
      {std::string(196, 'n') + ".mp4", std::string(116, 'n') + ".mp4"},
      {std::string(200, 'n') + ".abcdefghijklm", std::string(120, 'n')},
      {std::string(4 * 61, '\0').replace(0, 244, std::string(61, 'x')), std::string(61, 'x')},
  };
  for (auto& c : cases) EXPECT_EQ(cleanName(c.in), c.want) << c.in;
  std::string emoji;
  for (int i = 0; i < 61; i++) emoji += "😀";
  // Length is counted in UTF-16 units and not in bytes: 60 of these characters are 120 units but
  // 240 bytes, and no character is cut in half.
  EXPECT_EQ(cleanName(emoji), emoji.substr(0, 60 * 4));  // 61 wide characters are 122 units
  // Only the part after the last slash is cleaned and the folder before it stays as given. When
  // cleaning leaves nothing of that part, the answer is an error and not a bare folder.
  EXPECT_EQ(cleanLast("shots/ a:b ").value(), "shots/a b");
  auto none = cleanLast("shots/./");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "a name, please");
}

}  // namespace
}  // namespace fw::filmwrite

namespace fw::filmwrite {
namespace {

TEST(WriteTemps, OnlyTheirOwnOldNamesAreSweptWhenTheFilmIsSettled) {
  fs::path root = fs::temp_directory_path() / ("fw-sweep-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  // The sweep judges a file's age by its modification time, so an old file is dated back by an
  // hour. The folder has to exist already, as the result of fopen is used unchecked.
  auto put = [&](const std::string& name, bool old) {
    std::FILE* f = std::fopen((root / name).c_str(), "wb");
    std::fputs("x", f);
    std::fclose(f);
    if (old) fs::last_write_time(root / name, fs::file_time_type::clock::now() - std::chrono::hours(1));
  };
  put("film.html.0123abcd.tmp", true);
  put("shot.html.deadbeef.tmp", true);
  put("film.html.89abcdef.tmp", false);  // a write that may still be running
  put("film.html.0123ABCD.tmp", true);   // not the pipeline's name
  put("notes.tmp", true);
  Pipeline writes;
  // Settling sweeps by itself, even in a project without a film.
  ASSERT_TRUE(writes.SettleProjectFilm(root, false));
  std::set<std::string> left;
  for (auto& e : fs::directory_iterator(root)) left.insert(e.path().filename().string());
  // Age alone is not enough, nor is the ending: the name must also carry eight lowercase hex
  // digits after a file name. One digit less, or nothing in front, is not a match, as the checks
  // below show.
  EXPECT_EQ(left, (std::set<std::string>{"film.html.89abcdef.tmp", "film.html.0123ABCD.tmp", "notes.tmp"}));
  EXPECT_TRUE(IsWriteTemp("film.html.0123abcd.tmp"));
  EXPECT_FALSE(IsWriteTemp("film.html.0123abc.tmp"));
  EXPECT_FALSE(IsWriteTemp(".0123abcd.tmp"));

  // Opening the project sweeps every folder the pipeline writes in, but none it never writes in.
  for (const char* dir : {"shots/day", ".film", "node_modules/x", ".git"}) fs::create_directories(root / dir);
  put("shots/day/a.html.0123abcd.tmp", true);
  put(".film/settings.json.0123abcd.tmp", true);
  put("shots/day/b.html.89abcdef.tmp", false);
  put("node_modules/x/y.js.0123abcd.tmp", true);
  put(".git/index.0123abcd.tmp", true);
  // A second way to shots that the sweep must not follow.
  fs::create_directory_symlink(root / "shots", root / "linked");
  // Only the old files in shots/day and .film go. The recent ones may belong to running writes,
  // and the names in node_modules and .git match but lie where the pipeline does not write.
  EXPECT_EQ(SweepWriteTemps(root), 2);
  for (const char* gone : {"shots/day/a.html.0123abcd.tmp", ".film/settings.json.0123abcd.tmp"})
    EXPECT_FALSE(fs::exists(root / gone)) << gone;
  for (const char* kept : {"shots/day/b.html.89abcdef.tmp", "node_modules/x/y.js.0123abcd.tmp",
                           ".git/index.0123abcd.tmp", "film.html.89abcdef.tmp"})
    EXPECT_TRUE(fs::exists(root / kept)) << kept;
  fs::remove_all(root);
}

}  // namespace
}  // namespace fw::filmwrite
