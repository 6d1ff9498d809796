/*
 * Writes small stylesheets and pages into a temporary folder and checks the families, page fonts
 * and JSON that ProjectFontsCache derives from them. Most tests make one Folder and one cache, and
 * some change files between calls to see what the cache notices. One test calls styleFiles
 * directly to pin down which files are listed and in what order.
 */
#include "fonts/project.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "fonts/internal.h"

namespace fw::fonts {
namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

// Process id and test name keep folders apart between runs and tests. The destructor also cleans
// up when an ASSERT leaves the test early.
struct Folder {
  fs::path root;
  explicit Folder(const std::string& name) {
    root = fs::temp_directory_path() / ("fw-project-fonts-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(root);
    fs::create_directories(root);
  }
  ~Folder() { fs::remove_all(root); }
  void put(const std::string& rel, const std::string& text) const {
    fs::create_directories((root / rel).parent_path());
    std::ofstream(root / rel, std::ios::binary) << text;
  }
};

// The pointer leads into p, so with a temporary Project it may be used only within the same
// expression. The name must match in case as well.
const ProjectFont* family(const Project& p, const std::string& name) {
  for (const ProjectFont& f : p.Fonts)
    if (f.Family == name) return &f;
  return nullptr;
}

V familyNames(const Project& p) {
  V out;
  for (const ProjectFont& f : p.Fonts) out.push_back(f.Family);
  return out;
}

TEST(ProjectFonts, FamiliesMergeByCaseWithWeightsAndRanges) {
  Folder f("merge");
  f.put("a.css", "@font-face{font-family:'Example Sans';font-weight:250 750;src:local(X)}");
  f.put("b/b.css", "@font-face{font-family:example sans;font-weight:400;font-style:italic;src:local(Y)}");
  // The oblique face is expected among the italics, so both weights land there; with no upright
  // face, they serve as the family's weights too.
  f.put("c.css",
        "@font-face{font-family:Only Italic;font-style:italic;font-weight:700;src:local(Z)}"
        "@font-face{font-family:Only Italic;font-style:oblique;font-weight:300;src:local(Z)}");
  ProjectFontsCache cache;
  Project p = cache.ProjectFonts(f.root);
  EXPECT_EQ(familyNames(p), (V{"Example Sans", "Only Italic"}));
  const ProjectFont* ex = family(p, "Example Sans");
  ASSERT_TRUE(ex);
  EXPECT_EQ(ex->Weights, (std::vector<double>{250, 300, 400, 500, 600, 700, 750}));
  EXPECT_EQ(ex->Italics, std::vector<double>{400});
  EXPECT_EQ(*ex->Variable, std::make_pair(250.0, 750.0));
  ASSERT_EQ(ex->Faces.size(), 2u);
  // Faces keep the order of the listing, where a.css comes before b/b.css.
  EXPECT_EQ(ex->Faces[1].File, "b/b.css");
  const ProjectFont* it = family(p, "Only Italic");
  EXPECT_EQ(it->Weights, (std::vector<double>{300, 700}));
  EXPECT_EQ(it->Italics, (std::vector<double>{300, 700}));
  EXPECT_FALSE(it->Variable);
  EXPECT_TRUE(
      ProjectJSON(Project{.Fonts = {*it}})
          .starts_with(
              R"({"fonts":[{"family":"Only Italic","weights":[300,700],"italics":[300,700],"faces":[{)"));
}

TEST(ProjectFonts, MissingWhenOnlyAbsentProjectFiles) {
  Folder f("missing");
  f.put("fonts/here.woff2", "x");
  // The URLs are relative to css/, so ../fonts/none.woff2 becomes fonts/none.woff2 under the root.
  // Each family but NoSources names that absent file, and all but Gone add a source that clears
  // the flag.
  f.put("css/site.css",
        "@font-face{font-family:Gone;src:url(../fonts/none.woff2)}"
        "@font-face{font-family:Here;src:url(../fonts/none.woff2),url(../fonts/here.woff2)}"
        "@font-face{font-family:Elsewhere;src:url(../fonts/none.woff2),local(Elsewhere)}"
        "@font-face{font-family:Web;src:url(../fonts/none.woff2),url(https://x.example/w.woff2)}"
        "@font-face{font-family:NoSources}");
  ProjectFontsCache cache;
  Project p = cache.ProjectFonts(f.root);
  EXPECT_TRUE(family(p, "Gone")->Missing);
  EXPECT_FALSE(family(p, "Here")->Missing);
  EXPECT_FALSE(family(p, "Elsewhere")->Missing);
  EXPECT_FALSE(family(p, "Web")->Missing);
  EXPECT_FALSE(family(p, "NoSources")->Missing);
  std::string json = ProjectJSON(Project{.Fonts = {*family(p, "Gone")}});
  EXPECT_EQ(
      json,
      R"({"fonts":[{"family":"Gone","weights":[400],"faces":[{"family":"Gone","weight":[400,400],)"
      R"("style":"normal","src":[{"path":"fonts/none.woff2"}],"file":"css/site.css"}],"missing":true}]})");
  // Adding a local source to the family clears it.
  f.put("css/zz.css", "@font-face{font-family:gone;src:local(Gone)}");
  // The family is still called "Gone": css/site.css is listed before css/zz.css, and the first
  // face's spelling names the group.
  EXPECT_FALSE(family(cache.ProjectFonts(f.root), "Gone")->Missing);
}

TEST(ProjectFonts, PageVisitsEachReachedFileOnce) {
  Folder f("page");
  f.put("shots/intro.html",
        "<link rel=stylesheet href=../css/a.css><style>h1{font-family:PageUse}</style>"
        "<style>@font-face{font-family:InPage;src:local(P)}</style>");
  f.put("css/a.css", "@import 'b.css'; @font-face{font-family:FromA;src:local(A)} p{font-family:AUse}");
  // a.css and b.css import each other, so the walk ends only because each file is visited once.
  f.put("css/b.css",
        "@import url(a.css); @font-face{font-family:FromB;src:local(B)} i{font-family:BUse,AUse}");
  f.put("css/other.css", "@font-face{font-family:Unreached;src:local(U)}");
  ProjectFontsCache cache;
  Project p = cache.ProjectFonts(f.root, "shots/intro.html");
  ASSERT_TRUE(p.Page);
  EXPECT_EQ(p.Page->Path, "shots/intro.html");
  // Listing order, not visit order: the css folder comes before shots, so InPage is last although
  // the page itself is visited first.
  EXPECT_EQ(p.Page->Declared, (V{"FromA", "FromB", "InPage"}));
  // Visit order: the page, then a.css, then b.css, whose second AUse is dropped.
  EXPECT_EQ(p.Page->Used, (V{"PageUse", "AUse", "BUse"}));
  EXPECT_EQ(familyNames(p), (V{"FromA", "FromB", "InPage", "Unreached"}));
  // A page that is not there gives empty lists and the same families.
  Project none = cache.ProjectFonts(f.root, "shots/none.html");
  EXPECT_EQ(ProjectJSON(none).substr(ProjectJSON(none).find("\"page\"")),
            R"("page":{"path":"shots/none.html","declared":[],"used":[]}})");
  EXPECT_EQ(familyNames(none), familyNames(p));
  EXPECT_FALSE(cache.ProjectFonts(f.root).Page);
}

TEST(ProjectFonts, StyleFilesPassOverHiddenDeepAndNodeModules) {
  Folder f("walk");
  std::string deep = "1/2/3/4/5/6/7/8/";
  f.put(deep + "ok.css", "");
  f.put(deep + "9/tooDeep.css", "");
  f.put("node_modules/x.css", "");
  f.put("sub/node_modules/y.css", "");
  f.put(".film/cache/z.css", "");
  f.put(".hidden.css", "");
  f.put("B.HTM", "");
  f.put("a.html", "");
  f.put("notes.txt", "");
  fs::create_symlink(f.root / "a.html", f.root / "link.css");
  // Names sort by byte value, so the folder 1 comes first and the capital B before the small a.
  // link.css has a fitting extension but is left out as a link.
  EXPECT_EQ(styleFiles(f.root), (V{deep + "ok.css", "B.HTM", "a.html"}));
  EXPECT_TRUE(styleFiles(f.root / "none").empty());
}

TEST(ProjectFonts, ChangesAreSeenBySizeOrTime) {
  Folder f("change");
  f.put("a.css", "@font-face{font-family:One;src:local(A)}");
  ProjectFontsCache cache;
  EXPECT_EQ(familyNames(cache.ProjectFonts(f.root)), V{"One"});
  // Same size, same modification time: the kept facts stand.
  auto when = fs::last_write_time(f.root / "a.css");
  // "Two" is as long as "One", so the size stays the same, and with the old time restored nothing
  // tells the cache of the change.
  f.put("a.css", "@font-face{font-family:Two;src:local(A)}");
  fs::last_write_time(f.root / "a.css", when);
  EXPECT_EQ(familyNames(cache.ProjectFonts(f.root)), V{"One"});
  fs::last_write_time(f.root / "a.css", when + std::chrono::seconds(1));
  EXPECT_EQ(familyNames(cache.ProjectFonts(f.root)), V{"Two"});
  // The deleted file is no longer listed, so its facts go and its family with them.
  fs::remove(f.root / "a.css");
  EXPECT_TRUE(cache.ProjectFonts(f.root).Fonts.empty());
}

}  // namespace
}  // namespace fw::fonts
