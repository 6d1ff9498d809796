/*
 * Runs the font routes inside a live studio and compares their answers with what the computer and
 * a small project hold. FontStudio starts the studio with the routes added, makes one project, p1,
 * and sends requests with the launch key. The first test takes fc-list as its yardstick for the
 * installed list. The second writes style files, moves film.html away and back, and last asks
 * without the key.
 */
#include "fonts/routes.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "base/process.h"
#include "jsval/value.h"
#include "studio/live_testing.h"

namespace fw::fonts {
namespace {

namespace st = studio::testing;
namespace fs = std::filesystem;

struct FontStudio {
  std::unique_ptr<st::Live> live;
  fs::path root;
  explicit FontStudio(const std::string& name, RouteDeps d = {}) {
    live = std::make_unique<st::Live>(name, [d](studio::EditorDeps& deps) {
      deps.Routes.push_back([d](route::Router::Group& api, const routehost::RouteHost& h) {
        // d is const inside this lambda, so the studio's own guard is put into a copy.
        RouteDeps with = d;
        with.Projects = h.Projects;
        AddRoutes(api, with);
      });
    });
    root = live->home / "proj";
    st::WriteFile(root / "film.html", "<!doctype html>");
    st::PutProject(*live->lib, {.ID = "p1", .Path = root.string()});
  }
  st::Reply get(const std::string& target) { return live->get(target, {{"x-studio-key", live->key}}); }
};

// Every font file fontconfig lists on this computer is read, under the family fontconfig gives it
// first, with the script its names say (the CJK fonts the setup installs among them).
TEST(FontRoutes, InstalledFontsHoldEveryFamilyFontconfigLists) {
  FontStudio s("fonts-installed");
  st::Reply r = s.get("/api/fonts");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header("Cache-Control"), "no-store");
  auto v = jsval::Parse(r.body);
  ASSERT_TRUE(v);
  jsval::Value list = v->Get("fonts");
  ASSERT_EQ(list.Kind(), jsval::kArray);
  std::set<std::string> families;
  std::map<std::string, std::string> locales;
  for (const jsval::Value& o : list.Items()) {
    families.insert(o.Get("family").Str());
    // Faces of one family share an entry here, and the last one listed sets its locale.
    locales[o.Get("family").Str()] = o.Get("locale").Str();
  }
  // fontconfig's first family name of each sfnt font file it lists.
  ProcessOptions fcList{.argv = {"fc-list", "--format", "%{family[0]}|%{file}\\n"}};
  auto listed = fw::Run(fcList);
  ASSERT_TRUE(listed) << listed.error().text();
  std::istringstream lines(listed->out);
  int checked = 0;
  for (std::string line; std::getline(lines, line);) {
    auto bar = line.find('|');
    std::string fam = line.substr(0, bar), file = line.substr(bar + 1);
    std::string ext = fs::path(file).extension().string();
    // Extensions are compared in lower case, so a file named .TTF is checked as well.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // fontconfig also lists other kinds, such as bitmap fonts, which are left out of the
    // comparison.
    if (ext != ".ttf" && ext != ".otf" && ext != ".ttc" && ext != ".otc") continue;
    EXPECT_TRUE(families.contains(fam)) << fam << " of " << file;
    ++checked;
  }
  // Without this, an empty fc-list output would let the test pass with nothing compared.
  EXPECT_GT(checked, 0) << "fontconfig lists no font";
  // The locale checks run just where the SC family is installed, and then expect JP and KR beside
  // it; a missing family would read as an empty locale.
  if (families.contains("Noto Sans CJK SC")) {
    EXPECT_EQ(locales["Noto Sans CJK SC"], "zh-CN");
    EXPECT_EQ(locales["Noto Sans CJK JP"], "ja-JP");
    EXPECT_EQ(locales["Noto Sans CJK KR"], "ko-KR");
  }
  // Asked again, the same list.
  EXPECT_EQ(s.get("/api/fonts").body, r.body);
}

TEST(FontRoutes, ProjectFontsWithAndWithoutThePage) {
  // With no folders to scan, the installed list is empty whatever the computer holds, so the
  // answer can be compared exactly.
  FontStudio s("fonts-project", {.Installed = std::make_shared<InstalledFonts>(InstalledDeps{.Folders = [] {
                                   return std::vector<fs::path>{};
                                 }})});
  st::WriteFile(s.root / "css/site.css", "@font-face{font-family:'Site';src:url(fonts/site.woff2) format('woff2')}");
  st::WriteFile(s.root / "shot.html", "<link rel=stylesheet href=css/site.css><p style=\"font-family:Site\">");
  EXPECT_EQ(s.get("/api/fonts").body, R"({"fonts":[]})");
  // The url in css/site.css resolves against css/, hence css/fonts/site.woff2. The test writes no
  // such file, and the expected answer says missing.
  const std::string fonts =
      R"({"fonts":[{"family":"Site","weights":[400],"faces":[{"family":"Site","weight":[400,400],"style":"normal",)"
      R"("src":[{"path":"css/fonts/site.woff2","format":"woff2"}],"file":"css/site.css"}],"missing":true}])";
  st::Reply r = s.get("/api/projects/p1/fonts?page=shot.html");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, fonts + R"(,"page":{"path":"shot.html","declared":["Site"],"used":["Site"]}})");
  // None of these is a usable page: the first leaves the project, the second has a scheme, the
  // third decodes to a backslash and the last is empty. The answer then carries no page member.
  for (const std::string page : {"../x.html", "data:x", "a%5Cb.html", ""})
    EXPECT_EQ(s.get("/api/projects/p1/fonts?page=" + page).body, fonts + "}") << page;
  st::Reply unknown = s.get("/api/projects/nope/fonts");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_TRUE(jsval::Parse(unknown.body)->Get("error").Kind() == jsval::kString) << unknown.body;
  // A project whose film.html is gone is no film to list fonts of.
  fs::rename(s.root / "film.html", s.root / "film.html.away");
  st::Reply filmless = s.get("/api/projects/p1/fonts");
  EXPECT_EQ(filmless.status, 410) << filmless.body;
  EXPECT_EQ(jsval::Parse(filmless.body)->Get("code").Str(), "missing-film") << filmless.body;
  // The film is put back so that the 401 below can come from the missing key alone.
  fs::rename(s.root / "film.html.away", s.root / "film.html");
  // Without the launch key neither route answers, and nothing is scanned for the asker.
  for (const std::string target : {"/api/fonts", "/api/projects/p1/fonts"}) {
    st::Reply r = s.live->get(target);
    EXPECT_EQ(r.status, 401) << target;
    EXPECT_EQ(r.body.find("fonts"), std::string::npos) << target << ": " << r.body;
  }
}

}  // namespace
}  // namespace fw::fonts
