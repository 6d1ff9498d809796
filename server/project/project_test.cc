/*
 * Checks the folder rules on real folders and links in a temporary directory: which paths Inside
 * lets through, which folder Locate settles on, and what Open creates, keeps or refuses. The
 * fixture gives each test a directory of its own with guarded folders in it; its Open passes these
 * on as they stand at the call, so a test changes them in between to change what is refused. The
 * SegIs and Landable tests check plain string rules and touch no disk.
 */
#include "project/project.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <barrier>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"

namespace fw::project {
namespace {
namespace fs = std::filesystem;

// A fresh folder per test, with the guarded home and data folders inside it.
class ProjectTest : public ::testing::Test {
 protected:
  // mkdtemp fills in the X's in place, so it needs the writable string. The path is made canonical
  // so that no link above the test folder adds a second spelling to the paths compared. Only the
  // home folder is created: OpenRefusesUnsafeRoots later checks that a refusal did not create the
  // data folder.
  void SetUp() override {
    std::string tmpl = (fs::path(::testing::TempDir()) / "project-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = fs::canonical(tmpl);
    fs::create_directories(dir_ / "home" / "me");
    g_ = {.UserHome = dir_ / "home" / "me", .Data = dir_ / "data"};
  }
  void TearDown() override { fs::remove_all(dir_); }
  Result<Opened> Open(const fs::path& dir) const { return project::Open(dir, g_); }
  void write(const fs::path& p, std::string_view data) {
    fs::create_directories(p.parent_path());
    ASSERT_TRUE(WriteFileAtomic(p, data));
  }
  fs::path dir_;
  Guarded g_;
};

TEST_F(ProjectTest, InsideGuardsEveryProjectPath) {
  fs::path root = dir_ / "proj";
  fs::path outside = dir_ / "elsewhere";
  write(root / "shots" / "a.html", "x");
  write(root / ".film" / "id", "x");
  write(root / "sub" / ".git" / "config", "x");
  write(root / "sub" / ".film" / "x", "x");
  write(outside / "secret", "x");
  fs::create_directory_symlink(outside, root / "out");
  fs::create_directory_symlink(root / "shots", root / "in");
  fs::create_directory_symlink(root / ".film", root / "tofilm");
  fs::create_directory_symlink(root / "sub" / ".git", root / "togit");
  fs::create_symlink(outside / "secret", root / "secretlink");
  // The target does not exist, so a check that only follows links to existing files would take
  // this for a new file. It points out of the project and is refused, as is a path below it.
  fs::create_symlink(dir_ / "missing" / "x", root / "dangling");
  fs::create_directory_symlink(root, dir_ / "rootlink");

  struct Case {
    std::string rel;
    std::optional<fs::path> want;  // none: refused
  };
  // Close pairs mark the limits. shots/../b.txt is accepted, but shots/../../proj/film.html is
  // refused although it ends in the project, because it climbs above the root on the way. A .film
  // folder is closed only at the top, so sub/.film/x passes, while .git is closed deeper down too.
  // An accepted link keeps its name in the result: in/a.html, not shots/a.html. The NUL case gives
  // its length because a plain C string would end at the NUL.
  const Case cases[] = {
      {"shots/a.html", root / "shots/a.html"},
      {"shots\\a.html", root / "shots/a.html"},
      {"\\shots\\a.html", root / "shots/a.html"},
      {"./shots//a.html", root / "shots/a.html"},
      {"shots/../b.txt", root / "b.txt"},
      {"sub/.film/x", root / "sub/.film/x"},
      {"new/deeper/file.txt", root / "new/deeper/file.txt"},
      {"in/a.html", root / "in/a.html"},
      {"film.html", root / "film.html"},
      {"", std::nullopt},
      {".", std::nullopt},
      {"shots/..", std::nullopt},
      {"..", std::nullopt},
      {"../elsewhere/secret", std::nullopt},
      {"shots\\..\\..\\x", std::nullopt},
      {"shots/../../proj/film.html", std::nullopt},
      {".film/id", std::nullopt},
      {".FILM/id", std::nullopt},
      {".film./id", std::nullopt},
      {".film", std::nullopt},
      {"sub/.git/config", std::nullopt},
      {".git./x", std::nullopt},
      {".Git /x", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"C:\\x", std::nullopt},
      {"C:/x", std::nullopt},
      {"C:x", std::nullopt},
      {"\\\\server\\share\\x", std::nullopt},
      {"//server/share/x", std::nullopt},
      {"a:stream", std::nullopt},
      {".git::$DATA", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
      {"out", std::nullopt},
      {"out/secret", std::nullopt},
      {"out/new.txt", std::nullopt},
      {"secretlink", std::nullopt},
      {"tofilm/id", std::nullopt},
      {"togit/config", std::nullopt},
      {"dangling", std::nullopt},
      {"dangling/x", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = Inside(root, c.rel);
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << c.rel << ": " << got.error().Text();
      EXPECT_EQ(*got, *c.want) << c.rel;
    } else {
      ASSERT_FALSE(got.has_value()) << c.rel << " gave " << *got;
      EXPECT_EQ(got.error().Rel, c.rel);
      EXPECT_EQ(got.error().Text(), c.rel + " 不是项目内的路径");
      EXPECT_TRUE(got.error().ToError().Is(ErrNotInside));
    }
  }
  // A root reached through a link keeps its spelling in the result; a root that is gone refuses all.
  EXPECT_EQ(Inside(dir_ / "rootlink", "shots/a.html").value(), dir_ / "rootlink/shots/a.html");
  EXPECT_FALSE(Inside(dir_ / "rootlink", "out/secret").has_value());
  EXPECT_FALSE(Inside(dir_ / "gone", "a.txt").has_value());
}

TEST_F(ProjectTest, LocateFindsTheNearestFilm) {
  write(dir_ / "p" / "film.html", "x");
  fs::create_directories(dir_ / "p" / "shots" / "deep");
  fs::create_directories(dir_ / "p" / "inner");
  // This link is dangling: an existence test that follows links would miss it and go on up to p,
  // but the expected answer is inner itself.
  fs::create_symlink(dir_ / "nowhere", dir_ / "p" / "inner" / "film.html");  // any entry counts
  fs::create_directories(dir_ / "loose");
  struct Case {
    fs::path from;
    std::optional<fs::path> want;
  };
  const Case cases[] = {
      {dir_ / "p", dir_ / "p"},
      {dir_ / "p" / "shots" / "deep", dir_ / "p"},
      {dir_ / "p" / "shots" / "deep" / ".." / "..", dir_ / "p"},
      {dir_ / "p" / "inner", dir_ / "p" / "inner"},
      {dir_ / "loose", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = Locate(c.from);
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << c.from << ": " << got.error().text();
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got.has_value()) << c.from;
      EXPECT_EQ(got.error().text(), "不是 Frindlewick 项目(没有 film.html)");
    }
  }
}

TEST_F(ProjectTest, OpenCreatesTheDefaultFilmOnce) {
  fs::path p = dir_ / "new" / "nested" / "film1";
  auto first = Open(p);
  ASSERT_TRUE(first.has_value()) << first.error().text();
  EXPECT_TRUE(first->created);
  EXPECT_EQ(first->root, p);
  EXPECT_EQ(ReadFile(p / "film.html").value(), kDefaultFilm);
  // The comparison above follows an edit of kDefaultFilm, since both sides change together; the
  // fixed size makes such an edit show.
  EXPECT_EQ(kDefaultFilm.size(), 141u);
  // Different content makes a rewrite by the second Open visible. That call spells the folder with
  // a dot and a trailing slash, which must clean to the same root.
  ASSERT_TRUE(WriteFileAtomic(p / "film.html", "mine"));
  auto second = Open(dir_ / "new" / "nested" / "." / "film1" / "");
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->created);
  EXPECT_EQ(second->root, p);
  EXPECT_EQ(ReadFile(p / "film.html").value(), "mine");
  // Nothing but the film is left in the folder (no temporary files).
  EXPECT_EQ(std::distance(fs::directory_iterator(p), fs::directory_iterator()), 1);
}

TEST_F(ProjectTest, OpenRefusesCodeProjects) {
  for (std::string marker : {"package.json", "Cargo.toml", "go.mod", "pyproject.toml"}) {
    fs::path p = dir_ / ("code-" + marker);
    write(p / marker, "{}");
    auto got = Open(p);
    ASSERT_FALSE(got.has_value()) << marker;
    EXPECT_TRUE(got.error().Is(ErrCodeProject));
    EXPECT_EQ(got.error().text(), "这是一个代码项目目录:" + p.string() + " 里有 " + marker +
                                      ";请换一个子目录,例如 " + (p / "film").string());
    EXPECT_FALSE(fs::exists(p / "film.html"));
  }
  // An existing film.html outweighs a code marker, so a film kept beside a package.json can still
  // be opened.
  fs::path both = dir_ / "both";
  write(both / "package.json", "{}");
  write(both / "film.html", "x");
  auto ok = Open(both);
  ASSERT_TRUE(ok.has_value()) << ok.error().text();
  EXPECT_FALSE(ok->created);
}

TEST_F(ProjectTest, OpenRefusesUnsafeRoots) {
  fs::create_directories(dir_ / ".hidden" / "target");
  // The path plain/proj shows nothing hidden; only resolving the link brings out .hidden. proj
  // does not exist yet, so the part that does exist has to be resolved.
  fs::create_directory_symlink(dir_ / ".hidden" / "target", dir_ / "plain");
  fs::create_directories(dir_ / "realhome");
  fs::create_directory_symlink(dir_ / "realhome", dir_ / "homelink");
  struct Case {
    fs::path dir;
    std::string reason;
  };
  // Where several reasons fit, the table fixes the one reported: dir_ holds both the home and the
  // data folder, and the home is named. Being inside the home is no reason by itself, so
  // home/me/.config/x fails for its hidden part. data and data/sub are refused though neither
  // exists.
  const Case cases[] = {
      {"/", "文件系统根目录"},
      {dir_ / "home" / "me", "用户主目录"},
      {dir_ / "home" / "me" / "", "用户主目录"},
      {dir_ / "home", "用户主目录的上级目录"},
      {dir_, "用户主目录的上级目录"},
      {dir_ / ".hidden" / "proj", "路径里有隐藏目录 .hidden"},
      {dir_ / "plain" / "proj", "路径里有隐藏目录 .hidden"},
      {dir_ / "home" / "me" / ".config" / "x", "路径里有隐藏目录 .config"},
      {dir_ / "data", "Frindlewick 数据目录"},
      {dir_ / "data" / "sub", "Frindlewick 数据目录"},
      {"/tmp", "系统目录"},
      {"/etc/fw-film", "系统目录"},
      {"/usr/share/fw-film", "系统目录"},
      {"/proc/self", "系统目录"},
  };
  for (const Case& c : cases) {
    auto got = Open(c.dir);
    ASSERT_FALSE(got.has_value()) << c.dir;
    EXPECT_TRUE(got.error().Is(ErrUnsafeRoot)) << c.dir;
    fs::path abs = c.dir.lexically_normal();
    // Builds the path as the message prints it. Normalising home/me/ keeps the final slash and
    // leaves an empty file name, so parent_path takes the slash off; the size test spares the
    // root, which is nothing but a slash.
    if (abs.native().size() > 1 && !abs.has_filename()) abs = abs.parent_path();
    EXPECT_EQ(got.error().text(),
              "不能把这个目录当作影片项目:" + abs.string() + "(" + c.reason + ");请换一个专门的子目录");
  }
  EXPECT_FALSE(fs::exists(dir_ / "data"));  // a refused Open creates nothing
  EXPECT_FALSE(fs::exists(dir_ / ".hidden" / "proj"));

  // A folder that holds the data folder would take it along when the project is deleted; a path
  // with a NUL would be read by the system only up to it.
  g_.Data = dir_ / "work" / "data";
  auto holder = Open(dir_ / "work");
  ASSERT_FALSE(holder.has_value());
  EXPECT_NE(holder.error().text().find("(Frindlewick 数据目录的上级目录)"), std::string::npos)
      << holder.error().text();
  // The length of 4 keeps the NUL and the b. Cut at the NUL, the path would read x/a, so the check
  // that x does not exist shows that no folder was made from the shortened path.
  auto nul = Open(std::string((dir_ / "x").string() + std::string("/a\0b", 4)));
  ASSERT_FALSE(nul.has_value());
  EXPECT_TRUE(nul.error().Is(ErrUnsafeRoot));
  EXPECT_FALSE(fs::exists(dir_ / "x"));
  // Places of people's work below the system's folders stay open to projects.
  EXPECT_FALSE(SystemFolder(dir_ / "films"));
  EXPECT_FALSE(SystemFolder("/mnt/usb/films"));
  EXPECT_FALSE(SystemFolder("/dev/shm/films"));
  EXPECT_TRUE(SystemFolder("/dev/shm"));
  EXPECT_TRUE(SystemFolder("/var"));
  g_.Data = dir_ / "data";

  // A home reached through a link is known in both spellings.
  g_.UserHome = dir_ / "homelink";
  auto viaReal = Open(dir_ / "realhome");
  ASSERT_FALSE(viaReal.has_value());
  EXPECT_NE(viaReal.error().text().find("(用户主目录)"), std::string::npos) << viaReal.error().text();
  // Below the home is where projects belong.
  ASSERT_TRUE(Open(dir_ / "realhome" / "Films" / "one").has_value());
}

TEST_F(ProjectTest, ConcurrentOpensCreateTheFilmOnce) {
  constexpr int kThreads = 8;
  for (int round = 0; round < 20; ++round) {
    fs::path p = dir_ / "race" / std::to_string(round);
    // The barrier holds the threads until all eight are ready, so that their Opens overlap; twenty
    // rounds on new folders give a race more chances to show.
    std::barrier start(kThreads);
    // Sized before the threads start: each one writes only its own slot, so no lock is needed, and
    // the slots are read after the joins.
    std::vector<std::optional<Result<Opened>>> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        results[t] = Open(p);
      });
    }
    for (auto& t : threads) t.join();
    int created = 0;
    for (auto& r : results) {
      ASSERT_TRUE(r->has_value()) << r->error().text();
      created += (*r)->created;
    }
    EXPECT_EQ(created, 1) << "round " << round;
    EXPECT_EQ(ReadFile(p / "film.html").value(), kDefaultFilm);
    EXPECT_EQ(std::distance(fs::directory_iterator(p), fs::directory_iterator()), 1);
  }
}

TEST(SegIs, FollowsWindowsNaming) {
  struct Case {
    std::string seg, name;
    bool want;
  };
  // A stream suffix is cut at the colon, and trailing dots and spaces go in any mixture. Case
  // folding reaches beyond ASCII, as ÄB shows. An invalid byte counts as a difference, so it keeps
  // the name after it from matching.
  const Case cases[] = {
      {".git", ".git", true},   {".GIT", ".git", true},      {".git.", ".git", true},
      {".git ", ".git", true},  {".git. . ", ".git", true},  {".git::$DATA", ".git", true},
      {".git:x", ".git", true}, {".gitx", ".git", false},    {"git", ".git", false},
      {".film", ".film", true}, {".Film.", ".film", true},   {"x.film", ".film", false},
      {"ÄB", "äb", true},       {"\xff.git", ".git", false}, {"", ".git", false},
  };
  for (const Case& c : cases) EXPECT_EQ(SegIs(c.seg, c.name), c.want) << c.seg;
}

TEST(Landable, OnlyPlainPathsUnderAssets) {
  struct Case {
    std::string rel;
    bool want;
  };
  // The assets/ prefix is matched with its case and needs a file name after it. Empty, . and ..
  // pieces are refused rather than cleaned, so assets/../a.png fails. Bytes that are not UTF-8 are
  // allowed.
  const Case cases[] = {
      {"assets/images/a.png", true}, {"assets/a.png", true},     {"assets/名字 1.png", true},
      {"assets/\xff.png", true},     {"assets/", false},         {"Assets/a.png", false},
      {"assets//a.png", false},      {"assets/../a.png", false}, {"assets/./a.png", false},
      {"assets/a\\b.png", false},    {"assets/c:a.png", false},  {"assets/a\tb.png", false},
      {"assets/a/", false},          {"shots/a.png", false},     {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(Landable(c.rel), c.want) << c.rel;
}

}  // namespace
}  // namespace fw::project
