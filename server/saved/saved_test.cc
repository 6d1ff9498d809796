// The Saved store on real folders: the root, bundle names and records, saving clips, groups and
// files of a small project, and the listing, with the browser's JSON layout and collation checked
// against real node.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "base/files.h"
#include "base/process.h"
#include "base/times.h"
#include "jsval/value.h"
#include "library/library.h"
#include "saved/listing.h"
#include "saved/listing_internal.h"
#include "saved/saving.h"
#include "saved/saving_internal.h"
#include "saved/store.h"
#include "saved/store_internal.h"

namespace fw::saved {
namespace {
namespace fs = std::filesystem;
using jsval::Value;

// The process id and the test's name make up the folder name, so two runs at once stay apart.
// Tests in one run need different names, since a second call with the same name clears the first
// one's folder.
fs::path tempDir(const std::string& name) {
  fs::path d = fs::temp_directory_path() / ("fw-saved-" + std::to_string(::getpid()) + "-" + name);
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

// Parent folders are made on the way and an existing file is replaced. The readBundle test relies
// on that when it writes one saved.json again and again.
void put(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// An unreadable file gives a marker text instead of an error, so a comparison fails with the
// marker in its message.
std::string slurp(const fs::path& p) { return ReadFile(p).value_or("<unreadable>"); }

// node's answer for a script given the text on standard input.
std::string node(const std::string& script, std::string_view input) {
  // The script travels as one argument and the data on standard input, so neither needs shell
  // quoting.
  auto r = Run({.argv = {"node", "-e", script}}, input);
  // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and this function
  // returns a string. If node cannot be run the answer is "", which then differs from any text the
  // caller expects.
  EXPECT_TRUE(r && r->code == 0) << (r ? r->err : r.error().text());
  return r ? r->out : "";
}

// A project with a film of three tracks and its media.
struct Project {
  // The project and the library both lie below dir, so removing dir clears everything the test
  // wrote there.
  fs::path dir, root, lib;
  Store store;
  // The library folder is not made here, so the first save or listing of a test meets a root that
  // does not exist yet.
  explicit Project(const std::string& name, std::string_view film) {
    dir = tempDir(name);
    root = dir / "film";
    lib = dir / "Saved";
    // The clock stands still at 2025-12-17T00:00:00.123Z, so savedAt and the listing's times can
    // be compared exactly.
    store = {.Root = lib, .NowMs = [] { return std::int64_t{1765929600123}; }};
    put(root / "film.html", film);
    put(root / "assets/intro.mp4", "video bytes");
    put(root / "assets/logo.png", "png bytes");
    put(root / "assets/theme.mp3", "sound bytes");
  }
  // Cleaning up in the destructor also covers a test that a failed ASSERT leaves early.
  ~Project() { fs::remove_all(dir); }
  // Takes a path as the save functions return it and cuts the six characters of "saved/", so
  // "saved/intro" reads intro/saved.json below lib. A record that is missing or does not parse
  // comes back undefined. A shorter path such as "saved" would make substr throw.
  Value record(const std::string& at) const {
    return jsval::Parse(slurp(lib / at.substr(6) / "saved.json")).value_or(Value());
  }
};

// The sections are tracks 0 to 4: v1, s1, g1 with g2, m1, and g3 with gone. Link a joins v1, g1
// and g2, and link b joins s1 and g3, so a group of g1, g2 and g3 keeps one shared link and one
// without a partner. The file that gone names is not written by Project.
constexpr char kSavedFilm[] = R"(<!DOCTYPE html>
<html>
<head><meta name="viewport" content="width=1920,height=1080"></head>
<body class="film">
<section>
  <video id="v1" src="assets/intro.mp4" at="1" data-link="a" data-note="n" class="big"></video>
</section>
<section>
  <img id="s1" src="assets/logo.png" at="2" data-link="b">
</section>
<section>
  <video id="g1" src="assets/intro.mp4" at="10" data-link="a"></video>
  <img id="g2" src="assets/logo.png" at="12.3456" data-link="a">
</section>
<section>
  <audio id="m1" src="assets/theme.mp3" at="0"></audio>
</section>
<section>
  <video id="g3" src="assets/intro.mp4" at="11.2" data-link="b"></video>
  <video id="gone" src="assets/missing.mp4" at="0"></video>
</section>
</body>
</html>
)";

// Without a name of its own, Saved is the sibling of the projects library, or a fixed folder below
// the home folder when no library is named either.
TEST(SavedRoot, BesideTheProjectsLibraryUnlessNamed) {
  // The projects library of FRINDLEWICK_LIBRARY, whatever folder the person chose for projects.
  EXPECT_EQ(library::Library({.LibraryEnv = "Work/Projects", .HomeEnv = "/home/ann"}).SavedRoot(),
            fs::path("Work/Saved"));
  // A named Saved folder wins over the one derived from the library, and its ".." is not folded
  // away.
  EXPECT_EQ(library::Library({.LibraryEnv = "Work/Projects", .SavedEnv = "rel/../Here"}).SavedRoot(),
            fs::path("rel/../Here"));  // as given
  EXPECT_EQ(library::Library({.HomeEnv = "/home/ann"}).SavedRoot(),
            fs::path("/home/ann/Videos/Frindlewick/Saved"));
  // Neither Work nor Saved exists at this point, so libraryRoot has to make the whole chain of
  // folders.
  fs::path dir = tempDir("root");
  Store s{.Root = library::Library({.LibraryEnv = (dir / "Work" / "Projects").string()}).SavedRoot()};
  auto made = libraryRoot(s);
  ASSERT_TRUE(made);
  EXPECT_TRUE(fs::is_directory(dir / "Work" / "Saved"));
  fs::remove_all(dir);
}

// The checks run from the browser's value to a path below the root, then to the name an entry gets
// when the person gave none.
TEST(SavedPlaces, LibraryPathsAndNames) {
  struct Case {
    Value v;
    std::string rel;  // "!" for a refusal
  } cases[] = {{Value::NewString(""), ""},
               {Value::NewString("saved"), ""},
               {Value::NewString("saved/"), ""},
               {Value::NewString("saved/Intros/2024"), "Intros/2024"},
               {Value::NewString("Intros"), "!"},
               {Value::NewNumber(12), "!"},
               {Value(), "!"},
               {Value::NewString("savedX"), "!"}};
  for (const Case& c : cases) {
    // The prefix has to be a whole path element: "saved" and "saved/" both mean the root, while
    // "savedX" is refused.
    auto rel = libraryRel(c.v);
    if (c.rel == "!") {
      ASSERT_FALSE(rel) << jsval::Stringify(c.v);
      EXPECT_EQ(rel.error().text(), "a place in Saved, please");
      EXPECT_EQ(rel.error().HttpStatus(), 400);
    } else {
      EXPECT_EQ(rel.value_or("!"), c.rel);
    }
  }
  // A save without a target, or with a null one, goes to the root, although libraryRel itself
  // refuses an undefined value.
  EXPECT_EQ(into({.Target = Value()}).value_or("!"), "");
  EXPECT_EQ(into({.Target = Value::NewNull()}).value_or("!"), "");
  // U+3000, the ideographic space, is trimmed like an ordinary space.
  EXPECT_EQ(savedName("  Logo\u3000", "a/b.png", "x"), "Logo");
  // Only the last extension is cut from the file's name, so "logo.final.png" keeps "logo.final".
  EXPECT_EQ(savedName("", "assets/logo.final.png", "x"), "logo.final");
  // A dot at the very end starts no extension and stays.
  EXPECT_EQ(savedName("", "assets/logo.", "x"), "logo.");
  // Cutting the extension of ".html" leaves nothing, so the third argument is used.
  EXPECT_EQ(savedName("", "shots/.html", "fallback"), "fallback");
  // A name of white space counts as none given, and the source's file name takes over.
  EXPECT_EQ(savedName("\t", "assets/sea wave.mp4", "c1"), "sea wave");
}

TEST(SavedBundles, NamesTakeTheNextFreeOne) {
  Project p("names", kSavedFilm);
  SaveOptions o{.Name = "Logo"};
  EXPECT_EQ(saveClip(p.store, p.root, "s1", o).value_or("!"), "saved/Logo");
  EXPECT_EQ(saveClip(p.store, p.root, "s1", o).value_or("!"), "saved/Logo 2");
  // A plain file blocks a name just as a bundle does, while "Logo 3x" merely shares its beginning.
  // After Logo and Logo 2 the next save therefore skips 3 and becomes Logo 4.
  put(p.lib / "Logo 3", "a plain file");
  put(p.lib / "Logo 3x", "");
  EXPECT_EQ(saveClip(p.store, p.root, "s1", o).value_or("!"), "saved/Logo 4");
  // A name made of slashes alone leaves nothing usable and becomes "Saved".
  EXPECT_EQ(saveClip(p.store, p.root, "s1", {.Name = "///"}).value_or("!"), "saved/Saved");
  // The target's folders do not exist yet and are made by the save. Names count per folder, so
  // plain "Logo" is free here although the root already has one.
  auto deep =
      saveClip(p.store, p.root, "s1", {.Name = "Logo", .Target = Value::NewString("saved/Intros/2024")});
  EXPECT_EQ(deep.value_or("!"), "saved/Intros/2024/Logo");
  EXPECT_EQ(slurp(p.lib / "Intros/2024/Logo/files/assets/logo.png"), "png bytes");
}

TEST(SavedBundles, SavesRacingForOneNameEachGetTheirOwn) {
  Project p("race", kSavedFilm);
  constexpr int kSaves = 8;
  // Sized before the threads start, so each one writes its own element and no lock or reallocation
  // comes in.
  std::vector<std::string> got(kSaves);
  std::vector<std::thread> saves;
  for (int i = 0; i < kSaves; i++)
    saves.emplace_back([&, i] { got[i] = saveClip(p.store, p.root, "s1", {.Name = "Logo"}).value_or("!"); });
  // All threads must be done before got is read, and before Project removes the folder.
  for (std::thread& t : saves) t.join();
  std::set<std::string> names(got.begin(), got.end());
  // The set drops equal names, so a size of eight shows that no two saves were given the same one.
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kSaves));
  // Eight saves in a fresh library should take Logo and then Logo 2 up to Logo 8. A failed save
  // would show as "!".
  EXPECT_TRUE(names.count("saved/Logo") && names.count("saved/Logo 8") && !names.count("!"));
  for (const std::string& n : names) EXPECT_TRUE(fs::exists(p.lib / n.substr(6) / "saved.json")) << n;
}

TEST(SavedBundles, TheRecordIsLaidOutAsTheBrowserStringifiesIt) {
  Project p("record", kSavedFilm);
  // Three sizes with three outcomes, checked further down: 1234.5 rounds up to 1235, a width of 0
  // is left out, and 1080.4 rounds to 1080.
  SaveOptions o{
      .DurationMs = Value::NewNumber(1234.5), .W = Value::NewNumber(0), .H = Value::NewNumber(1080.4)};
  auto at = saveClip(p.store, p.root, "v1", o);
  ASSERT_TRUE(at) << at.error().text();
  std::string text = slurp(p.lib / "intro/saved.json");
  // The record is parsed and stringified again by node with an indent of two and a closing
  // newline. The text must come back unchanged, which checks spacing, escapes and number formats
  // without a copy of the expected text.
  EXPECT_EQ(text, node("let t='';process.stdin.on('data',d=>t+=d).on('end',()=>"
                       "process.stdout.write(JSON.stringify(JSON.parse(t),null,2)+'\\n'))",
                       text));
  // Texts, numbers and empty members a record may carry, laid out as node lays them out.
  auto item = jsval::Parse(R"({"kind":"clip","clip":{"src":"a \"q\" \u00e9\u2028\\ \u0001.mp4",)"
                           R"("overrides":[],"size":{},"n":1e21,"m":-0.5,"k":[[],[{}],[1,"x",null,true]]}})");
  ASSERT_TRUE(item);
  // keep is called directly with no files and no poster maker, because saveClip could not produce
  // a record with members as odd as these from the film.
  auto odd = keep(p.store, p.root, {}, "odd", "", *item, nullptr);
  ASSERT_TRUE(odd) << odd.error().text();
  std::string oddText = slurp(p.lib / "odd/saved.json");
  EXPECT_EQ(oddText, node("let t='';process.stdin.on('data',d=>t+=d).on('end',()=>"
                          "process.stdout.write(JSON.stringify(JSON.parse(t),null,2)+'\\n'))",
                          oddText));
  // The files folder is made even when there is nothing to put in it.
  EXPECT_TRUE(fs::is_directory(p.lib / "odd/files"));
  Value r = p.record(*at);
  // The order of the keys matters as well as the set. There is no "w", since its width was 0.
  EXPECT_EQ(r.Keys(), (std::vector<std::string>{"version", "kind", "clip", "durationMs", "h", "savedAt"}));
  EXPECT_EQ(r.Get("durationMs").Num(), 1235);
  EXPECT_EQ(r.Get("h").Num(), 1080);
  EXPECT_EQ(r.Get("savedAt").Str(), "2025-12-17T00:00:00.123Z");
  // The clip keeps its members in the film's order, less at, id and its link.
  Value clip = r.Get("clip");
  EXPECT_EQ(clip.Get("src").Str(), "assets/intro.mp4");
  EXPECT_FALSE(clip.Has("at") || clip.Has("id"));
  // Of the two data attributes on v1 the link is dropped and the note stays.
  EXPECT_EQ(jsval::Stringify(clip.Get("attrs")), R"({"data-note":"n"})");
  // A clip whose attrs held only its link has none left.
  auto logo = saveClip(p.store, p.root, "s1", {});
  ASSERT_TRUE(logo);
  EXPECT_FALSE(p.record(*logo).Get("clip").Has("attrs"));
  struct stat st;
  ASSERT_EQ(::stat((p.lib / "intro/saved.json").c_str(), &st), 0);
  // The mask removes the file type bits, so the permissions alone are compared: the owner may
  // write and everybody may read.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  for (const Value& bad :
       std::vector<Value>{Value::NewNumber(-3), Value::NewNumber(std::nan("")), Value::NewString("12")}) {
    // A negative number, NaN and a number sent as text are each left out without an error, so a
    // bad size does not stop a save.
    Value item = withSizes(Value::NewObject(), {.W = bad});
    EXPECT_FALSE(item.Has("w")) << jsval::Stringify(bad);
  }
}

TEST(SavedBundles, ReadBundleTellsBundlesFromFolders) {
  fs::path dir = tempDir("read");
  // Kind is what readBundle reports and not always what the record says: "file" comes back as
  // "page". A group needs at least one clip, and a clip needs a src that is text. Anything else,
  // broken JSON included, marks an ordinary folder.
  struct Case {
    std::string text;
    std::string kind;  // "" for no bundle
  } cases[] = {{R"({"kind":"file","path":"shots/a.html"})", "page"},
               {R"({"kind":"clip","clip":{"src":"a.mp4"}})", "clip"},
               {R"({"kind":"group","clips":[]})", ""},
               {R"({"kind":"group","clips":[{"clip":{"src":1}}]})", ""},
               {R"({"kind":"group","clips":[{"track":0,"clip":{"src":"a.png"}}]})", "group"},
               {"", ""},
               {"{", ""},
               {"[]", ""},
               {R"({"kind":"clip"})", ""}};
  for (const Case& c : cases) {
    // Each case overwrites the same saved.json, so only the text differs from one case to the
    // next.
    put(dir / "b/saved.json", c.text);
    Value r = readBundle(dir / "b");
    EXPECT_EQ(r.IsUndefined() ? "" : r.Get("kind").Str(), c.kind) << c.text;
  }
  fs::remove_all(dir);
}

TEST(SavedClips, ClipsAndGroups) {
  Project p("clips", kSavedFilm);
  // g1 is asked for twice and saved once, as the name "3 clips" shows.
  auto g = saveGroup(p.store, p.root, {"g1", "g2", "g3", "g1"}, {});
  ASSERT_TRUE(g) << g.error().text();
  EXPECT_EQ(*g, "saved/3 clips");
  Value clips = p.record(*g).Get("clips");
  // Each clip prints as track, start and attrs. The earliest start is 10, so 12.3456 becomes
  // 2.3456 and is kept as 2.346, and 11.2 becomes 1.2. Nothing is left of g3's attrs, so its last
  // field is empty.
  std::string got;
  for (const Value& e : clips.Items())
    got += jsval::FormatNumber(e.Get("track").Num()) + "," + jsval::FormatNumber(e.Get("at").Num()) + "," +
           jsval::Stringify(e.Get("clip").Get("attrs")) + " ";
  // Film tracks 2 and 4 become 0 and 1; the link a two clips share stays, b (outside the group) goes.
  EXPECT_EQ(got, R"(0,0,{"data-link":"a"} 0,2.346,{"data-link":"a"} 1,1.2, )");
  EXPECT_EQ(slurp(p.lib / "3 clips/files/assets/logo.png"), "png bytes");

  // An unknown id and an empty list are both 404. A clip that is in the film but whose file is
  // missing is 409.
  struct Refusal {
    std::vector<std::string> ids;
    int status;
    std::string msg;
  } refusals[] = {{{"g1", "nope"}, 404, "Those clips are not all in the film any more."},
                  {{}, 404, "Those clips are not all in the film any more."},
                  {{"g1", "gone"}, 409, "A clip\u2019s file is not in the project."}};
  for (const Refusal& r : refusals) {
    auto no = saveGroup(p.store, p.root, r.ids, {});
    ASSERT_FALSE(no);
    EXPECT_EQ(no.error().HttpStatus(), r.status);
    EXPECT_EQ(no.error().text(), r.msg);
  }
  // A single clip has the same two statuses as a group, with its own wording.
  auto one = saveClip(p.store, p.root, "nope", {});
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().HttpStatus(), 404);
  auto gone = saveClip(p.store, p.root, "gone", {});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().HttpStatus(), 409);
  EXPECT_EQ(gone.error().text(), "That clip\u2019s file is not in the project.");
  // The clip itself is fine here, so the refusal comes from the target alone.
  auto notAPlace = saveClip(p.store, p.root, "s1", {.Target = Value::NewString("Intros")});
  ASSERT_FALSE(notAPlace);
  EXPECT_EQ(notAPlace.error().text(), "a place in Saved, please");
  // The poster maker is asked for the first clip that is no sound; a failing one leaves no poster.
  std::string asked;
  // The maker is handed the clip as it will be saved, and the bytes it returns are written as
  // poster.jpg. It writes to asked by reference, so asked must outlive the save.
  SaveOptions o{.Poster = [&](const Value& clip) -> Result<Picture> {
    asked = clip.Get("src").Str();
    return std::string("JPEG");
  }};
  // A group is ordered by film track and not by the ids given, so s1 from track 1 comes before m1
  // from track 3.
  auto posted = saveGroup(p.store, p.root, {"m1", "s1"}, o);
  ASSERT_TRUE(posted);
  EXPECT_EQ(asked, "assets/logo.png");
  EXPECT_EQ(slurp(p.lib / "2 clips/poster.jpg"), "JPEG");
  auto failed =
      saveClip(p.store, p.root, "s1",
               {.Poster = [](const Value&) -> Result<Picture> { return Fail(Error("no picture")); }});
  // A poster is an extra: when its maker fails, the save still succeeds and the record is written.
  ASSERT_TRUE(failed);
  EXPECT_TRUE(fs::exists(p.lib / "logo/saved.json"));
  EXPECT_FALSE(fs::exists(p.lib / "logo/poster.jpg"));
}

TEST(SavedFiles, PlainFilesOnceByContentAndPagesAsBundles) {
  Project p("files", kSavedFilm);
  // A plain file is stored under its own file name with no folder or record around it.
  EXPECT_EQ(saveFile(p.store, p.root, "assets/logo.png", {}).value_or("!"), "saved/logo.png");
  // The same bytes under the same file name give back the entry already there. The name option
  // plays no part for plain files.
  EXPECT_EQ(saveFile(p.store, p.root, "assets/logo.png", {.Name = "Other"}).value_or("!"), "saved/logo.png");
  put(p.root / "other/logo.png", "other png bytes");
  // Equal names with different bytes must not overwrite each other, and the number goes in front
  // of the extension.
  EXPECT_EQ(saveFile(p.store, p.root, "other/logo.png", {}).value_or("!"), "saved/logo 2.png");
  // The search for equal content stays within the target folder, so Stills receives a copy of its
  // own.
  EXPECT_EQ(saveFile(p.store, p.root, "assets/logo.png", {.Target = Value::NewString("saved/Stills")})
                .value_or("!"),
            "saved/Stills/logo.png");

  // The page names its picture relative to its own folder, so "../assets/bg.jpg" seen from shots
  // is assets/bg.jpg in the project. The bundle repeats the project's layout below files, which
  // keeps that reference working.
  put(p.root / "shots/title.html",
      R"x(<html><body style="background:url(../assets/bg.jpg)">Hi</body></html>)x");
  put(p.root / "assets/bg.jpg", "jpg bytes");
  // It sits beside the page but the page does not name it, so it must stay out of the bundle.
  put(p.root / "shots/unrelated.html", "<p>not named</p>");
  auto page = saveFile(p.store, p.root, "shots/title.html", {});
  ASSERT_TRUE(page) << page.error().text();
  EXPECT_EQ(*page, "saved/title");
  EXPECT_EQ(p.record(*page).Get("path").Str(), "shots/title.html");
  EXPECT_EQ(slurp(p.lib / "title/files/assets/bg.jpg"), "jpg bytes");
  EXPECT_TRUE(fs::exists(p.lib / "title/files/shots/title.html"));
  EXPECT_FALSE(fs::exists(p.lib / "title/files/shots/unrelated.html"));

  put(p.root / "assets/empty.png", "");
  // An empty path, a leading slash or a ".." is refused on its text alone with 400, even for
  // "assets/../film.html", which leads to a real file. Other paths that give no usable file are
  // 404. The length 17 keeps the NUL and the x in the string; without it the text would end at the
  // existing logo.png.
  struct Refusal {
    std::string path;
    int status;
    std::string msg;
  } refusals[] = {{"assets/../film.html", 400, "a file of the project, please"},
                  {"/assets/a.png", 400, "a file of the project, please"},
                  {"", 400, "a file of the project, please"},
                  {"assets", 404, "That file is not in the project any more."},
                  {"assets/none.png", 404, "That file is not in the project any more."},
                  {std::string("assets/logo.png\0x", 17), 404, "That file is not in the project any more."},
                  {".film/settings.json", 404, "That file is not in the project any more."},
                  {"assets/empty.png", 400, "the file is empty"}};
  for (const Refusal& r : refusals) {
    auto no = saveFile(p.store, p.root, r.path, {});
    ASSERT_FALSE(no) << r.path;
    EXPECT_EQ(no.error().HttpStatus(), r.status) << r.path;
    EXPECT_EQ(no.error().text(), r.msg) << r.path;
  }
  // No save, refused or not, may leave a half-written file with the ".importing" ending behind.
  for (const auto& e : fs::recursive_directory_iterator(p.lib))
    EXPECT_FALSE(e.path().filename().string().ends_with(".importing")) << e.path();
}

TEST(SavedPaths, NoWayOutOfTheRoot) {
  Project p("paths", kSavedFilm);
  fs::path outside = p.dir / "outside";
  fs::create_directories(outside);
  fs::create_directories(p.lib);
  // A link within the library that leads out of it, used by the target "saved/out/x" below.
  fs::create_directory_symlink(outside, p.lib / "out");
  put(p.root / "assets/leak.png", "x");
  // The placeholder has to go first, because create_symlink fails when the path exists.
  fs::remove(p.root / "assets/leak.png");
  fs::create_symlink("/etc/hostname", p.root / "assets/leak.png");
  // The targets climb up, pass through the link, hold an empty element, name folders that start
  // with a dot, and carry a NUL. The length 9 keeps the text after that NUL.
  for (const std::string& target :
       std::vector<std::string>{"saved/../x", "saved/out/x", "saved//tmp", "saved/.film", "saved/a/.git/b",
                                std::string("saved/a\0b", 9)}) {
    auto no = saveClip(p.store, p.root, "s1", {.Target = Value::NewString(target)});
    ASSERT_FALSE(no) << target;
    EXPECT_EQ(no.error().HttpStatus(), 400) << target;
  }
  // A project link that leads out of the project is no file of it.
  auto leak = saveFile(p.store, p.root, "assets/leak.png", {});
  ASSERT_FALSE(leak);
  EXPECT_EQ(leak.error().HttpStatus(), 404);
  // A refusal has to come before any folder is made, so nothing may have appeared behind the link.
  EXPECT_TRUE(fs::is_empty(outside));

  // A Saved root that is itself a link is used as the person's library.
  fs::path real = p.dir / "RealSaved";
  fs::create_directories(real);
  fs::create_directory_symlink(real, p.dir / "LinkedSaved");
  Store linked{.Root = p.dir / "LinkedSaved"};
  EXPECT_EQ(saveClip(linked, p.root, "s1", {.Target = Value::NewString("saved/In")}).value_or("!"),
            "saved/In/logo");
  EXPECT_TRUE(fs::exists(real / "In/logo/saved.json"));
  auto listed = listLibrary(linked);
  ASSERT_TRUE(listed);
  // ASSERT, since the next line reads the first element.
  ASSERT_EQ(listed->Files.size(), 1u);
  EXPECT_EQ(listed->Files[0].Path, "saved/In/logo");
}

TEST(SavedListing, EntriesFoldersAndSummaries) {
  Project p("listing", kSavedFilm);
  // The Saved folder does not exist yet. That is an empty library and not an error, and each
  // member of the JSON is present.
  auto empty = listLibrary(p.store);
  ASSERT_TRUE(empty);
  EXPECT_EQ(*listingObj(*empty).Marshal(), R"({"files":[],"folders":[],"made":[],"pages":[],"links":{}})");

  // The names mix runs of digits, upper and lower case, and accents, where a comparison by bytes
  // and a collation disagree.
  std::vector<std::string> names = {"clip 10.mp4", "clip 2.mp4", "B.png",   "a.png",  "é.png", "e.png",
                                    "Ä 1.mp3",     "z9.png",     "z10.png", "10.png", "9.png", "_x.png"};
  for (const std::string& n : names) put(p.lib / n, "x");
  // The last two odd names are U+1F600 and U+FF41. In UTF-16 the first starts with the surrogate
  // D83D and sorts before FF41, but as UTF-8 its byte F0 sorts after EF. Comparing bytes would
  // therefore give an order that differs from JavaScript's.
  std::vector<std::string> folders = {"B", "a", "\xF0\x9F\x98\x80", "\xEF\xBD\x81", "a b", "ab"};
  for (const std::string& f : folders) fs::create_directories(p.lib / f);
  put(p.lib / ".hidden/seen.png", "x");
  put(p.lib / ".dot.png", "x");
  // The record does not parse, so bad is a plain folder and the picture inside it is listed by
  // itself.
  put(p.lib / "bad/saved.json", "{");
  put(p.lib / "bad/files/inner.png", "x");
  fs::path deep = p.lib;
  // Nine levels down is the edge: the folder d9 is still listed, but the file in it is not.
  for (int i = 1; i <= 9; i++) deep /= "d" + std::to_string(i);
  put(deep / "too-deep.png", "x");
  // Links below the root are not listed, even when they point at a file of the library.
  fs::create_symlink(p.lib / "a.png", p.lib / "link.png");

  auto l = listLibrary(p.store);
  ASSERT_TRUE(l);
  std::string files, wantFiles;
  std::vector<std::string> plain;
  for (const LibEntry& e : l->Files) {
    files += e.Path + "\n";
    plain.push_back(e.Path);
    EXPECT_FALSE(e.Path.find("/.") != std::string::npos || e.Path.find("too-deep") != std::string::npos)
        << e.Path;
  }
  EXPECT_NE(files.find("saved/bad/files/inner.png"), std::string::npos);
  EXPECT_EQ(files.find("link.png"), std::string::npos);
  std::string joined;
  for (const std::string& f : plain) joined += f + "\n";
  // node receives the same names in reverse, so it has to sort them itself and cannot simply echo
  // the order it was given.
  EXPECT_EQ(files,
            node("let t='';process.stdin.on('data',d=>t+=d).on('end',()=>{const c=new Intl.Collator('und',"
                 "{numeric:true});const l=t.split('\\n').filter(Boolean).reverse();l.sort(c.compare);"
                 "process.stdout.write(l.map(x=>x+'\\n').join(''))})",
                 joined));
  // Digits compare as numbers, so 2 comes before 10.
  EXPECT_LT(files.find("clip 2.mp4"), files.find("clip 10.mp4"));
  std::string gotFolders;
  for (const std::string& f : l->Folders) gotFolders += f + "\n";
  // Folders follow JavaScript's plain sort, which compares UTF-16 code units and not by collation
  // as for files.
  EXPECT_EQ(gotFolders,
            node("let t='';process.stdin.on('data',d=>t+=d).on('end',()=>{const l=t.split('\\n')"
                 ".filter(Boolean).reverse();l.sort();process.stdout.write(l.map(x=>x+'\\n').join(''))})",
                 gotFolders));
  EXPECT_NE(gotFolders.find("saved/d1/d2/d3/d4/d5/d6/d7/d8/d9\n"), std::string::npos);
  // By code unit the capital B (66) comes before the small a (97); a collation would put a first.
  EXPECT_LT(gotFolders.find("saved/B\n"), gotFolders.find("saved/a\n"));
  EXPECT_EQ(gotFolders.find(".hidden"), std::string::npos);
}

TEST(SavedListing, BundleEntries) {
  Project p("entries", kSavedFilm);
  put(p.root / "shots/t.html", "<p>t</p>");
  auto clip =
      saveClip(p.store, p.root, "v1", {.DurationMs = Value::NewNumber(4000.4), .W = Value::NewNumber(640)});
  auto group = saveGroup(p.store, p.root, {"g1", "g2"}, {});
  auto page = saveFile(p.store, p.root, "shots/t.html", {});
  ASSERT_TRUE(clip && group && page);
  // A record written by hand, with the kind "file" and a time zone offset, has to list like a
  // saved page.
  put(p.lib / "old/saved.json",
      R"({"kind":"file","path":"shots/x.html","savedAt":"2024-01-02T03:04:05+01:00"})");
  auto l = listLibrary(p.store);
  ASSERT_TRUE(l);
  // Looking up a missing path adds a default entry, so an absent bundle shows as a failed
  // comparison and not as a crash.
  std::map<std::string, LibEntry> by;
  for (const LibEntry& e : l->Files) by[e.Path] = e;
  EXPECT_EQ(by["saved/intro"].Kind, "video");
  EXPECT_EQ(by["saved/intro"].Size, 0);
  // Both times come from the record's savedAt, here the store's fixed clock.
  EXPECT_EQ(by["saved/intro"].Mtime, 1765929600123);
  EXPECT_EQ(by["saved/intro"].Added, 1765929600123);
  // The duration of 4000.4 was rounded when saved. Height was not given, so the summary has no
  // "h".
  EXPECT_EQ(by["saved/intro"].Saved.value_or(""), R"({"kind":"clip","durationMs":4000,"w":640})");
  EXPECT_EQ(by["saved/2 clips"].Saved.value_or(""), R"({"kind":"group","count":2})");
  EXPECT_EQ(by["saved/t"].Kind, "page");
  // The page's path starts at the library root: the bundle's name, then files, then the path
  // within the project.
  EXPECT_EQ(by["saved/t"].Saved.value_or(""), R"({"kind":"page","page":"t/files/shots/t.html"})");
  EXPECT_EQ(by["saved/old"].Saved.value_or(""), R"({"kind":"page","page":"old/files/shots/x.html"})");
  // 03:04:05 at +01:00 is 02:04:05 UTC, one hour before the same clock time in the next check.
  EXPECT_EQ(by["saved/old"].Mtime, 1704161045000);
  EXPECT_EQ(ParseRFC3339("2024-01-02T03:04:05.5Z").value_or(0), 1704164645500);
  // A space in place of the T is not accepted.
  EXPECT_FALSE(ParseRFC3339("2024-01-02 03:04:05Z"));

  // A bundle without a poster answers with an empty path and not with an error.
  EXPECT_EQ(bundlePoster(p.store, Value::NewString("saved/intro")).value_or("!"), "");
  put(p.lib / "intro/poster.jpg", "JPEG");
  EXPECT_EQ(bundlePoster(p.store, Value::NewString("saved/intro")).value_or("!"),
            (p.lib / "intro/poster.jpg").string());
  // The root is a valid place but no entry, so it gets a message of its own.
  auto root = bundlePoster(p.store, Value::NewString("saved"));
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error().text(), "which file?");
  auto bad = bundlePoster(p.store, Value::NewString("Intros/x"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "a place in Saved, please");
}

TEST(SavedListing, PageClipSummaries) {
  // The clip's data-props is an array of two objects, and its size is given as one text.
  constexpr char film[] = R"(<!DOCTYPE html>
<html>
<head><meta name="viewport" content="width=1920,height=1080"></head>
<body class="film">
<section>
  <iframe id="p1" src="shots/t.html" at="0" size="1920x1080" data-props='[{"a":1},{"b":2}]'></iframe>
</section>
</body>
</html>
)";
  Project p("pageclip", film);
  put(p.root / "shots/t.html", "<p>t</p>");
  auto at = saveClip(p.store, p.root, "p1", {});
  ASSERT_TRUE(at) << at.error().text();
  auto l = listLibrary(p.store);
  ASSERT_TRUE(l && l->Files.size() == 1);
  // The src decides the kind, so a clip that shows a page is listed as a page.
  EXPECT_EQ(l->Files[0].Kind, "page");
  std::string sum = l->Files[0].Saved.value_or("");
  // The 2 is the length of the data-props array. Each member is searched for by itself, so the
  // test does not fix the order of the summary.
  EXPECT_NE(sum.find(R"("props":2)"), std::string::npos) << sum;
  EXPECT_NE(sum.find(R"("page":"t/files/shots/t.html")"), std::string::npos) << sum;
  EXPECT_NE(sum.find(R"("size":{"w":1920,"h":1080})"), std::string::npos) << sum;
}

}  // namespace
}  // namespace fw::saved
