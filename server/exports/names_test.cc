#include "exports/names.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

namespace fw::exports {
namespace {

namespace fs = std::filesystem;

// The path depends on the process id alone, so two of these alive at once in one process would
// share a folder and the second would empty it. The tests here hold one each.
struct Dir {
  fs::path p = fs::temp_directory_path() / ("fw-names-" + std::to_string(::getpid()));
  Dir() {
    fs::remove_all(p);
    fs::create_directories(p);
  }
  ~Dir() { fs::remove_all(p); }
  void touch(const std::string& name, const std::string& text = "x") const {
    std::ofstream(p / name) << text;
  }
  // A file that can't be opened reads as empty text, so comparing with "x" or "new" also proves
  // that the file exists.
  std::string read(const std::string& name) const {
    std::ifstream in(p / name);
    return {std::istreambuf_iterator<char>(in), {}};
  }
};

// A request that Checked turns down is recorded as a failure with its text, and a default Ask lets
// the remaining cases run.
Ask askOf(const std::string& body) {
  auto a = Checked(*jsval::Parse(body));
  EXPECT_TRUE(a) << body;
  return a ? *a : Ask{};
}

// The last case is 79 letters and an emoji of two UTF-16 units, 81 in all. The cut at 80 splits
// the pair, and the half left over comes out as U+FFFD. U+0085 stays because it is neither below
// 32 nor white space to JavaScript, unlike U+3000.
TEST(ExportNames, SafeName) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"a / b", "a b"},
      {"  Trailer...  ", "Trailer"},
      {"...", "Frindlewick"},
      {"\\/:*?", "Frindlewick"},
      {"LPT1", "LPT1 film"},
      {"con", "con film"},
      {"Nul.tar", "Nul film.tar"},
      {"com10", "com10"},
      {"console", "console"},
      {std::string(100, 'a'), std::string(80, 'a')},
      {"a\tb\nc\u3000d", "a b c d"},
      {"a\u0085b", "a\u0085b"},
      {std::string(79, 'a') + "\xF0\x9F\x98\x80", std::string(79, 'a') + "\uFFFD"},
  };
  for (const Case& c : cases) EXPECT_EQ(SafeName(c.in), c.want) << c.in;
}

// The cases pin which parts win: a given name drops frame, size and range, a preset keeps the
// range, and a clip gets the alpha mark. A name of blanks falls back to the title.
TEST(ExportNames, BaseNameSaysWhatTheOutputIs) {
  struct Case {
    std::string ask, want;
  } cases[] = {
      {R"({"kind":"video","frame":"16:9","shortEdge":1080,"range":[2,5.5]})", "My film 16x9 1080p 2-5.5s"},
      {R"({"kind":"video","frame":"16:9","shortEdge":1080,"range":[2,5.5],"name":"Cut"})", "Cut"},
      {R"({"kind":"video","codec":"prores4444","ranges":[[0,1],[1,2],[2,3]]})", "My film (alpha) 3 parts"},
      {R"({"kind":"video","preset":"Reel/IG","range":[0,1]})", "My film \u00b7 Reel IG 0-1s"},
      {R"({"kind":"video","clip":"intro","codec":"png"})", "My film \u00b7 intro (alpha)"},
      {R"({"kind":"video","frame":"2.39:1"})", "My film 2.39x1"},
      {R"({"kind":"poster"})", "My film poster"},
      {R"({"kind":"gif","range":[2,5.5]})", "My film 2-5.5s"},
      {R"({"kind":"nle","format":"fcpxml"})", "My film \u00b7 Final Cut Pro"},
      {R"({"kind":"nle","format":"capcut"})", "My film"},
      {R"({"kind":"nle"})", "My film \u00b7 Editor XML"},
      {R"({"kind":"stills","name":"  "})", "My film stills"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BaseName("My film", askOf(c.ask)), c.want) << c.ask;
  }
}

TEST(ExportNames, FreeFilePartialsAndPlacingNeverReplace) {
  Dir d;
  d.touch("My film.mp4");
  d.touch("My film 2.mp4");
  // Without sidecars, only the two .mp4 files count, so the number is 3.
  EXPECT_EQ(FreeFile(d.p, "My film", ".mp4").value_or(""), d.p / "My film 3.mp4");
  // A sidecar of that name keeps the pair together on the next number.
  d.touch("My film 3.srt");
  EXPECT_EQ(FreeFile(d.p, "My film", ".mp4", {".srt"}).value_or(""), d.p / "My film 4.mp4");
  // The search ends: a folder whose every name reads as taken (a path cut at a NUL to a folder that
  // is there) gives up rather than looking for ever, and so does the placing.
  const fs::path cut = d.p.string() + std::string("/\0", 2);
  // The system calls stop reading at the NUL, so each candidate, whatever its number, is looked up
  // as the folder itself and found to exist.
  auto none = FreeFile(cut, "", "");
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().text().find("no free name"), std::string::npos) << none.error().text();
  d.touch("stray");
  // The search fails before any move is tried, so the stray file must still be there with its
  // text.
  EXPECT_FALSE(PlaceFree(d.p / "stray", cut, "", ""));
  EXPECT_EQ(d.read("stray"), "x");

  fs::path partial = PartialOf(d.p / "My film.mp4", "a1b2c3");
  EXPECT_EQ(partial, d.p / (".My film.partial-" + std::to_string(::getpid()) + "-a1b2c3.mp4"));
  // With no extension, the name ends in the job id.
  EXPECT_EQ(PartialOf(d.p / "README", "a1").filename(),
            ".README.partial-" + std::to_string(::getpid()) + "-a1");
  EXPECT_EQ(Extname(".profile"), "");
  EXPECT_EQ(Extname(".."), "");

  // A file that appeared at the chosen name is left alone.
  std::ofstream(partial) << "new";
  auto taken = RenameSafely(partial, d.p / "My film.mp4");
  ASSERT_FALSE(taken);
  EXPECT_TRUE(taken.error().Is(ErrTaken));
  EXPECT_EQ(d.read("My film.mp4"), "x");
  // The first two names are taken by .mp4 files and the third by the .srt, so the partial lands on
  // number 4.
  auto placed = PlaceFree(partial, d.p, "My film", ".mp4", {".srt"});
  ASSERT_TRUE(placed) << placed.error().text();
  EXPECT_EQ(*placed, d.p / "My film 4.mp4");
  EXPECT_EQ(d.read("My film 4.mp4"), "new");
  // Placing is a move, not a copy, so the partial is gone afterwards.
  EXPECT_FALSE(fs::exists(partial));

  // A missing source gives ENOENT, which isn't a busy error, so this fails at once without the
  // pauses.
  auto missing = RenameSafely(d.p / "none", d.p / "other");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrRename));
}

// A network folder refuses the no-replace move (EINVAL): the finished file still goes in place, and
// a file already at the name is still never replaced.
TEST(ExportNames, TheMoveWhereTheNoReplaceRenameIsRefused) {
  Dir d;
  // Sets errno as the real call would, since RenameSafely reads it to choose the fallback.
  NoReplaceMove refused = [](const char*, const char*) {
    errno = EINVAL;
    return -1;
  };
  d.touch("Trip.mp4");
  fs::path partial = PartialOf(d.p / "Trip.mp4", "b1");
  std::ofstream(partial) << "new";
  // The fallback finds the file with lstat and sets EEXIST itself, so the caller sees the same
  // ErrTaken as from the real move.
  auto taken = RenameSafely(partial, d.p / "Trip.mp4", refused);
  ASSERT_FALSE(taken);
  EXPECT_TRUE(taken.error().Is(ErrTaken));
  EXPECT_EQ(d.read("Trip.mp4"), "x");
  // Here lstat finds nothing at the target, so the plain rename goes ahead.
  ASSERT_TRUE(RenameSafely(partial, d.p / "Trip 2.mp4", refused));
  EXPECT_EQ(d.read("Trip 2.mp4"), "new");
  EXPECT_FALSE(fs::exists(partial));
}

TEST(ExportNames, SweepRemovesWhatDeadProcessesLeft) {
  Dir d;
  pid_t child = ::fork();
  // _exit ends the child without running the exit handlers or flushing the buffers it copied from
  // the test process.
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);  // its id now names no running process
  const std::string self = std::to_string(::getpid()), dead = std::to_string(child);
  // The running test's own id must protect its file. Of the odd ids below, 0 is kept, while one
  // too large for any process id is swept.
  d.touch(".a.partial-" + self + "-ab12.mp4");
  d.touch(".b.partial-" + dead + "-ab12.mp4");
  d.touch(".c.partial-0-ab12.mp4");
  d.touch(".d.partial-99999999999999999999999-ab12.mp4");
  d.touch("My film.mp4");
  // From here on there is a leftover of a dead process for each of the other four patterns, and
  // then a parts folder of this process that must stay.
  fs::create_directories(d.p / ("clip-" + dead + "-ff"));
  fs::create_directories(d.p / (".parts-" + dead + "-0a1b2c"));
  d.touch("take.mov.part-" + dead + "-0a1b2c.mp4");
  d.touch("frindlewick-export-" + dead + "-0123456789ab");
  fs::create_directories(d.p / (".parts-" + self + "-0a1b2c"));
  for (const std::regex* r :
       {&PartialLeftover(), &ScratchLeftover(), &RenderPartsLeftover(), &SeekLeftover(), &TempLeftover()})
    SweepLeftovers(d.p, *r);
  // A set, because directory_iterator gives entries in no fixed order.
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(d.p)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{".a.partial-" + self + "-ab12.mp4", ".c.partial-0-ab12.mp4",
                                         "My film.mp4", ".parts-" + self + "-0a1b2c"}));
}

// The texts vary in case and in what surrounds the phrase; the last one has the code inside a
// longer word and must not match.
TEST(ExportNames, DiskFull) {
  EXPECT_TRUE(DiskFull(Error("write: No space left on device")));
  EXPECT_TRUE(DiskFull(Error("ffmpeg: ENOSPC while muxing")));
  EXPECT_TRUE(DiskFull(Error("There is not enough space on the disk.")));
  EXPECT_FALSE(DiskFull(Error("ffmpeg: ENOSPCX")));
}

}  // namespace
}  // namespace fw::exports
