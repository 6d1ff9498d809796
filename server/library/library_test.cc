/*
 * Checks the project library against real folders under the temporary directory: opening, naming,
 * locating, renaming, deleting and carrying projects, and the studio.json that records them. A
 * Fixture gives a test its own data, library and work folders and a Library whose dependencies
 * point at them. Tests act through that Library and then look at the disk, or at studio.json
 * through readState and pathOf, so an answer and its stored effect are checked apart. Failures and
 * races that a disk seldom gives are made by replacing a member of LibraryDeps, such as Rename,
 * and building a second Library over the same folders. The last test leaves the library aside and
 * checks the path rule `within`.
 */
#include "library/library.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <thread>

#include "base/files.h"
#include "jsval/value.h"
#include "library/internal.h"
#include "library/library_internal.h"
#include "library/project_internal.h"
#include "project/project.h"

namespace fw::library {
namespace {
namespace fs = std::filesystem;
using jsval::Value;

// Makes the parent folders first, so a test can name a deep path at once. The stream is a
// temporary that closes at the end of its statement, so the bytes are in the file before the next
// line runs. An existing file is replaced.
void writeFile(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}
std::string readFile(const fs::path& p) { return ReadFile(p).value_or("<none>"); }
// Gives the command's standard output, gathered in blocks of up to 4096 bytes until a read gives
// nothing. Standard error is not captured.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* f = ::popen(cmd.c_str(), "r");
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  ::pclose(f);
  return out;
}

// A data folder, a library folder and a place for projects outside it, with a clock that ticks.
struct Fixture {
  // The order of the members matters: C++ initialises them as declared, not as the constructor
  // lists them. `base` comes before the paths built from it, and `lib_` comes last because deps()
  // reads `home`, `lib` and `trash_`. `home` is the data folder; the user's home folder is base /
  // "user".
  fs::path base, home, lib, work;
  // Handed out and then raised by one, so the first stamp is 1'700'000'000'000 and the next
  // 1'700'000'000'001. Two openings in a row thus differ in openedAt without any sleep.
  std::int64_t now = 1'700'000'000'000;
  std::string trash_;  // the trash folder of ownTrash; "": the test process's trash
  Library lib_;
  // The process id and the test's name together keep the folders of parallel runs and of other
  // tests apart, so two tests must not use the same name.
  explicit Fixture(const std::string& name)
      : base(fs::temp_directory_path() / ("fw-library-" + std::to_string(::getpid()) + "-" + name)),
        home(base / "data"),
        lib(base / "Projects"),
        work(base / "work"),
        lib_(deps()) {
    // Clears what a broken-off run with the same process id may have left. Of the places under
    // `base` just `work` is made here; the data, library and user folders start out missing, which
    // some tests rely on.
    fs::remove_all(base);
    fs::create_directories(work);
  }
  ~Fixture() { fs::remove_all(base); }
  // A trash folder of the test's own, in use (by l() and by deps()) until the fixture goes.
  fs::path ownTrash() {
    fs::path trash = base / "trash";
    fs::create_directories(trash);
    trash_ = trash.string();
    // deps() takes the trash folder from `trash_` at the moment it is called, so the library is
    // rebuilt after the field is set. The new Library also has new DataLocks, so this belongs at
    // the start of a test, before a thread or a copy uses the old one.
    lib_ = Library(deps());
    return trash;
  }
  // Starts from the machine's own dependencies and turns the folders the tests write to toward the
  // fixture. Tests change the returned copy before they build a Library of their own.
  LibraryDeps deps() {
    runinfo::Dirs dirs = runinfo::DirsFromEnvironment();
    dirs.Data = home;
    dirs.Trash = trash_;
    LibraryDeps d = FromDirs(dirs);
    d.LibraryEnv = lib.string();
    d.HomeEnv = base / "user";
    // The clock holds a pointer to this fixture, so a Library built from these dependencies must
    // not outlive it.
    d.NowMs = [this] { return now++; };
    return d;
  }
  Library& l() { return lib_; }
  // A failure is recorded with its text, and the test goes on with an empty Project, whose ID
  // matches no listed one.
  Project open(const fs::path& p, bool create = true) {
    auto r = lib_.OpenProject(p, create);
    EXPECT_TRUE(r) << (r ? "" : r.error().text());
    return r.value_or(Project{});
  }
  // ListProjects also takes in the library folder, so calling this can change studio.json. Use
  // pathOf to look at the file without that effect.
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    auto list = lib_.ListProjects();
    EXPECT_TRUE(list);
    for (const auto& p : list.value_or(std::vector<Project>{})) out.push_back(p.ID);
    return out;
  }
};

// Follows one project through its first opening and a second one: the identity files, the starting
// film, and the recent list with the latest opening in front.
TEST(Open, WritesIdentityAndPutsTheEntryFirst) {
  Fixture f("open");
  Project a = f.open(f.work / "a");
  Project b = f.open(f.work / "b");
  // An id is 9 random bytes as base64url, 6 bits to a character: 72 / 6 = 12 characters, then a
  // line break in the file.
  EXPECT_TRUE(RE2::FullMatch(readFile(f.work / "b" / ".film" / "id"), R"([A-Za-z0-9_-]{12}\n)"));
  EXPECT_EQ(readFile(f.work / "b" / ".film" / "id"), b.ID + "\n");
  EXPECT_EQ(readFile(f.work / "b" / ".film" / ".gitignore"), "*\n");
  EXPECT_EQ(readFile(f.work / "b" / "film.html"), project::kDefaultFilm);
  EXPECT_EQ(f.ids(), (std::vector<std::string>{b.ID, a.ID}));
  // Opening again keeps the id and moves the entry to the front.
  Project again = f.open(f.work / "a");
  EXPECT_EQ(again.ID, a.ID);
  // Holds because the fixture's clock moves on with each reading; with a still clock the two
  // stamps would be equal.
  EXPECT_GT(again.OpenedAt, a.OpenedAt);
  EXPECT_EQ(f.ids(), (std::vector<std::string>{a.ID, b.ID}));
  EXPECT_EQ(again.Name, "a");
  EXPECT_FALSE(again.Missing);
}

// An id in .film/id travels with the folder, so the library must tell a copy (the listed source is
// still there, so a new id) from a move (the source is gone, so the same id).
TEST(Open, CopiesGetANewIdAndLinksOneEntry) {
  Fixture f("copy");
  Project src = f.open(f.work / "src");
  // The -a option takes the hidden .film folder along, so the copy arrives carrying the source's
  // id. Without that the new id below would prove nothing.
  ASSERT_EQ(
      std::system(("cp -a '" + (f.work / "src").string() + "' '" + (f.work / "copy").string() + "'").c_str()),
      0);
  Project copy = f.open(f.work / "copy");
  EXPECT_NE(copy.ID, src.ID);
  EXPECT_EQ(copy.ID.size(), 12u);
  // Opening the source again shows that the copy neither took over its entry nor changed its id
  // file. It also puts the source back in front, which the order checked further down depends on.
  EXPECT_EQ(f.open(f.work / "src").ID, src.ID);
  EXPECT_EQ(readFile(f.work / "src" / ".film" / "id"), src.ID + "\n");

  // Through a link: one entry, the resolved path.
  fs::create_directory_symlink(f.work / "src", f.work / "via-link");
  Project linked = f.open(f.work / "via-link");
  EXPECT_EQ(linked.ID, src.ID);
  // The stored path is the resolved one. Were the link's own path stored, one folder could be
  // listed twice.
  EXPECT_EQ(linked.Path, fs::canonical(f.work / "src").string());
  EXPECT_EQ(f.ids(), (std::vector<std::string>{src.ID, copy.ID}));

  // A project whose old folder is gone keeps its id where it went.
  fs::rename(f.work / "copy", f.work / "moved");
  // The entry's old path no longer exists, so nothing else claims the id and the folder keeps it.
  // The count stays 2 because the entry is re-pointed rather than added.
  EXPECT_EQ(f.open(f.work / "moved").ID, copy.ID);
  EXPECT_EQ(f.ids().size(), 2u);
}

// A valid id has 6 to 40 characters of A-Z, a-z, 0-9, _ and -. "abc" has 3, "has space" holds a
// blank, and the last file is empty. The rounds share one folder, so each bad text overwrites the
// good id written in the round before.
TEST(Open, InvalidIdsAreReplaced) {
  Fixture f("ids");
  for (std::string bad : {"abc\n", "has space\n", ""}) {
    writeFile(f.work / "p" / ".film" / "id", bad);
    Project p = f.open(f.work / "p");
    EXPECT_TRUE(validID(p.ID)) << bad;
    EXPECT_EQ(readFile(f.work / "p" / ".film" / "id"), p.ID + "\n");
  }
}

// Goes through the refusals of OpenProject with their exact texts, then checks that none of them
// left a trace on the disk or in the list.
TEST(Open, Refusals) {
  Fixture f("refuse");
  writeFile(f.work / "file", "x");
  fs::create_directories(f.work / "empty");
  fs::create_directories(f.home / "inside");
  fs::create_directory_symlink(f.home, f.work / "home-link");
  writeFile(f.work / "code" / "package.json", "{}");
  // The project rules' own refusal, a colon, and the reason. The same text is expected for the
  // data folder, a folder inside it, a folder around it and a link to it.
  const std::string dataRefusal =
      "不能把这个目录当作影片项目:Studio 自己的数据目录不能当作项目,也不能放在项目里";
  struct Case {
    fs::path path;
    bool create;
    std::string text, code;
    // 0 marks a refusal that is not a project error. For those rows the loop checks for
    // project::ErrUnsafeRoot instead of a status and a code.
    int status;
  } cases[] = {
      {f.work / "file", true, (f.work / "file").string() + " is a file; a project is a folder", "", 400},
      {f.work / "nowhere", false, "That folder does not exist.", "not-found", 404},
      {f.work / "empty", false, "There is no film.html in that folder.", "no-film", 409},
      {"relative/folder", true, "relative/folder is not a full path: give the folder's whole path",
       "not-absolute", 400},
      {f.home, true, dataRefusal, "", 0},
      {f.home / "inside", true, dataRefusal, "", 0},
      {f.base, true, dataRefusal, "", 0},
      {f.work / "home-link", true, dataRefusal, "", 0},
  };
  for (const auto& c : cases) {
    auto r = f.l().OpenProject(c.path, c.create);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().text(), c.text) << c.path;
    if (c.status) {
      ASSERT_TRUE(IsProjectError(r.error())) << c.path;
      EXPECT_EQ(r.error().HttpStatus(), c.status);
      EXPECT_EQ(r.error().Code(), c.code);
    } else {
      EXPECT_FALSE(IsProjectError(r.error()));
      EXPECT_TRUE(r.error().Is(project::ErrUnsafeRoot)) << c.path;
    }
  }
  // The package.json written above is what makes this folder a code project. That refusal comes
  // from the project rules and reaches the caller unchanged.
  auto code = f.l().OpenProject(f.work / "code", true);
  ASSERT_FALSE(code);
  EXPECT_TRUE(code.error().Is(project::ErrCodeProject));
  // Nothing was made for the relative path in the working folder, and nothing was listed.
  EXPECT_FALSE(fs::exists("relative"));
  // The failed openings must not have entered the recent list, not even those whose folder exists.
  EXPECT_TRUE(f.ids().empty());
}

// The members in byte order, names that read as list indexes too, laid out as JSON.stringify does.
TEST(State, MembersAreWrittenInByteOrder) {
  Fixture f("stateorder");
  writeFile(f.home / "studio.json", R"({"9":[],"10":{"a\"":"\u00e9\n"},"b":null,".x":1.5})");
  f.open(f.work / "p");
  std::string text = readFile(f.home / "studio.json");
  // Compared just up to "recent", since what follows holds a random id and the path of this run.
  EXPECT_EQ(text.substr(0, text.find("\"recent\"")),
            "{\n  \".x\": 1.5,\n  \"10\": {\n    \"a\\\"\": \"\xC3\xA9\\n\"\n  },\n  \"9\": [],\n  \"b\": "
            "null,\n  ");
  // The empty list of "9" is written as [] on one line, so the first bracket on a line of its own
  // closes "recent", the last key in byte order.
  EXPECT_EQ(text.substr(text.find("\n  ]")), "\n  ]\n}\n");
}

// studio.json may hold keys the library does not know, both at the top and inside an entry, and a
// rewrite must carry them over. An entry without a path cannot name a folder and is dropped at the
// next write.
TEST(State, UnknownKeysSurviveAndBadEntriesAreDropped) {
  Fixture f("state");
  writeFile(
      f.home / "studio.json",
      R"({"zeta":{"keep":[1,2]},"recent":[{"id":"nopath1"},{"id":"old123","path":"/nowhere/x","openedAt":5,"mine":true}],"alpha":1})");
  Project p = f.open(f.work / "p");
  std::string text = readFile(f.home / "studio.json");
  auto v = jsval::Parse(text);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->Keys(), (std::vector<std::string>{"alpha", "recent", "zeta"}));
  EXPECT_EQ(jsval::Stringify(v->Get("zeta")), R"({"keep":[1,2]})");
  // Two entries: the project just opened and old123. The one without a path is gone.
  ASSERT_EQ(v->Get("recent").Len(), 2u);
  EXPECT_EQ(jsval::Stringify(v->Get("recent").Index(1)),
            R"({"id":"old123","path":"/nowhere/x","openedAt":5,"mine":true})");
  EXPECT_EQ(text.substr(0, 14), "{\n  \"alpha\": 1");
  EXPECT_EQ(text.back(), '\n');
  // A listed folder elsewhere that vanished stays, missing.
  auto list = f.l().ListProjects().value();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].MissingReason, "folder");
  EXPECT_TRUE(list[1].Missing);
  EXPECT_EQ(list[1].CreatedAt, 5);  // nothing to examine: the opening time
  fs::remove(f.work / "p" / "film.html");
  // Missing is worked out from the disk at each look-up, not stored: taking film.html away changes
  // the answer at once. The folder itself still exists, hence "film" and not "folder".
  EXPECT_EQ(f.l().ProjectByID(p.ID)->MissingReason, "film");
  EXPECT_EQ(
      MarshalJSON(*f.l().ProjectByID(p.ID)).find(R"("missing":true,"missingReason":"film","createdAt":)"),
      MarshalJSON(*f.l().ProjectByID(p.ID)).find(R"("missing")"));
  auto none = f.l().ProjectByID("nope12");
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Is(ErrNoSuchProject));
}

// Projects that appear in the library folder by other means are taken in at the next listing. The
// hidden folder and the one without film.html are there to show what is passed over.
TEST(Library, FoldersCopiedInAreListedAndDroppedOnceDeleted) {
  Fixture f("follow");
  writeFile(f.lib / "Outside made" / "film.html", "<!doctype html>");
  writeFile(f.lib / ".hidden" / "film.html", "<!doctype html>");
  fs::create_directories(f.lib / "not a project");
  auto list = f.l().ListProjects().value();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Name, "Outside made");
  EXPECT_TRUE(fs::exists(f.lib / "Outside made" / ".film" / "id"));
  EXPECT_EQ(readFile(f.lib / "Outside made" / ".film" / ".gitignore"), "*\n");
  struct stat st;
  ASSERT_EQ(::stat((f.lib / "Outside made" / "film.html").c_str(), &st), 0);
  // Nobody has opened this project yet, so its openedAt is film.html's modification time in whole
  // milliseconds: seconds times 1000 plus nanoseconds divided by 1'000'000, rounded down.
  EXPECT_EQ(list[0].OpenedAt,
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000);
  EXPECT_EQ(f.ids(), (std::vector<std::string>{list[0].ID}));  // listed once
  // A project moved into the library keeps its entry.
  Project outside = f.open(f.work / "mover");
  // The move happens behind the library's back. The next listing meets the folder in its new place
  // and recognises it by the id inside, so the entry is re-pointed rather than a second one made.
  fs::rename(f.work / "mover", f.lib / "mover");
  auto after = f.l().ListProjects().value();
  ASSERT_EQ(after.size(), 2u);
  // The two times come from different clocks: film.html was stamped by the system's, while
  // `outside` was opened by the fixture's, which starts at 1'700'000'000'000.
  EXPECT_EQ(after[1].ID, outside.ID);  // by openedAt: the film copied in is newer
  EXPECT_EQ(after[1].Path, (f.lib / "mover").string());
  fs::remove_all(f.lib / "Outside made");
  // A vanished folder that lay directly in the library folder loses its entry, whereas one
  // elsewhere stays listed as missing, as the State test shows.
  EXPECT_EQ(f.ids(), (std::vector<std::string>{outside.ID}));
}

TEST(Library, CreatedAtDurationAndCover) {
  Fixture f("facts");
  LibraryDeps d = f.deps();
  // Birth times depend on the file system, so the test supplies one, with a fraction to show the
  // rounding: 1234.5 becomes 1235.
  d.BirthMs = [](const fs::path&) { return std::optional<double>(1234.5); };
  Library withBirth(d);
  Project p = *withBirth.OpenProject(f.work / "p", true);
  EXPECT_EQ(p.CreatedAt, 1235);
  d.BirthMs = [](const fs::path&) { return std::optional<double>(); };
  struct stat st;
  // Read after the opening, since writing film.html and .film into the folder changes the folder's
  // own modification time, which stands in when there is no birth time.
  ASSERT_EQ(::stat(p.Path.c_str(), &st), 0);
  EXPECT_EQ(Library(d).ProjectByID(p.ID)->CreatedAt, msOf(st.st_mtim));

  ASSERT_EQ(::stat((f.work / "p" / "film.html").c_str(), &st), 0);
  // The cache file names the film it was measured from as modification time, a colon and size. The
  // duration counts while this stamp matches the film on disk.
  std::string stamp = jsval::FormatNumber(nodeMtimeMs(st.st_mtim)) + ":" + std::to_string(st.st_size);
  writeFile(f.work / "p" / ".film" / "cache" / "film-duration.json",
            R"({"film":")" + stamp + R"(","duration":12.5})");
  EXPECT_EQ(f.l().ProjectByID(p.ID)->Duration, 12.5);
  writeFile(f.work / "p" / "film.html", "<!doctype html><body></body>");  // the cache is stale now
  // The new text differs in length, so the size part of the stamp no longer fits, even if the file
  // system's clock were too coarse to show a new time.
  EXPECT_FALSE(f.l().ProjectByID(p.ID)->Duration);
  EXPECT_EQ(MarshalJSON(*f.l().ProjectByID(p.ID)).find("duration"), std::string::npos);

  writeFile(f.work / "p" / ".film" / "cover.gif", "GIF8");
  writeFile(f.work / "p" / ".film" / "cover.jpg", "jpeg");
  fs::create_directories(f.work / "p" / ".film" / "cover.png");
  // Three candidates lie side by side. cover.png is a folder, so it cannot serve as a picture, and
  // the jpg is the one expected.
  auto c = readCover(f.work / "p");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Type, "image/jpeg");
  EXPECT_EQ(f.l().ProjectByID(p.ID)->Cover, c->At);
}

// The "*" in .film/.gitignore covers every file in that folder, the .gitignore itself included, so
// the person's repository stays free of the tool's data without a change to their own ignore file.
TEST(Library, GitSeesNothingOfTheToolData) {
  Fixture f("git");
  Project p = f.open(f.work / "g");
  writeFile(f.work / "g" / ".film" / "cache" / "x.json", "{}");
  std::string dir = "'" + p.Path + "'";
  ASSERT_EQ(std::system(("git -C " + dir + " init -q").c_str()), 0);
  // With --untracked-files=all git names single files instead of just their folder, so a leaked
  // file under .film would show in the output.
  std::string status = run("git -C " + dir + " status --porcelain --untracked-files=all");
  EXPECT_EQ(status.find(".film"), std::string::npos) << status;
  // Shows that git did report on this folder; an empty answer would satisfy the line above as
  // well.
  EXPECT_NE(status.find("film.html"), std::string::npos) << status;
}

// The limit of 120 counts UTF-16 units, of which the emoji takes two: 119 + 2 = 121 is too long,
// so it is dropped whole, while 118 + 2 = 120 fits. Cutting 119 letters, a space and "x" at 120
// leaves a space at the end, which is trimmed away.
TEST(Names, ProjectFolderNames) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"  a/b:c  ", "a b c"},
      {".hidden", "hidden"},
      {" . .. x", "x"},
      {"a \t*?\t b", "a b"},
      {"tab\tinside", "tab inside"},
      {"a\x01"
       "b",
       "a b"},
      {std::string(200, 'n'), std::string(120, 'n')},
      {std::string(119, 'e') + "\xF0\x9F\x8E\xAC", std::string(119, 'e')},  // the emoji would straddle 120
      {std::string(118, 'e') + "\xF0\x9F\x8E\xAC", std::string(118, 'e') + "\xF0\x9F\x8E\xAC"},
      {std::string(119, 'e') + " x", std::string(119, 'e')},
      {"\xE3\x80\x80名字\xE3\x80\x80", "名字"},
      // 120 characters of three bytes are past a name's 255 bytes: whole characters up to 240 stay.
      {[] {
         std::string s;
         for (int i = 0; i < 120; i++) s += "影";
         return s;
       }(),
       [] {
         // 80 characters of 3 bytes make exactly 240 bytes, which leaves room below 255 for a
         // number such as " 2".
         std::string s;
         for (int i = 0; i < 80; i++) s += "影";
         return s;
       }()},
  };
  for (const auto& c : cases) {
    auto got = folderName(c.in);
    ASSERT_TRUE(got) << c.in;
    EXPECT_EQ(*got, c.want) << c.in;
  }
  // Dots, blanks, the slash and the wide space U+3000 (bytes E3 80 80) are removed at the ends, so
  // nothing is left to name a folder with.
  for (std::string bad : {"", "...", "   ", " / ", "\xE3\x80\x80"}) {
    auto got = folderName(bad);
    ASSERT_FALSE(got) << bad;
    EXPECT_EQ(got.error().text(), "a project needs a name");
  }
}

TEST(Names, CreateTakesTheNextFreeName) {
  Fixture f("create");
  Project a = *f.l().CreateProject("Trailer");
  Project b = *f.l().CreateProject("Trailer");
  Project c = *f.l().CreateProject("Trailer");
  // Compared with the canonical library path because the stored path is resolved, and the
  // temporary directory may itself be reached through a link.
  EXPECT_EQ(a.Path, (fs::canonical(f.lib) / "Trailer").string());
  EXPECT_EQ(b.Name, "Trailer 2");
  EXPECT_EQ(c.Name, "Trailer 3");
  // Long names in a script of three-byte characters are made, numbered and renamed to.
  std::string film;
  // 240 characters and 720 bytes, past both limits, so the cut is made for the plain name as well
  // as for the numbered one.
  for (int i = 0; i < 120; i++) film += "电影";
  auto longA = f.l().CreateProject(film);
  ASSERT_TRUE(longA) << (longA ? "" : longA.error().text());
  auto longB = f.l().CreateProject(film);
  ASSERT_TRUE(longB) << (longB ? "" : longB.error().text());
  // The number must survive the shortening. If it were cut off, the second project would ask for
  // the same folder name again.
  EXPECT_TRUE(longB->Name.ends_with(" 2")) << longB->Name;
  // The extra character in front makes the shortened name differ from longA's folder; without it
  // the rename would meet a taken name and fail with 409.
  auto renamed = f.l().RenameProject(a.ID, "片" + film);
  ASSERT_TRUE(renamed) << (renamed ? "" : renamed.error().text());
  EXPECT_LE(renamed->Name.size(), 240u);
  EXPECT_TRUE(fs::is_directory(renamed->Path));
  auto bad = f.l().CreateProject(" .. ");
  ASSERT_FALSE(bad);
  ASSERT_TRUE(IsProjectError(bad.error()));
  EXPECT_EQ(bad.error().AnswerText(), "a project needs a name");
  EXPECT_EQ(bad.error().HttpStatus(), 400);
}

// These names are records in studio.json and not folders on the disk, so slashes, colons and
// leading dots may stay. The limit is 40 units: 38 letters, a space and a two-unit emoji make 41,
// so the emoji goes and the space before it remains, as no trim follows the cut.
TEST(Names, LibraryFolderNames) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"two\twords", "two words"},
      {"  a \x01\x02 b  ", "a b"},
      {"./keeps:slashes/", "./keeps:slashes/"},
      {std::string(45, 'f'), std::string(40, 'f')},
      {std::string(39, 'f') + "\xF0\x9F\x93\x81", std::string(39, 'f')},
      {std::string(38, 'f') + " \xF0\x9F\x93\x81", std::string(38, 'f') + " "},
  };
  for (const auto& c : cases) EXPECT_EQ(listFolderName(c.in).value_or("<refused>"), c.want) << c.in;
  for (std::string bad : {"", "\x01\x02  ", "\t"}) {
    auto got = listFolderName(bad);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), "a folder needs a name");
  }
}

// What studio.json says of one project now.
std::string pathOf(const fs::path& home, const std::string& id) {
  // Reads the file directly, so nothing is taken in from the library folder and no project folder
  // is examined.
  for (const Recent& e : readState(home).entries)
    if (e.ID == id) return e.Path;
  return "<unlisted>";
}

// Success gives "", so one comparison checks both that a call worked and, on failure, prints why
// it did not.
std::string errorText(const Status& s) { return s ? "" : s.error().text(); }
template <typename T>
std::string errorText(const Result<T>& r) {
  return r ? "" : r.error().text();
}
// -1 means that the error is not a project error, which no expected HTTP status in these tables
// can match.
int statusOf(const Error& e) { return IsProjectError(e) ? e.HttpStatus() : -1; }
std::string codeOf(const Error& e) { return IsProjectError(e) ? e.Code() : "<none>"; }

// Locating works the other way round from opening: the list's id wins over the one in the folder,
// because the person says that this folder is the listed project.
TEST(Locate, TheFolderTakesTheListedIdentity) {
  Fixture f("locate");
  Project a = f.open(f.work / "a");
  Project other = f.open(f.work / "other");
  fs::rename(f.work / "a", f.work / "gone");
  writeFile(f.work / "found" / "film.html", "<html></html>");
  // A valid id of another project, so the test shows that it is overwritten and not merely filled
  // in where absent.
  writeFile(f.work / "found" / ".film" / "id", "someoneElse1\n");
  EXPECT_TRUE(f.l().ProjectByID(a.ID)->Missing);
  auto p = f.l().LocateProject(a.ID, f.work / "found");
  ASSERT_TRUE(p) << errorText(p);
  EXPECT_EQ(p->Path, fs::canonical(f.work / "found").string());
  EXPECT_FALSE(p->Missing);
  // Locating is not opening: the stamp stays, and so `other`, opened later, remains in front in
  // the list below.
  EXPECT_EQ(p->OpenedAt, a.OpenedAt);
  EXPECT_EQ(readFile(f.work / "found" / ".film" / "id"), a.ID + "\n");
  EXPECT_EQ(readFile(f.work / "found" / ".film" / ".gitignore"), "*\n");
  EXPECT_EQ(f.ids(), (std::vector<std::string>{other.ID, a.ID}));

  // A folder another entry names, also through a link, is refused with that entry's name.
  fs::create_directory_symlink(f.work / "other", f.work / "link");
  for (const fs::path& at : {f.work / "other", f.work / "link"}) {
    auto listed = f.l().LocateProject(a.ID, at);
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().text(), "That folder is already in the list, as \u201cother\u201d.");
    EXPECT_EQ(statusOf(listed.error()), 409);
    EXPECT_EQ(codeOf(listed.error()), "listed");
  }
}

TEST(Locate, RefusedFoldersChangeNothing) {
  Fixture f("locate-refused");
  Project a = f.open(f.work / "a");
  // These two folders get a film.html so that their refusal can come just from where they are, not
  // from a missing film.
  writeFile(f.base / "user" / "film.html", "x");
  writeFile(f.home / "inside" / "film.html", "x");
  fs::create_directories(f.work / "bare");
  // The whole text is compared afterwards, so even a rewrite with other content or another order
  // would be noticed.
  std::string before = readFile(f.home / "studio.json");
  struct Case {
    fs::path at;
    std::string text;
    int status;
    std::string code;
  } cases[] = {
      {"/", "the root of a disk cannot be a project; make a folder for it", 400, ""},
      {f.base / "user", "your home folder cannot be a project; make a folder for it", 400, ""},
      {f.home, "Studio keeps its own files there", 400, ""},
      {f.home / "inside", "Studio keeps its own files there", 400, ""},
      {f.base, "Studio keeps its own files there", 400, ""},
      {f.work / "nowhere", "That folder does not exist.", 404, "not-found"},
      {f.work / "bare", "There is no film.html in that folder.", 409, "no-film"},
  };
  for (const auto& c : cases) {
    auto r = f.l().LocateProject(a.ID, c.at);
    ASSERT_FALSE(r) << c.at;
    EXPECT_EQ(r.error().text(), c.text) << c.at;
    EXPECT_EQ(statusOf(r.error()), c.status) << c.at;
    EXPECT_EQ(codeOf(r.error()), c.code) << c.at;
  }
  EXPECT_EQ(readFile(f.home / "studio.json"), before);
  // The refusal has to come before the id is written, or the user's home folder would be left with
  // a .film folder.
  EXPECT_FALSE(fs::exists(f.base / "user" / ".film"));
  EXPECT_TRUE(f.l().LocateProject("unknown123", f.work / "a").error().Is(ErrNoSuchProject));
}

TEST(Rename, MovesTheFolderAndKeepsTheEntry) {
  Fixture f("rename");
  Project a = f.open(f.work / "a");
  writeFile(f.work / "Sibling" / "x", "");
  ASSERT_TRUE(f.l().MoveProjectToFolder(a.ID, std::nullopt));

  // The name cleans to "a", which the folder already has, so the call succeeds without moving
  // anything instead of finding its own folder in the way.
  auto same = f.l().RenameProject(a.ID, "  a ");
  ASSERT_TRUE(same) << errorText(same);
  EXPECT_EQ(same->Path, a.Path);

  // The sibling holds no film.html; a folder of any kind takes the name.
  auto taken = f.l().RenameProject(a.ID, "Sibling");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().text(),
            "the name \"Sibling\" is taken: there is already a folder by that name beside this project");
  EXPECT_EQ(statusOf(taken.error()), 409);
  EXPECT_TRUE(fs::exists(f.work / "a" / "film.html"));

  // The colon turns into a blank, and the two blanks in a row become one, giving "New cut".
  auto renamed = f.l().RenameProject(a.ID, "New: cut");
  ASSERT_TRUE(renamed) << errorText(renamed);
  EXPECT_EQ(renamed->Name, "New cut");
  EXPECT_EQ(renamed->ID, a.ID);
  // A rename leaves the opening time alone, so the project keeps its place among the recent ones.
  EXPECT_EQ(renamed->OpenedAt, a.OpenedAt);
  EXPECT_TRUE(fs::exists(f.work / "New cut" / "film.html"));
  EXPECT_FALSE(fs::exists(f.work / "a"));
  EXPECT_EQ(pathOf(f.home, a.ID), (f.work / "New cut").string());

  EXPECT_EQ(f.l().RenameProject(a.ID, "...").error().text(), "a project needs a name");
  EXPECT_TRUE(f.l().RenameProject("unknown123", "b").error().Is(ErrNoSuchProject));
}

// Dependencies whose first rename leaves studio.json unwritable and whose second (the put-back)
// fails with `backErr` when it is not 0; `calls` counts the renames.
LibraryDeps stateBreakingRename(Fixture& f, int& calls, int backErr) {
  LibraryDeps d = f.deps();
  // `state` is copied into the function below because this local is gone once it returns. `f` and
  // `calls` are held by reference, so both must outlive the Library built from the result.
  fs::path state = StatePath(f.home);
  d.Rename = [&f, &calls, backErr, state](const fs::path& from, const fs::path& to) {
    // The put-back is refused without touching the disk, so the folder stays under its new name.
    if (++calls == 2 && backErr) return backErr;
    int r = ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    if (calls == 1) {
      // studio.json cannot be replaced once a folder with something inside stands in its place.
      fs::rename(state, f.base / "saved.json");
      writeFile(state / "blocker", "");
    }
    return r;
  };
  return d;
}

TEST(Rename, AFailedStateWriteRenamesTheFolderBack) {
  Fixture f("rename-back");
  Project a = f.open(f.work / "a");
  int calls = 0;
  Library l(stateBreakingRename(f, calls, 0));
  auto r = l.RenameProject(a.ID, "b");
  EXPECT_FALSE(r);
  // One rename forward and one back.
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(fs::exists(f.work / "a" / "film.html"));
  EXPECT_FALSE(fs::exists(f.work / "b"));
}

// When the folder cannot go back either, the list names a folder that is gone: nobody waits on the
// put-back, so the studio's problem log is where the person (or the doctor) finds why.
TEST(Rename, AFolderThatCannotGoBackIsToldToTheProblemLog) {
  Fixture f("rename-stuck");
  Project a = f.open(f.work / "a");
  int calls = 0;
  Library l(stateBreakingRename(f, calls, EBUSY));
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(l.RenameProject(a.ID, "b"));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(calls, 2);
  std::string want = (f.work / "b").string() + " could not be put back as " + (f.work / "a").string() + ": " +
                     std::strerror(EBUSY);
  // The same sentence is told twice: on standard error behind "Studio: ", and as the "what" of a
  // line in the data folder's problem log, checked below.
  EXPECT_EQ(err, "Studio: " + want + "\n");
  std::string log = readFile(f.home / "logs" / "problems.jsonl");
  EXPECT_NE(log.find(R"("area":"library","step":"rename","what":")" + want + "\""), std::string::npos) << log;
}

// A look-up that falls between the folder's move and the list naming its new place finds the
// project at its new place, never missing.
TEST(Rename, ALookUpDuringARenameFindsTheNewPlace) {
  Fixture f("rename-look");
  Project a = f.open(f.work / "a");
  LibraryDeps d = f.deps();
  // The Rename function needs the library, but the library is built from dependencies that already
  // hold that function. The pointer is filled in after both exist and before the first rename.
  const Library* lib = nullptr;
  std::optional<Result<Project>> seen;
  std::thread reader;
  d.Rename = [&](const fs::path& from, const fs::path& to) {
    int r = ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    // Started once the folder has moved but before RenameProject returns, so the list still names
    // the old place. ProjectByID first reads without the lock, sees the folder gone, and must then
    // wait for the lock and read again.
    reader = std::thread([&] { seen.emplace(lib->ProjectByID(a.ID)); });
    // Give the reader time to find the old place gone before the list is written.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return r;
  };
  Library l(d);
  lib = &l;
  auto r = l.RenameProject(a.ID, "b");
  // The thread writes `seen`, so it has to be joined before the result is read.
  reader.join();
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_TRUE(seen && *seen) << seen->error().text();
  EXPECT_FALSE((*seen)->Missing);
  EXPECT_EQ((*seen)->Path, (f.work / "b").string());
}

TEST(Delete, TrashesUsableFoldersAndOnlyForgetsMissingOnes) {
  Fixture f("delete");
  fs::path trash = f.ownTrash();
  Project a = f.open(f.work / "a");
  Project gone = f.open(f.work / "gone");
  Project filmless = f.open(f.work / "filmless");
  fs::remove_all(f.work / "gone");
  fs::remove(f.work / "filmless" / "film.html");

  // The streamed text is evaluated just when the assertion fails, so after a success the second
  // DeleteProject in this line does not run.
  ASSERT_TRUE(f.l().DeleteProject(a.ID)) << errorText(f.l().DeleteProject(a.ID));
  EXPECT_FALSE(fs::exists(f.work / "a"));
  EXPECT_TRUE(fs::exists(trash / "a" / "film.html"));
  ASSERT_TRUE(f.l().DeleteProject(gone.ID));
  ASSERT_TRUE(f.l().DeleteProject(filmless.ID));
  // Without film.html the folder is no longer a usable project, so deleting removes the entry and
  // leaves the person's folder where it is.
  EXPECT_TRUE(fs::exists(f.work / "filmless"));
  EXPECT_FALSE(fs::exists(trash / "filmless"));
  EXPECT_TRUE(f.ids().empty());
  EXPECT_TRUE(f.l().DeleteProject(a.ID).error().Is(ErrNoSuchProject));
  EXPECT_TRUE(f.l().ForgetProject("unknown123"));

  // A hand-edited studio.json naming the home or the data folder never sends it to the trash.
  writeFile(f.base / "user" / "film.html", "x");
  writeFile(f.home / "film.html", "x");
  for (const auto& [path, text] :
       {std::pair{f.base / "user", "your home folder cannot be a project; make a folder for it"},
        std::pair{f.home, "Studio keeps its own files there"}}) {
    // The entry is written past the library, which would have refused such a folder. DeleteProject
    // must therefore check the path itself and not rely on what was checked when a project was
    // opened.
    State st = readState(f.home);
    st.entries.push_back(Recent{.ID = "handmade1", .Path = path.string(), .OpenedAt = 1});
    ASSERT_TRUE(writeState(f.home, st));
    auto del = f.l().DeleteProject("handmade1");
    ASSERT_FALSE(del);
    EXPECT_EQ(del.error().text(), text);
    EXPECT_TRUE(fs::exists(path / "film.html"));
    // A refused delete leaves the entry listed. Forgetting it on the next line works, since that
    // touches no folder, and frees the id for the next round.
    EXPECT_EQ(pathOf(f.home, "handmade1"), path.string());
    ASSERT_TRUE(f.l().ForgetProject("handmade1"));
  }
}

// What holds projects is never a project: opening it would write a film into it, and deleting it
// would send every project inside to the trash.
TEST(Open, FoldersThatHoldProjectsAndSystemFoldersAreRefused) {
  Fixture f("holders");
  fs::path trash = f.ownTrash();
  Project trailer = f.open(f.lib / "Trailer");
  Project a = f.open(f.work / "films" / "a");
  fs::create_directory_symlink(f.lib, f.work / "lib-link");
  // /tmp belongs to the machine, not to the fixture. Noting whether a film was there beforehand
  // lets the cleanup remove just one that this test caused.
  bool tmpFilm = fs::exists("/tmp/film.html");
  for (const fs::path& p :
       {f.lib, f.work / "lib-link", f.work, f.work / "films", fs::path("/tmp"), fs::path("/usr/share")}) {
    for (bool create : {true, false}) {
      if (!create && (p == "/tmp" || p == "/usr/share")) continue;
      bool had = fs::exists(p / "film.html");
      auto r = f.l().OpenProject(p, create);
      EXPECT_FALSE(r) << p;
      if (r) continue;
      // With `create` the place itself is refused (400, or the project rules' error). Without it
      // the folder has no film.html, so 409 is the expected answer.
      bool refused = statusOf(r.error()) == (create ? 400 : 409) || r.error().Is(project::ErrUnsafeRoot);
      EXPECT_TRUE(refused) << p << r.error().text();
      // The refusal must come before film.html is made, so its presence is the same before and
      // after.
      EXPECT_EQ(fs::exists(p / "film.html"), had) << p;
    }
  }
  if (!tmpFilm) fs::remove("/tmp/film.html");
  EXPECT_EQ(errorText(f.l().OpenProject(f.lib, true)),
            "the projects library cannot be a project; make a folder in it");
  // Project "a" lies two levels down, in work/films, so the search for listed projects is not
  // limited to direct children.
  EXPECT_EQ(errorText(f.l().OpenProject(f.work, true)),
            "this folder holds the project \u201c"
            "a\u201d, so it cannot be a project itself; make a folder for it");
  // The length 2 is given because a plain "\0x" would end at its first byte. System calls stop at
  // a NUL too, so this path would reach them as ".../n"; the check below makes sure that no such
  // folder was made.
  auto nul = f.l().OpenProject(std::string((f.work / "n").string() + std::string("\0x", 2)), true);
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().text(), "a folder's path holds a NUL character");
  EXPECT_FALSE(fs::exists(f.work / "n"));
  EXPECT_EQ(f.ids(), (std::vector<std::string>{a.ID, trailer.ID}));

  // A hand-edited studio.json naming the library or a folder of projects never sends it to the trash.
  writeFile(f.lib / "film.html", "x");
  writeFile(f.work / "film.html", "x");
  for (const fs::path& p : {f.lib, f.work}) {
    State st = readState(f.home);
    st.entries.push_back(Recent{.ID = "handmade1", .Path = p.string(), .OpenedAt = 1});
    ASSERT_TRUE(writeState(f.home, st));
    auto del = f.l().DeleteProject("handmade1");
    EXPECT_FALSE(del) << p;
    EXPECT_EQ(pathOf(f.home, "handmade1"), p.string());
    ASSERT_EQ(errorText(f.l().ForgetProject("handmade1")), "");
  }
  EXPECT_TRUE(fs::exists(f.lib / "Trailer" / "film.html"));
  EXPECT_TRUE(fs::exists(f.work / "films" / "a" / "film.html"));
  EXPECT_TRUE(fs::is_empty(trash));
}

// The person's folders kept outside every project (the Saved library, the skills folder, the
// trash, the exports folder) are never a project: opening one writes a film among what it keeps,
// and deleting it sends all of that to the trash. The exports folder's own folders stay projects
// (a project export makes folder copies there).
TEST(Open, SavedSkillsTrashAndExportsFoldersAreRefused) {
  Fixture f("kept");
  fs::path trash = f.ownTrash();
  // Saved, skills and exports get places of their own under `base`, so the test never touches the
  // person's real ones.
  LibraryDeps d = f.deps();
  d.SavedEnv = (f.base / "keep" / "Saved").string();
  d.SkillsEnv = (f.base / "keep" / "Skills").string();
  d.ExportsRoot = f.base / "out" / "exports";
  Library lib(d);
  for (const fs::path& p : {fs::path(d.SavedEnv), fs::path(d.SkillsEnv), trash, d.ExportsRoot}) {
    fs::create_directories(p / "inside");
    writeFile(p / "kept.txt", "mine");
  }
  struct Case {
    fs::path path;
    std::string text;
  };
  // Two wordings: this one for a kept folder or a folder that holds it, the next for a folder
  // inside one.
  const std::string holdsEnd = " cannot be a project, nor can a folder that holds it; make a folder for it";
  const std::string inEnd = " cannot be a project; make a folder for it elsewhere";
  // "new" does not exist, so a path is judged before anything is made there. "keep" holds both the
  // Saved library and the skills folder, and the refusal names the Saved library. The exports
  // folder has no row for a folder inside it, as those may be projects.
  const Case cases[] = {
      {d.SavedEnv, "the Saved library" + holdsEnd},
      {fs::path(d.SavedEnv) / "inside", "a folder in the Saved library" + inEnd},
      {fs::path(d.SavedEnv) / "new", "a folder in the Saved library" + inEnd},
      {f.base / "keep", "the Saved library" + holdsEnd},
      {d.SkillsEnv, "your skills folder" + holdsEnd},
      {fs::path(d.SkillsEnv) / "inside", "a folder in your skills folder" + inEnd},
      {trash, "the trash" + holdsEnd},
      {trash / "inside", "a folder in the trash" + inEnd},
      {d.ExportsRoot, "the exports folder" + holdsEnd},
      {f.base / "out", "the exports folder" + holdsEnd},
  };
  for (const Case& c : cases) {
    bool had = fs::exists(c.path);
    auto r = lib.OpenProject(c.path, true);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().text(), c.text) << c.path;
    EXPECT_EQ(statusOf(r.error()), 400) << c.path;
    EXPECT_FALSE(fs::exists(c.path / "film.html")) << c.path;
    EXPECT_FALSE(fs::exists(c.path / ".film")) << c.path;
    // A refused path that did not exist must not have been created on the way.
    EXPECT_EQ(fs::exists(c.path), had) << c.path;
  }
  // An exported project copy opens.
  EXPECT_TRUE(lib.OpenProject(d.ExportsRoot / "Trailer copy", true));

  // A hand-edited studio.json naming one of them never sends it to the trash; a located project
  // cannot be pointed at one either.
  Project a = f.open(f.work / "a");
  for (const fs::path& p : {fs::path(d.SavedEnv), fs::path(d.SkillsEnv), d.ExportsRoot}) {
    writeFile(p / "film.html", "x");
    State st = readState(f.home);
    st.entries.push_back(Recent{.ID = "handmade1", .Path = p.string(), .OpenedAt = 1});
    ASSERT_TRUE(writeState(f.home, st));
    auto del = lib.DeleteProject("handmade1");
    EXPECT_FALSE(del) << p;
    EXPECT_EQ(readFile(p / "kept.txt"), "mine");
    // Forgotten before LocateProject is tried, since a folder that another entry names has a
    // refusal of its own (409), and the 400 is wanted here.
    ASSERT_EQ(errorText(lib.ForgetProject("handmade1")), "");
    auto located = lib.LocateProject(a.ID, p);
    ASSERT_FALSE(located) << p;
    EXPECT_EQ(statusOf(located.error()), 400);
    EXPECT_EQ(pathOf(f.home, a.ID), (f.work / "a").string());
  }
  EXPECT_FALSE(fs::exists(trash / "Saved"));
  EXPECT_FALSE(fs::exists(trash / "Skills"));
  EXPECT_FALSE(fs::exists(trash / "exports"));
}

// A delete that reads the list while a rename moves the folder would forget a folder it never
// moved: both take the library lock, so the delete finds the folder where the rename put it.
TEST(Delete, ARenameRacingADeleteLeavesNoUnlistedFolder) {
  Fixture f("delete-race");
  f.ownTrash();
  int stranded = 0;
  // Which thread gets the lock first is up to the scheduler, so many rounds with fresh names are
  // run to meet both orders.
  for (int i = 0; i < 150; i++) {
    std::string before = "p" + std::to_string(i), after = "q" + std::to_string(i);
    Project p = f.open(f.work / before);
    // Lets both threads go at the same moment; otherwise starting the thread would take long
    // enough for the delete to win nearly every time.
    std::barrier start(2);
    std::thread renamer([&] {
      start.arrive_and_wait();
      (void)f.l().RenameProject(p.ID, after);
    });
    start.arrive_and_wait();
    // Must succeed in either order. The rename's answer is ignored, because it rightly fails when
    // the delete came first and the project is no longer listed.
    auto deleted = f.l().DeleteProject(p.ID);
    renamer.join();
    ASSERT_TRUE(deleted) << i << errorText(deleted);
    EXPECT_EQ(pathOf(f.home, p.ID), "<unlisted>") << i;
    // Stranded means that the entry is gone but the folder still lies in the work folder, under
    // its old or its new name.
    if (fs::exists(f.work / before) || fs::exists(f.work / after)) stranded++;
  }
  EXPECT_EQ(stranded, 0);
}

TEST(MoveLibrary, WithoutTheFlagOnlyThePreferenceChanges) {
  Fixture f("movelib-pref");
  ASSERT_TRUE(f.l().CreateProject("p"));
  fs::path next = f.base / "Next";
  // Without carrying, existing projects stay where they are, and their entries go on naming the
  // old library folder.
  auto m = f.l().MoveLibrary(next.string(), false);
  ASSERT_TRUE(m) << errorText(m);
  EXPECT_EQ(m->moved, 0);
  EXPECT_TRUE(m->failed.empty());
  EXPECT_EQ(f.l().LibraryRoot(), next);
  EXPECT_TRUE(fs::exists(f.lib / "p" / "film.html"));
  // Back to the default.
  ASSERT_TRUE(f.l().MoveLibrary("", false));
  // An empty choice falls back to LibraryEnv, which the fixture sets to `lib`.
  EXPECT_EQ(f.l().LibraryRoot(), f.lib);
  EXPECT_EQ(readPrefsFile(f.home).Get("projectsFolder").Kind(), jsval::kNull);
}

TEST(MoveLibrary, CarriesProjectsAlongAroundNameClashes) {
  Fixture f("movelib");
  Project p = *f.l().CreateProject("p");
  Project q = *f.l().CreateProject("q");
  fs::path next = f.base / "Next";
  // The target already has a folder "p" with no film in it. It still blocks the name, and its
  // content must be neither merged nor replaced.
  writeFile(next / "p" / "keep.txt", "theirs");
  auto m = f.l().MoveLibrary(next.string(), true);
  ASSERT_TRUE(m) << errorText(m);
  EXPECT_EQ(m->moved, 2);
  EXPECT_TRUE(m->failed.empty());
  EXPECT_EQ(readFile(next / "p" / "keep.txt"), "theirs");
  // The entry has to name the folder as it was really placed, with the number, or the project
  // would show up as missing.
  EXPECT_EQ(pathOf(f.home, p.ID), (next / "p 2").string());
  EXPECT_EQ(pathOf(f.home, q.ID), (next / "q").string());
  EXPECT_FALSE(fs::exists(f.lib / "p"));
  EXPECT_EQ(f.l().LibraryRoot(), next);
  // Listing now follows the new library folder; finding the carried projects there must not add
  // them a second time.
  EXPECT_EQ(f.ids().size(), 2u);
}

TEST(MoveLibrary, AcrossVolumesCopiesKeepingLinksAndTimes) {
  Fixture f("movelib-xdev");
  fs::path trash = f.ownTrash();
  Project p = *f.l().CreateProject("p");
  Project bad = *f.l().CreateProject("bad");
  writeFile(f.lib / "p" / "assets" / "clip.txt", "clip");
  ::chmod((f.lib / "p" / "assets" / "clip.txt").c_str(), 0640);
  // One link with a relative target and one whose target does not exist. A copy that followed
  // links would turn the first into a file and fail on the second.
  fs::create_symlink("assets/clip.txt", f.lib / "p" / "link");
  fs::create_symlink("/nowhere/at/all", f.lib / "p" / "dangling");
  // A pipe cannot be copied, so this project is the one that fails. Its neighbour "p" shows that
  // one failure does not end the move.
  ASSERT_EQ(::mkfifo((f.lib / "bad" / "pipe").c_str(), 0644), 0);
  // The first entry is the access time, the second the modification time. The odd nanoseconds
  // would reveal a copy that keeps whole seconds. The times are set after the files are made,
  // since adding an entry changes a folder's time.
  struct timespec old[2] = {{1'600'000'000, 123'456'789}, {1'600'000'000, 123'456'789}};
  for (const char* rel : {"p/assets/clip.txt", "p/assets", "p/film.html", "p"})
    ASSERT_EQ(::utimensat(AT_FDCWD, (f.lib / rel).c_str(), old, AT_SYMLINK_NOFOLLOW), 0) << rel;

  LibraryDeps d = f.deps();
  // Answers as rename(2) does between two volumes, so the copying way runs although both folders
  // lie on the same one.
  d.Rename = [](const fs::path&, const fs::path&) { return EXDEV; };
  fs::path next = f.base / "Next";
  auto m = Library(d).MoveLibrary(next.string(), true);
  ASSERT_TRUE(m) << errorText(m);
  EXPECT_EQ(m->moved, 1);
  ASSERT_EQ(m->failed.size(), 1u);
  EXPECT_EQ(m->failed[0].first, "bad");
  EXPECT_NE(m->failed[0].second.find("cannot be copied"), std::string::npos) << m->failed[0].second;
  // What had been copied before the pipe was met must be removed again; the source and its entry
  // stay as they were.
  EXPECT_FALSE(fs::exists(next / "bad"));
  EXPECT_TRUE(fs::exists(f.lib / "bad" / "film.html"));
  EXPECT_EQ(pathOf(f.home, bad.ID), (f.lib / "bad").string());

  EXPECT_EQ(pathOf(f.home, p.ID), (next / "p").string());
  EXPECT_EQ(readFile(next / "p" / "assets" / "clip.txt"), "clip");
  EXPECT_EQ(fs::read_symlink(next / "p" / "link"), "assets/clip.txt");
  EXPECT_EQ(fs::read_symlink(next / "p" / "dangling"), "/nowhere/at/all");
  struct stat st;
  ASSERT_EQ(::stat((next / "p" / "assets" / "clip.txt").c_str(), &st), 0);
  // The mask leaves the permission bits and drops the file type. 0640 differs from the usual 0644,
  // so a copy made with default permissions would be caught.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  for (const char* rel : {"p/assets/clip.txt", "p/assets", "p/film.html", "p"}) {
    ASSERT_EQ(::lstat((next / rel).c_str(), &st), 0) << rel;
    EXPECT_EQ(st.st_mtim.tv_sec, old[1].tv_sec) << rel;
    EXPECT_EQ(st.st_mtim.tv_nsec, old[1].tv_nsec) << rel;
  }
  EXPECT_FALSE(fs::exists(f.lib / "p"));
  // After a successful copy the source goes to the trash rather than being erased, so the person
  // can still get it back.
  EXPECT_TRUE(fs::exists(trash / "p" / "assets" / "clip.txt"));
  EXPECT_EQ(readFile(next / "p" / ".film" / "id"), p.ID + "\n");
}

TEST(MoveLibrary, ThePreferenceIsWrittenOnlyOnceTheMoveWorked) {
  Fixture f("movelib-fail");
  ASSERT_TRUE(f.l().CreateProject("p"));
  writeFile(f.base / "file", "");
  // The parent of this path is a regular file, so the new folder cannot be made. That fails the
  // whole call, unlike a single project that cannot be moved.
  auto m = f.l().MoveLibrary((f.base / "file" / "lib").string(), true);
  EXPECT_FALSE(m);
  // Had the preference been written first, the library would now point at a folder that cannot
  // exist while the projects sit in the old one.
  EXPECT_EQ(f.l().LibraryRoot(), f.lib);
  EXPECT_TRUE(fs::exists(f.lib / "p" / "film.html"));
}

TEST(Locations, DefaultLibraryAndItsCount) {
  Fixture f("locations");
  Value v = f.l().locationsValue().Get("projects");
  EXPECT_EQ(v.Keys(), (std::vector<std::string>{"path", "default", "chosen", "free", "count"}));
  // Nothing is chosen yet, so the place in use and the default are the same folder.
  EXPECT_EQ(v.Get("path").Str(), v.Get("default").Str());
  EXPECT_EQ(v.Get("path").Str(), f.lib.string());
  EXPECT_FALSE(v.Get("chosen").Bool());
  // Not made yet: the nearest existing parent's volume answers.
  EXPECT_EQ(v.Get("free").Kind(), jsval::kNumber);
  EXPECT_EQ(v.Get("count").Num(), 0);
  ASSERT_TRUE(f.l().CreateProject("p"));
  // Neither a hidden folder, even with a film in it, nor a folder without a film counts, so the
  // number is 1 after these are added.
  fs::create_directories(f.lib / ".hidden" / ".film");
  writeFile(f.lib / ".hidden" / "film.html", "");
  fs::create_directories(f.lib / "plain");
  EXPECT_EQ(f.l().locationsValue().Get("projects").Get("count").Num(), 1);
  ASSERT_TRUE(f.l().MoveLibrary((f.base / "Next").string(), false));
  Value chosen = f.l().locationsValue().Get("projects");
  EXPECT_TRUE(chosen.Get("chosen").Bool());
  EXPECT_EQ(chosen.Get("path").Str(), (f.base / "Next").string());
}

}  // namespace
}  // namespace fw::library

namespace fw::library {
namespace {

// Inside by identity: another spelling or a link to the folder counts; a sibling whose name begins
// with the folder's does not; a missing folder is judged by the resolved texts.
TEST(Within, SpellingsLinksSiblingsAndMissingFolders) {
  fs::path base = fs::temp_directory_path() / ("fw-within-" + std::to_string(::getpid()));
  fs::remove_all(base);
  fs::create_directories(base / "home" / "sub");
  fs::create_directories(base / "home-other");
  fs::create_directory_symlink(base / "home", base / "link");
  // A link that leads from the sibling back into "home". What lies under it is inside "home"
  // although the path's text says "home-other".
  fs::create_directory_symlink(base / "home" / "sub", base / "home-other" / "into");
  struct Case {
    fs::path path, folder;
    bool want;
  } cases[] = {
      {base / "home", base / "home", true},
      {base / "home" / "sub" / "x.mp4", base / "home", true},
      {base / "home" / "sub" / ".." / "sub", base / "home", true},
      {base / "link" / "sub", base / "home", true},
      {base / "home" / "sub", base / "link", true},
      {base / "home-other" / "into" / "x.mp4", base / "home", true},
      {base / "home-other" / "x.mp4", base / "home", false},
      {base, base / "home", false},
      {base / "gone" / "x", base / "gone", true},
      {base / "gone2" / "x", base / "gone", false},
      {"", base / "home", false},
  };
  // The x.mp4 files are not created, so a path need not exist to be judged. "gone2" against "gone"
  // repeats the sibling case for folders that are missing, and an empty path is inside nothing.
  for (const auto& c : cases) EXPECT_EQ(within(c.path, c.folder), c.want) << c.path << " in " << c.folder;
  fs::remove_all(base);
}

}  // namespace
}  // namespace fw::library
