/*
 * Runs the closure against small projects written to temporary folders and compares the exact set
 * of paths found. Files that must stay out are written next to those that must come in, so a rule
 * that grows too wide fails as surely as one that is too narrow. A hand-made View covers missing
 * sizes and exceptions, which a real folder does not easily produce, and the last test checks the
 * plain project listing.
 */
#include "pagerefs/closure.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "history/testutil_test.h"

namespace fw::pagerefs {
namespace {
namespace fs = std::filesystem;
using namespace history::testing;

std::string film(std::string_view clips) {
  return "<!doctype html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n</head>\n<body>\n<section>\n" +
         std::string(clips) + "</section>\n</body>\n</html>\n";
}

// The map is ordered by path, so expected lists must be in byte order, with .film first.
std::vector<std::string> keys(const std::map<std::string, std::int64_t>& m) {
  std::vector<std::string> out;
  for (const auto& [k, v] : m) out.push_back(k);
  return out;
}

TEST(FilmClosure, PageClipBringsItsImageItsScriptsAndSmallSiblings) {
  TempDir t;
  Put(t.path / "film.html", film("<iframe src=\"shots/a.html\" at=\"0\"></iframe>\n<video "
                                 "src=\"assets/talk.mp4\" at=\"1\"></video>\n"));
  Put(t.path / "shots/a.html",
      "<img src=\"img/x.png\"><script src=\"../lib/app.js\"></script>"
      "<script type=\"importmap\">{\"imports\":{\"three/\":\"../vendor/three/\"}}</script>"
      "<link rel=stylesheet href=\"../styles/big.css\">");
  Put(t.path / "shots/img/x.png", "png");
  // Nothing names this script or the font below; they come in only as neighbours of shots/a.html.
  Put(t.path / "shots/b.js", "b");
  Put(t.path / "shots/font.woff2", "f");
  // One byte over the 2097152 allowed for a file beside a page.
  Put(t.path / "shots/huge.json", std::string(2097153, 'x'));
  Put(t.path / "shots/note.txt", "no");
  // Over the scan limit, so the style sheet is kept but its import is not followed and never.css
  // stays out.
  Put(t.path / "styles/big.css", "@import 'never.css';" + std::string(5 * 1024 * 1024, ' '));
  Put(t.path / "styles/never.css", "x");
  // img/y.png exists only under the page's folder, not under lib, so it shows the second base at
  // work. The three/ import needs the map declared in shots/a.html.
  Put(t.path / "lib/app.js",
      "load('img/y.png'); load('img/x.png'); import('three/addons/z.js'); load(`../assets/${n}.png`); "
      "load('bare'); load('.git/config');");
  Put(t.path / "shots/img/y.png", "y");
  Put(t.path / "vendor/three/addons/z.js", "z");
  Put(t.path / "assets/1.png", "1");
  Put(t.path / "assets/2.png", "2");
  // Name templates match within one folder, so a file in a sub-folder is not reached.
  Put(t.path / "assets/sub/3.png", "3");
  Put(t.path / "assets/talk.mp4", "mp4");
  Put(t.path / "assets/talk.en.vtt", "v");
  Put(t.path / "assets/talk.zh-Hans.srt", "s");
  // Shares the stem of talk.mp4 but has no caption extension; other.vtt below has the extension
  // but not the stem.
  Put(t.path / "assets/talk.txt", "t");
  Put(t.path / "assets/other.vtt", "o");
  Put(t.path / ".film/settings.json", "{}");
  Put(t.path / ".film/cache/x.json", "{}");
  // Exists on purpose: load('bare') must be ignored because of how the string looks, not because
  // the file is missing.
  Put(t.path / "bare", "b");
  auto got = FilmClosure(*FolderView(t.path));
  EXPECT_THAT(keys(got), ::testing::ElementsAre(
                             ".film/settings.json", "assets/1.png", "assets/2.png", "assets/talk.en.vtt",
                             "assets/talk.mp4", "assets/talk.zh-Hans.srt", "film.html", "lib/app.js",
                             "shots/a.html", "shots/b.js", "shots/font.woff2", "shots/img/x.png",
                             "shots/img/y.png", "styles/big.css", "vendor/three/addons/z.js"));
  // The import statement is 20 characters long, followed by 5 MiB of spaces.
  EXPECT_EQ(got["styles/big.css"], 20 + 5 * 1024 * 1024);
}

TEST(FilmClosure, NoFilmNoClosureAndOverrideStylesResolveAgainstTheClip) {
  TempDir t;
  Put(t.path / ".film/settings.json", "{}");
  // State files alone make no closure; without film.html the result is empty.
  EXPECT_TRUE(FilmClosure(*FolderView(t.path)).empty());
  Put(t.path / "film.html",
      film("<iframe src=\"shots/a.html\" at=\"0\" "
           "overrides='[{\"at\":\".t\",\"style\":{\"background\":\"url(bg.png)\"}}]'></iframe>\n"));
  Put(t.path / "shots/bg.png", "bg");
  // shots/a.html is never written, yet its override still brings in the background image.
  auto got = FilmClosure(*FolderView(t.path));
  EXPECT_TRUE(got.contains("shots/bg.png")) << ::testing::PrintToString(keys(got));
  EXPECT_TRUE(got.contains(".film/settings.json"));
}

// A view whose film.html cannot be sized and whose other questions throw.
class OddView : public View {
 public:
  std::optional<std::vector<std::string>> List(std::string_view) const override {
    throw std::runtime_error("x");
  }
  std::optional<std::int64_t> Size(std::string_view p) const override {
    if (p == "a.png") return 3;
    if (p == "film.html") return std::nullopt;
    // The studio state lookups end here, so the walk must treat the exception as a missing file
    // and carry on.
    throw std::runtime_error("x");
  }
  std::optional<std::string> Text(std::string_view p) const override {
    if (p == "film.html") return film("<img src=\"a.png\" at=\"0\">\n");
    return std::nullopt;
  }
};

TEST(FilmClosure, FilmWithoutSizeAndThrowingViews) {
  OddView v;
  auto got = FilmClosure(v);
  // With no size from the view, the length of the film's text is reported.
  EXPECT_EQ(got["film.html"], static_cast<std::int64_t>(v.Text("film.html")->size()));
  EXPECT_EQ(got["a.png"], 3);
  EXPECT_EQ(got.size(), 2u);
}

TEST(ProjectFiles, LeavesOutToolFoldersAndLinks) {
  TempDir t;
  Put(t.path / "a.txt", "abc");
  Put(t.path / "x/node_modules/m.js", "m");
  Put(t.path / "x/.git/HEAD", "h");
  Put(t.path / ".film/settings.json", "{}");
  Put(t.path / "x/y/b.txt", "b");
  // The target is an ordinary file, so only its being a link keeps it out.
  fs::create_symlink(t.path / "a.txt", t.path / "link.txt");
  EXPECT_EQ(ProjectFiles(t.path, true),
            (std::map<std::string, std::int64_t>{{"a.txt", 3}, {"x/y/b.txt", 1}}));
  // Without sizes the paths are still listed, each with 0.
  EXPECT_EQ(ProjectFiles(t.path, false).at("a.txt"), 0);
}

}  // namespace
}  // namespace fw::pagerefs
