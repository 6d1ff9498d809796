/*
 * Exercises the subtitle burn-in wrapper from the inside out: the escaping of JSON placed in a
 * script, the text of the generated page, the folder that holds the page, and the decision whether
 * a wrapper is needed at all. The page tests work on strings alone, while the folder tests build a
 * scratch project in the temporary directory and clear it before and after. Geometry comes from
 * FrameBox, so a change to its rounding shows up here as changed pixel numbers in the page.
 */
#include "exports/burn.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "base/files.h"
#include "exports/internal.h"
#include "jsassets/assets.h"

namespace fw::exports {
namespace {

namespace fs = std::filesystem;

TEST(BurnPage, JsonForAScript) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {R"("a</script>b")", R"("a\u003c/script>b")"},
      {R"("x\u2028y\u2029")", "\"x\u2028y\u2029\""},
      {R"("\u0008\u000C")", R"("\b\f")"},
      {R"("\\u2028 \"<")", R"("\\u2028 \"\u003c")"},  // an escaped backslash is not an escape
      {R"("\u00e9")", R"("\u00e9")"},
  };
  for (const Case& c : cases) EXPECT_EQ(jsonJS(c.in), c.want) << c.in;
}

TEST(BurnPage, FramesTheFilmAndEmbedsCuesAsScriptSafeJson) {
  // The text carries both a closing script tag, which would end the page's script early, and a
  // real U+2028 character, which must come through raw.
  captions::Cue cue{.StartMs = 0, .DurMs = 1000, .Text = "</script><b>x</b>\u2028y"};
  captions::Style off = captions::DefaultStyle();
  // The style is stored as off, yet the page is expected to say "on":true: a wrapper that is being
  // built shows its subtitles whatever the stored switch says.
  off.On = false;
  // A 9:16 frame around a wide film: the subtitles are laid out over the tall box.
  Box tall = FrameBox(1920, 1080, "9:16", "contain");
  auto page = BurnHTML(1920, 1080, true, {cue}, false, tall, off);
  ASSERT_TRUE(page) << page.error().what();
  // The box height is 1920 * 16 / 9 = 3413.33, made even as 3414, and the film sits centred in it
  // at (3414 - 1080) / 2 = 1167 from the top.
  EXPECT_NE(page->find("html,body{margin:0;width:1920px;height:3414px;overflow:hidden;background:#000}\n"
                       "#film{position:absolute;left:0px;top:1167px;width:1920px;height:1080px;border:0;"
                       "transform:scale(1);transform-origin:0 0}\n"),
            std::string::npos)
      << *page;
  EXPECT_NE(page->find("const size = { w: 1920, h: 3414 };\n"), std::string::npos);
  EXPECT_NE(page->find("frame.src = \"/film.html\";"), std::string::npos);
  EXPECT_NE(page->find(R"(\u003c/script>\u003cb>x\u003c/b>)"
                       "\u2028y"),
            std::string::npos);
  // Equal first and last positions mean at most one closing tag; the ending checked below shows
  // that there is one.
  EXPECT_EQ(page->find("</script>"), page->rfind("</script>"));  // only the page's own
  EXPECT_NE(page->find(R"(const style = {"on":true,)"), std::string::npos);
  EXPECT_TRUE(page->ends_with("</script></body></html>\n"));

  // Both flags are the other way round from the first page: without a film.html the frame loads
  // /index.html, and a transparent page has no black background.
  auto bare = BurnHTML(64, 36, false, {}, true, FrameBox(64, 36, "native", "contain"), off);
  ASSERT_TRUE(bare);
  EXPECT_NE(bare->find("const cues = [];\n"), std::string::npos);
  EXPECT_NE(bare->find("frame.src = \"/index.html\";"), std::string::npos);
  EXPECT_NE(bare->find("background:transparent}"), std::string::npos);
  EXPECT_NE(bare->find("if (true) {"), std::string::npos);
}

TEST(BurnPage, WrapperFolderHoldsTheModuleAndThePageUntilRemoved) {
  // The process id keeps runs side by side apart, and the removal clears what an earlier process
  // with the same id may have left.
  fs::path root = fs::temp_directory_path() / ("fw-burn-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  ASSERT_TRUE(WriteFileAtomic(root / "index.html", "<!doctype html>", 0644));
  auto burn = BurnFilm(root, 64, 36, "native", "contain", false, {}, captions::DefaultStyle());
  ASSERT_TRUE(burn) << burn.error().what();
  EXPECT_EQ(burn->Dir.parent_path(), root / ".film" / "cache" / "export");
  // The folder name is the process id and eight hexadecimal digits, so a second wrapper in the
  // same process can have a name of its own.
  EXPECT_TRUE(std::regex_match(burn->Dir.filename().string(),
                               std::regex("burn-" + std::to_string(::getpid()) + "-[0-9a-f]{8}")));
  EXPECT_EQ(*ReadFile(burn->Dir / "film-subtitle.mjs"), jsassets::FilmSubtitle());
  auto page = ReadFile(burn->Dir / "index.html");
  ASSERT_TRUE(page);
  EXPECT_NE(page->find("\"/index.html\""), std::string::npos);  // the project has no film.html
  struct stat st {};
  ASSERT_EQ(::stat((burn->Dir / "index.html").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(burn->Box.W, 64);
  burn->Remove();
  EXPECT_FALSE(fs::exists(burn->Dir));
  // A project whose cache cannot be made fails and leaves nothing.
  fs::path blocked = root / "blocked";
  // A plain file named .film stands where the cache directory would have to go, so creating the
  // folders under it fails.
  fs::create_directories(blocked);
  ASSERT_TRUE(WriteFileAtomic(blocked / ".film", "a file in the way", 0644));
  EXPECT_FALSE(BurnFilm(blocked, 64, 36, "native", "contain", false, {}, captions::DefaultStyle()));
  fs::remove_all(root);
}

// Nothing to show makes no wrapper and reads no stage; a cue that shows makes one.
TEST(BurnPage, WrapperOnlyWhenASubtitleShows) {
  fs::path root = fs::temp_directory_path() / ("fw-burnwith-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  // Turns a list of cues into a subtitle source. The inner function holds its own copy of the
  // list, because the parameter is gone by the time the source is called.
  auto source = [](std::vector<captions::Cue> cues) {
    return [cues] {
      return Result<captions::ExportSubtitles>(captions::ExportSubtitles{cues, captions::DefaultStyle()});
    };
  };
  // Set when the stage source runs, which shows whether BurnedWith asked for the stage before it
  // knew that a subtitle would show.
  bool stageRead = false;
  StageSource stage = [&] {
    stageRead = true;
    return Result<std::pair<int, int>>(std::pair{1920, 1080});
  };
  Ask burn{.Burn = true}, plain{};
  captions::Cue shown{.StartMs = 0, .DurMs = 500, .Text = "Hi"};
  struct Case {
    const char* what;
    Ask ask;
    std::vector<captions::Cue> cues;
  } none[] = {
      {"not asked", plain, {shown}},
      {"no cues", burn, {}},
      {"blank or empty cues",
       burn,
       {{.StartMs = 0, .DurMs = 500, .Text = " \u3000\n"}, {.StartMs = 0, .DurMs = 0, .Text = "x"}}},
  };
  // Each row gives a different reason for no wrapper. In the last, one cue is only white space,
  // the wide U+3000 space included, and the other has text but lasts 0 ms.
  for (const Case& c : none) {
    auto w = BurnedWith(root, c.ask, false, source(c.cues), stage);
    // Two layers are checked: the call succeeds, and the optional inside is empty, so "nothing to
    // burn" is not an error.
    ASSERT_TRUE(w) << c.what;
    EXPECT_FALSE(w->has_value()) << c.what;
  }
  EXPECT_FALSE(stageRead);
  EXPECT_FALSE(fs::exists(root / ".film"));
  // A failing source is the answer.
  auto failing = [] { return Result<captions::ExportSubtitles>(Fail(Error("captions: unreadable"))); };
  EXPECT_EQ(BurnedWith(root, burn, false, failing, stage).error().text(), "captions: unreadable");
  // A tall frame around the wide film: the wrapper is the framed box.
  Ask tall{.Frame = "9:16", .Burn = true};
  auto w = BurnedWith(root, tall, false, source({shown}), stage);
  ASSERT_TRUE(w && w->has_value());
  EXPECT_EQ((*w)->Box.W, 1920);
  EXPECT_EQ((*w)->Box.H, 3414);
  (*w)->Remove();
  fs::remove_all(root);
}

}  // namespace
}  // namespace fw::exports
