/*
 * Checks the preferences against real files in a temporary folder, and the cleaning and number
 * rules on parsed JSON alone. Tests that touch the disk make a Home first; its patch() goes
 * through WritePrefs, and file() shows the bytes that ended up on disk. Comparing both the
 * returned record and the raw file matters, because the file may keep members and unusable values
 * that the record leaves out.
 */
#include "library/prefs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <fstream>

#include "base/files.h"
#include "jsval/convert.h"
#include "library/internal.h"
#include "library/library.h"

namespace fw::library {
namespace {
namespace fs = std::filesystem;
using jsval::Value;

// The folder name holds the process id and the test's name, so tests running side by side do not
// share files. The folder is cleared but not made, so a test starts with no prefs.json unless it
// writes one.
struct Home {
  fs::path dir =
      fs::temp_directory_path() / ("fw-prefs-" + std::to_string(::getpid()) + "-" +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
  Home() { fs::remove_all(dir); }
  ~Home() { fs::remove_all(dir); }
  // The JSON must parse, since the result is dereferenced unchecked. A failed write is reported
  // and gives a default record, so the test runs on.
  Prefs patch(std::string_view json) {
    auto r = WritePrefs(dir, *jsval::Parse(json));
    EXPECT_TRUE(r) << (r ? "" : r.error().text());
    return r.value_or(Prefs{});
  }
  std::string file() { return ReadFile(dir / "prefs.json").value_or("<none>"); }
};

TEST(Prefs, DefaultsWithoutAFile) {
  Home h;
  // The comparison is on the exact text, so a change in member order fails as well as a change in
  // a default.
  EXPECT_EQ(MarshalJSON(ReadPrefs(h.dir)),
            R"({"proxies":{"on":true,"height":720},"seenVersion":null,"projectsFolder":null,"keys":null,)"
            R"("autoVersions":false,"showAutoVersions":false})");
  LibraryDeps d = FromDirs({.Data = h.dir});
  // An empty LibraryEnv counts as not set, and the root is then built from HomeEnv; once set, it
  // wins over HomeEnv.
  d.LibraryEnv = "";
  d.HomeEnv = "/home/ann";
  EXPECT_EQ(Library(d).LibraryRoot(), "/home/ann/Videos/Frindlewick/Projects");
  d.LibraryEnv = "/films";
  EXPECT_EQ(Library(d).LibraryRoot(), "/films");
}

// The Saved and Skills folders sit beside the default library folder, a trailing slash or not.
TEST(Prefs, SavedAndSkillsSitBesideTheLibraryFolder) {
  Home h;
  for (const char* lib : {"/w/Projects", "/w/Projects/", "/w/Projects//"}) {
    LibraryDeps d = FromDirs({.Data = h.dir});
    d.LibraryEnv = lib;
    Library l(d);
    EXPECT_EQ(l.SavedRoot(), "/w/Saved") << lib;
    EXPECT_EQ(l.SkillsRoot(), "/w/Skills") << lib;
    EXPECT_EQ(l.LibraryRoot(), lib);  // the library folder itself is taken as it is
  }
}

TEST(Prefs, PatchesMergeAndClean) {
  Home h;
  // The comma operator makes the folder before giving the path, since a stream does not create
  // folders. The unnamed stream closes at the end of the statement, so the text is on disk before
  // the first patch.
  std::ofstream((fs::create_directories(h.dir), h.dir / "prefs.json"))
      << R"({"skillsInstalled":["a"],"proxies":{"on":false,"height":540,"extra":1},"projectsFolder":"relative"})";
  // The cases share one file and run in order, each starting from what the last one left. The
  // first keeps "on" false from the file and lifts 540 to 1080; the text "720" then counts as a
  // number; 999 falls to the default, also 720; null proxies and an array change nothing there.
  struct Case {
    std::string patch, want;  // the record after the patch
  } cases[] = {
      {R"({"proxies":{"height":1080}})", R"({"on":false,"height":1080})"},
      {R"({"proxies":{"height":"720"}})", R"({"on":false,"height":720})"},
      {R"({"proxies":{"height":999}})", R"({"on":false,"height":720})"},
      {R"({"proxies":null,"seenVersion":"1.2.3-beta.1"})", R"({"on":false,"height":720})"},
      {R"([1,2])", R"({"on":false,"height":720})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(jsval::Stringify(value(h.patch(c.patch)).Get("proxies")), c.want) << c.patch;
  // The version was set by the fourth case and has outlived the array patch that followed it.
  EXPECT_EQ(ReadPrefs(h.dir).SeenVersion, "1.2.3-beta.1");
  // "1.2" is no full version, so it clears the stored one instead of leaving it; the file holds
  // null for it below.
  EXPECT_EQ(h.patch(R"({"seenVersion":"1.2"})").SeenVersion, "");
  auto file = jsval::Parse(h.file());
  ASSERT_TRUE(file);
  // Unknown keys keep their places; a patch without projectsFolder leaves it as it was, even unusable.
  EXPECT_EQ(file->Keys(),
            (std::vector<std::string>{"skillsInstalled", "proxies", "projectsFolder", "seenVersion", "keys",
                                      "autoVersions", "showAutoVersions"}));
  EXPECT_EQ(file->Get("projectsFolder").Str(), "relative");
  EXPECT_EQ(jsval::Stringify(file->Get("proxies")), R"({"on":false,"height":720,"extra":1})");
  EXPECT_EQ(file->Get("seenVersion").Kind(), jsval::kNull);
  EXPECT_EQ(h.file().substr(0, 24), "{\n  \"skillsInstalled\": [");
  EXPECT_EQ(h.file().back(), '\n');

  EXPECT_EQ(h.patch(R"({"projectsFolder":"/films/mine/"})").ProjectsFolder, "/films/mine");
  // A null that is present in the patch clears the folder, whereas leaving the member out keeps
  // it.
  EXPECT_EQ(h.patch(R"({"projectsFolder":null})").ProjectsFolder, "");
  EXPECT_EQ(jsval::Parse(h.file())->Get("projectsFolder").Kind(), jsval::kNull);
}

TEST(Prefs, ShortcutCleaning) {
  std::string strokes = "[";
  // The std::string around the comma makes + join text; two bare literals would not add. The list
  // holds k0 to k9, then a stroke of 41 characters and an empty one, and cleaning stops after k7.
  for (int i = 0; i < 10; i++) strokes += std::string(i ? "," : "") + "\"k" + std::to_string(i) + "\"";
  strokes += ",\"" + std::string(41, 'x') + "\",\"\"]";
  std::string many = "{";
  // Names a0 to a200 make 201 entries, one more than the limit, so 200 are expected at the end.
  for (int i = 0; i < 201; i++) many += std::string(i ? "," : "") + "\"a" + std::to_string(i) + "\":[\"x\"]";
  many += "}";
  // A scheme of 41 characters is one too long and voids everything. In the third case custom4 is
  // not one of the three names, "bad name" has a space and "notlist" holds no array, so only "go"
  // remains.
  struct Case {
    std::string in, want;
  } cases[] = {
      {R"({"scheme":")" + std::string(41, 's') + R"("})", "undefined"},
      {R"({"scheme":"default"})", R"({"scheme":"default","custom":{}})"},
      {R"({"scheme":"custom1","custom":{"custom4":{"base":"d","keys":{}},"custom2":{"base":"d","keys":{"go":)" +
           strokes + R"(,"bad name":["x"],"notlist":"x"}}}})",
       R"({"scheme":"custom1","custom":{"custom2":{"base":"d","keys":{"go":["k0","k1","k2","k3","k4","k5","k6","k7"]}}}})"},
      {R"({"scheme":"x","custom":{"custom1":{"base":"bad base"}}})", R"({"scheme":"x","custom":{}})"},
  };
  for (const auto& c : cases) {
    Value got = keysOf(*jsval::Parse(c.in));
    EXPECT_EQ(got.IsUndefined() ? "undefined" : jsval::Stringify(got), c.want) << c.in;
  }
  Value big =
      keysOf(*jsval::Parse(R"({"scheme":"x","custom":{"custom1":{"base":"d","keys":)" + many + "}}}"));
  EXPECT_EQ(big.Get("custom").Get("custom1").Get("keys").Len(), 200u);
}

// These are JavaScript's conversions, on which prefsOf leans for the proxy height: text is trimmed
// and may be hexadecimal, and a one-element array counts as its element.
TEST(Prefs, NumberOfAValue) {
  struct Case {
    std::string json;
    double want;
  } cases[] = {{"null", 0}, {"true", 1},    {"\" 12 \"", 12}, {"\"0x10\"", 16},
               {"[5]", 5},  {"[1,2]", NAN}, {"{}", NAN},      {"\"\"", 0}};
  for (const auto& c : cases) {
    double got = jsval::ToNumber(*jsval::Parse(c.json));
    // NaN is unequal even to itself, so EXPECT_EQ could not confirm it.
    if (std::isnan(c.want)) {
      EXPECT_TRUE(std::isnan(got)) << c.json;
    } else {
      EXPECT_EQ(got, c.want) << c.json;
    }
  }
  EXPECT_TRUE(std::isnan(jsval::ToNumber(Value())));
}

TEST(Prefs, UsableFolder) {
  Home h;
  // This folder lies beside the data folder, not in it, since anything inside h.dir is refused.
  fs::path ok = h.dir.parent_path() / ("fw-prefs-ok-" + std::to_string(::getpid()));
  fs::create_directories(h.dir);
  fs::create_directories(ok / "ro");
  ::chmod((ok / "ro").c_str(), 0500);
  // In the last case "sub" does not exist; the path is shortened as text to h.dir/inner, which
  // still lies in the data folder.
  struct Case {
    Value v;
    std::string want;
  } cases[] = {
      {Value::NewString("relative/x"), "Choose a folder by its full path."},
      {Value::NewNumber(3), "Choose a folder by its full path."},
      {Value::NewString("/"), "Choose a folder on that disk, not the disk itself."},
      {Value::NewString(h.dir.string()), "Frindlewick keeps its own settings there: choose another folder."},
      {Value::NewString((h.dir / "sub" / "..").string() + "/inner/"),
       "Frindlewick keeps its own settings there: choose another folder."},
  };
  for (const auto& c : cases) {
    auto r = usableFolder(c.v, h.dir);
    ASSERT_FALSE(r) << c.want;
    EXPECT_EQ(r.error().text(), c.want);
    EXPECT_TRUE(r.error().Is(ErrFolder));
  }
  if (::geteuid() != 0) {  // root writes anywhere
    auto ro = usableFolder(Value::NewString((ok / "ro").string()), h.dir);
    ASSERT_FALSE(ro);
    EXPECT_EQ(ro.error().text(), "That folder cannot be written to: choose another one.");
  }
  // "a" is never made, because the ".." is resolved in the text before any folder is created.
  auto good = usableFolder(Value::NewString((ok / "a" / ".." / "made").string() + "/"), h.dir);
  ASSERT_TRUE(good);
  EXPECT_EQ(*good, (ok / "made").string());
  EXPECT_TRUE(fs::is_directory(ok / "made"));
  // An empty folder shows that the write probe was removed again.
  EXPECT_TRUE(fs::is_empty(ok / "made"));
  ::chmod((ok / "ro").c_str(), 0700);
  fs::remove_all(ok);
}

}  // namespace
}  // namespace fw::library
