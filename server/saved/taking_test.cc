// Taking Saved items into a project on real folders: plain files, clip, group and page bundles, what
// is kept when taken twice, the refusals, and paths that try to leave the project or the library.
#include "saved/taking.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "base/files.h"
#include "filmwrite/paths.h"
#include "saved/internal.h"
#include "saved/store_internal.h"

namespace fw::saved {
namespace {
namespace fs = std::filesystem;
using jsval::Value;

void putTaken(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

struct Library {
  fs::path dir, lib, project, other;
  Store store;
  explicit Library(const std::string& name) {
    dir = fs::temp_directory_path() / ("fw-take-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(dir);
    lib = dir / "Saved";
    project = dir / "film";
    other = dir / "elsewhere";
    store = {.Root = lib};
    fs::create_directories(project);
    fs::create_directories(other);
  }
  ~Library() { fs::remove_all(dir); }
  // A bundle written as a save writes it: the record and the files under files/.
  void bundle(const std::string& rel, const std::string& record, const std::vector<std::string>& files) {
    putTaken(lib / rel / "saved.json", record);
    for (const std::string& f : files) putTaken(lib / rel / "files" / f, "bytes of " + f);
  }
  Result<Value> take(const std::string& place) const {
    return takeSaved(store, project, Value::NewString(place));
  }
  std::string slurp(const fs::path& p) const { return ReadFile(p).value_or("<none>"); }
};

TEST(SavedPlaceNames, CleanedElementByElement) {
  struct Case {
    std::string in, out;
  } cases[] = {{"Intros/Logo sting", "Intros/Logo-sting"},
               {"a  &  b/--x--", "a-b/x"},
               {"Ｌｏｇｏ ①", "Logo-1"},  // compatibility forms fold before cleaning
               {"片头/标志 动画", "片头/标志-动画"},
               {"v1.2_final", "v1.2_final"},
               {"!!!/ok", "saved/ok"},
               {"..", ".."}};
  for (const Case& c : cases) EXPECT_EQ(filmwrite::placeName(c.in), c.out) << c.in;
}

TEST(SavedTaking, ClipGroupAndPageBundles) {
  Library l("bundles");
  l.bundle(
      "Intros/Logo sting",
      R"({"version":2,"kind":"clip","clip":{"id":"x","src":"assets/logo.mp4","time":[1,2]},"savedAt":"t"})",
      {"assets/logo.mp4"});
  auto clip = l.take("saved/Intros/Logo sting");
  ASSERT_TRUE(clip) << clip.error().text();
  EXPECT_EQ(jsval::Stringify(*clip),
            R"({"clip":{"id":"x","src":"saved/Intros/Logo-sting/assets/logo.mp4","time":[1,2]}})");
  EXPECT_EQ(l.slurp(l.project / "saved/Intros/Logo-sting/assets/logo.mp4"), "bytes of assets/logo.mp4");

  // Taken again, the copy the project changed meanwhile is kept.
  putTaken(l.project / "saved/Intros/Logo-sting/assets/logo.mp4", "changed here");
  ASSERT_TRUE(l.take("saved/Intros/Logo sting"));
  EXPECT_EQ(l.slurp(l.project / "saved/Intros/Logo-sting/assets/logo.mp4"), "changed here");

  l.bundle("Two",
           R"({"kind":"group","clips":[{"track":1,"at":0.5,"clip":{"src":"a/b.png"}},)"
           R"({"clip":{"src":"c.mp3","gain":2}}]})",
           {"a/b.png", "c.mp3"});
  auto group = l.take("saved/Two");
  ASSERT_TRUE(group) << group.error().text();
  EXPECT_EQ(jsval::Stringify(*group), R"({"clips":[{"track":1,"at":0.5,"clip":{"src":"saved/Two/a/b.png"}},)"
                                      R"({"clip":{"src":"saved/Two/c.mp3","gain":2}}]})");

  l.bundle("Pages/Title", R"({"kind":"page","path":"shots/title.html"})",
           {"shots/title.html", "shots/bg.png"});
  auto page = l.take("saved/Pages/Title");
  ASSERT_TRUE(page) << page.error().text();
  EXPECT_EQ(jsval::Stringify(*page), R"({"path":"saved/Pages/Title/shots/title.html"})");
  EXPECT_TRUE(fs::exists(l.project / "saved/Pages/Title/shots/bg.png"));
}

TEST(SavedTaking, PlainFilesAndRefusals) {
  Library l("plain");
  putTaken(l.lib / "Stills/sky.png", "sky");
  for (int i = 0; i < 2; i++) {
    auto got = l.take("saved/Stills/sky.png");
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(jsval::Stringify(*got), R"({"path":"assets/sky.png"})");
  }
  putTaken(l.project / "assets/sky.png", "another sky");
  EXPECT_EQ(jsval::Stringify(*l.take("saved/Stills/sky.png")), R"({"path":"assets/sky 2.png"})");

  putTaken(l.lib / "Stills/notes.txt", "");
  fs::create_directories(l.lib / "Intros");
  struct Case {
    Value place;
    int status;
    std::string error;
  } cases[] = {{Value::NewString("saved"), 400, "a thing in Saved, please"},
               {Value::NewString(""), 400, "a thing in Saved, please"},
               {Value(), 400, "a place in Saved, please"},
               {Value::NewNumber(3), 400, "a place in Saved, please"},
               {Value::NewString("Intros"), 400, "a place in Saved, please"},
               {Value::NewString("saved/Intros"), 400, "That is a folder: open it and pick what is in it."},
               {Value::NewString("saved/Gone"), 404, "That is not in Saved any more."},
               {Value::NewString("saved/Stills/notes.txt"), 400, "the file is empty"},
               {Value::NewString("saved/../elsewhere"), 400, "../elsewhere is not a path inside the project"},
               {Value::NewString("saved//etc/passwd"), 400, "/etc/passwd is not a path inside the project"},
               {Value::NewString(std::string("saved/Stills/sky.png\0x", 22)), 400, "which file?"},
               {Value::NewString("saved/.film/x"), 400, ".film/x is not a path inside the project"}};
  for (const Case& c : cases) {
    auto got = takeSaved(l.store, l.project, c.place);
    ASSERT_FALSE(got) << jsval::Stringify(c.place);
    EXPECT_EQ(got.error().HttpStatus(), c.status) << jsval::Stringify(c.place);
    EXPECT_EQ(got.error().text(), c.error) << jsval::Stringify(c.place);
  }
}

TEST(SavedTaking, NoWayOutOfTheProjectOrTheLibrary) {
  Library l("links");
  putTaken(l.other / "secret.txt", "outside");
  // A link in the library leading out is refused as a path, and a link inside a bundle's files is
  // passed over, so nothing from outside reaches the project.
  fs::create_directory_symlink(l.other, l.lib.parent_path() / "Saved-out");
  fs::create_directories(l.lib);
  fs::create_directory_symlink(l.other, l.lib / "out");
  EXPECT_EQ(l.take("saved/out/secret.txt").error().text(), "out/secret.txt is not a path inside the project");
  l.bundle("Leaky", R"({"kind":"clip","clip":{"src":"assets/a.png"}})", {"assets/a.png"});
  fs::create_symlink(l.other / "secret.txt", l.lib / "Leaky/files/assets/secret.txt");
  fs::create_directory_symlink(l.other, l.lib / "Leaky/files/outdir");
  ASSERT_TRUE(l.take("saved/Leaky"));
  EXPECT_TRUE(fs::exists(l.project / "saved/Leaky/assets/a.png"));
  EXPECT_FALSE(fs::exists(l.project / "saved/Leaky/assets/secret.txt"));
  EXPECT_FALSE(fs::exists(l.project / "saved/Leaky/outdir"));

  // The project's own saved folder a link out of it: the copy is refused, nothing lands outside.
  fs::remove_all(l.project / "saved");
  fs::create_directory_symlink(l.other, l.project / "saved");
  auto got = l.take("saved/Leaky");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().HttpStatus(), 400);
  EXPECT_EQ(got.error().text(), "saved/Leaky/assets/a.png is not a path inside the project");
  EXPECT_FALSE(fs::exists(l.other / "Leaky"));
  // A place that climbs is refused by the project path rules too.
  auto climb = filmwrite::copyIn(l.lib / "Leaky/files", {"assets/a.png"}, l.project, "saved/../../elsewhere");
  ASSERT_FALSE(climb);
  EXPECT_EQ(climb.error().text(), "saved/../../elsewhere/assets/a.png is not a path inside the project");
  EXPECT_FALSE(fs::exists(l.other / "assets"));
}

TEST(SavedTaking, ABundleWhoseFilesAreNoFolderOfItsOwnIsRefused) {
  Library l("crafted");
  fs::path data = l.dir / "data";
  putTaken(data / "key", "launch key");
  putTaken(data / "run.json", "{}");
  l.store.Data = data;
  const std::string record = R"({"version":2,"kind":"clip","clip":{"src":"key"}})";
  struct Case {
    std::string name;
    std::function<void(const fs::path& files)> make;
    std::string why;
  } cases[] = {
      {"ToData", [&](const fs::path& f) { fs::create_directory_symlink(data, f); },
       "its files are not a folder of its own"},
      {"ToProc", [](const fs::path& f) { fs::create_directory_symlink("/proc/self", f); },
       "its files are not a folder of its own"},
      {"AFile", [](const fs::path& f) { putTaken(f, "not a folder"); },
       "its files are not a folder of its own"},
      // A data folder kept inside a bundle's files would go along with them.
      {"HoldsData",
       [&](const fs::path& f) {
         fs::create_directories(f);
         fs::rename(data, f / "data");
         data = f / "data";
         l.store.Data = data;
       },
       "its files hold Studio's own data folder"},
  };
  for (auto& c : cases) {
    putTaken(l.lib / c.name / "saved.json", record);
    c.make(l.lib / c.name / "files");
    auto got = l.take("saved/" + c.name);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().HttpStatus(), 422) << c.name;
    EXPECT_EQ(got.error().text(),
              "That saved item is damaged: " + c.why + ". Save it again from its project.")
        << c.name;
    EXPECT_FALSE(fs::exists(l.project / "saved" / c.name)) << c.name;
  }
  // A Saved library kept inside the data folder gives nothing of it out either.
  fs::path home = l.dir / "home";
  Store inData{.Root = home / "Saved", .Data = home};
  putTaken(inData.Root / "Pkg/saved.json", record);
  putTaken(inData.Root / "Pkg/files/key", "copied key");
  auto got = takeSaved(inData, l.project, Value::NewString("saved/Pkg"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(),
            "That saved item is damaged: its files are in Studio's own data folder. Save it again from its "
            "project.");
  EXPECT_FALSE(fs::exists(l.project / "saved/Pkg"));
}

// A sub-folder or a file of the bundle swapped for a link between the listing and its copy, made to
// happen every time by the seam before each copy: the link is refused, never followed, and the key
// it leads to does not land in the project.
TEST(SavedTaking, ALinkSwappedInAfterTheListingIsNotFollowed) {
  Library l("swapped");
  fs::path data = l.dir / "data";
  putTaken(data / "key", "launch key");
  putTaken(data / "assets" / "a.png", "launch key");
  struct Case {
    std::string name, swapped;  // the file whose copy the swap comes before
    std::function<void(const fs::path& files)> swap;
  } cases[] = {
      {"Folder", "assets/a.png",
       [&](const fs::path& f) {
         fs::remove_all(f / "assets");
         fs::create_directory_symlink(data / "assets", f / "assets");
       }},
      {"File", "assets/a.png",
       [&](const fs::path& f) {
         fs::remove(f / "assets" / "a.png");
         fs::create_symlink(data / "key", f / "assets" / "a.png");
       }},
      {"Deeper", "assets/deep/a.png",
       [&](const fs::path& f) {
         fs::remove_all(f / "assets" / "deep");
         fs::create_directory_symlink(data / "assets", f / "assets" / "deep");
       }},
  };
  for (auto& c : cases) {
    l.bundle(c.name, R"({"version":2,"kind":"clip","clip":{"src":")" + c.swapped + R"("}})", {c.swapped});
    fs::path files = l.lib / c.name / "files";
    int calls = 0;
    l.store.BeforeTakenCopy = [&](const std::string& file) {
      calls++;
      if (file == c.swapped) c.swap(files);
    };
    auto got = l.take("saved/" + c.name);
    EXPECT_EQ(calls, 1) << c.name;
    EXPECT_FALSE(got) << c.name;
    if (!got) {
      EXPECT_EQ(got.error().HttpStatus(), 422) << c.name;
      EXPECT_EQ(got.error().text(),
                "That saved item is damaged: one of its files is a link or no plain file any more. Save it "
                "again from its project.")
          << c.name;
    }
    EXPECT_NE(l.slurp(l.project / "saved" / c.name / c.swapped), "launch key") << c.name;
  }
}

}  // namespace
}  // namespace fw::saved
