#include "jsassets/assets.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "base/files.h"
#include "base/testpaths.h"
#include "jsassets/embedded.h"
#include "jsassets/internal.h"

namespace fw::jsassets {
namespace {

// Where a built-in file's source is: the runtime's own folder, or web/shared/ for the film document
// module the editor shares.
std::string sourceOf(std::string_view name) {
  const char* dir = name == "film-doc.mjs" ? "/web/shared/" : "/server/jsassets/js/";
  return fw::testpaths::SourceDir() + dir + std::string(name);
}

TEST(Assets, EachNameHandsOutItsOwnFile) {
  struct {
    std::string (*get)();
    const char* file;
  } cases[] = {{Timeline, "timeline.mjs"},   {Live, "live.mjs"},
               {Changes, "changes.mjs"},     {FilmDoc, "film-doc.mjs"},
               {Overrides, "overrides.mjs"}, {Bridge, "bridge.js"},
               {Stage, "stage.js"},          {FilmSubtitle, "film-subtitle.mjs"},
               {VideoFeed, "videofeed.mjs"}};
  for (auto& c : cases) {
    auto disk = ReadFile(sourceOf(c.file));
    ASSERT_TRUE(disk) << c.file;
    EXPECT_EQ(c.get(), *disk) << c.file;
    EXPECT_EQ(read(c.file), *disk) << c.file;
  }
}

// A page loads the runtime's modules from the program one by one: a module another one imports
// (statically, or as a script of the film server's __film/ folder) that was left out of the build would
// only fail in a browser, so every such name must be built in, with the bytes of the source.
TEST(Assets, EveryModuleTheRuntimeImportsIsBuiltIn) {
  std::set<std::string> built;
  for (std::string_view n : embedded::Names()) built.emplace(n);
  EXPECT_TRUE(built.count("host.mjs"));
  std::regex imported(R"((?:from\s+|import\()['"]\./([^'"]+)['"]|['"]__film/([\w.-]+\.m?js)['"])");
  std::set<std::string> wanted;
  for (const std::string& name : built) {
    auto disk = ReadFile(sourceOf(name));
    ASSERT_TRUE(disk) << name;
    EXPECT_EQ(read(name), *disk) << name;
    for (std::sregex_iterator m(disk->begin(), disk->end(), imported), end; m != end; ++m)
      wanted.insert((*m)[1].matched ? (*m)[1].str() : (*m)[2].str());
  }
  // The fixture of the scan itself: the timeline imports these three, the bridge the tweaks.
  for (const char* known : {"overrides.mjs", "live.mjs", "changes.mjs", "film-doc.mjs"})
    EXPECT_TRUE(wanted.count(known)) << known;
  for (const std::string& w : wanted) EXPECT_TRUE(built.count(w)) << w << " is imported but not built in";
}

// stage.js loads the stage's modules by name from the film server, which asks StageModule: every
// stage-*.mjs is one, and no other file is.
TEST(Assets, StageModulesByName) {
  int modules = 0;
  for (std::string_view n : embedded::Names()) {
    bool stage = n.starts_with("stage-") && n.ends_with(".mjs");
    auto text = StageModule(n);
    EXPECT_EQ(text.has_value(), stage) << n;
    if (stage && text) {
      EXPECT_EQ(*text, read(n)) << n;
    }
    modules += stage;
  }
  EXPECT_GT(modules, 10);
  for (const char* name : {"stage.js", "timeline.mjs", "stage-nope.mjs", "stage-", "../stage-talk.mjs", ""})
    EXPECT_FALSE(StageModule(name)) << name;
}

TEST(Assets, AMissingFileStopsTheProgram) {
  EXPECT_EXIT(read("nope.js"), testing::ExitedWithCode(1), "jsassets: 嵌入文件缺失 \"nope.js\": ");
}

TEST(HostFlag, ComposedFromHostMjs) {
  EXPECT_TRUE(HostFlag.starts_with("window.filmHost={version:'0.1',name:'film'};"));
  EXPECT_EQ(HostFlag.find("${SEEK_INSIDE_FRAME}"), std::string::npos);
  EXPECT_EQ(HostFlag.find("${FILM_CLOCK}"), std::string::npos);
  auto seek = backtickLiteral(read("host.mjs"), "SEEK_INSIDE_FRAME");
  auto clock = backtickLiteral(read("host.mjs"), "FILM_CLOCK");
  ASSERT_TRUE(seek && clock);
  EXPECT_EQ(HostFlag, "window.filmHost={version:'0.1',name:'film'};" + *seek + *clock);
}

TEST(HostFlag, Composition) {
  struct {
    const char* mjs;
    const char* want;  // the flag, or the error text
    bool ok;
  } cases[] = {
      {"export const SEEK_INSIDE_FRAME = `s\\n`;\nexport const FILM_CLOCK = `c`;\n"
       "export const HOST_FLAG = `m;${SEEK_INSIDE_FRAME}${FILM_CLOCK}${OTHER}${SEEK_INSIDE_FRAME}`;",
       "m;s\\nc${OTHER}s\\n", true},
      {"export const FILM_CLOCK = `c`; export const HOST_FLAG = `x`;",
       "jsassets: host.mjs 中未找到常量 SEEK_INSIDE_FRAME", false},
      {"export const SEEK_INSIDE_FRAME =`s`; export const FILM_CLOCK = `c`; export const HOST_FLAG = `x`;",
       "jsassets: host.mjs 中未找到常量 SEEK_INSIDE_FRAME", false},
      {"export const SEEK_INSIDE_FRAME = `s`; export const FILM_CLOCK = `c`; export const HOST_FLAG = `x",
       "jsassets: host.mjs 中常量 HOST_FLAG 的反引号字面量未闭合", false},
  };
  for (auto& c : cases) {
    auto got = BuildHostFlag(c.mjs);
    ASSERT_EQ(got.has_value(), c.ok) << c.mjs;
    EXPECT_EQ(c.ok ? *got : got.error().text(), c.want) << c.mjs;
  }
}

}  // namespace
}  // namespace fw::jsassets
