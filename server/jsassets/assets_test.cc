#include "jsassets/assets.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/files.h"
#include "jsassets/embedded.h"

namespace fw::jsassets {
namespace {

TEST(Assets, HandOutTheFilesAsWritten) {
  struct {
    std::string (*get)();
    const char* file;
  } cases[] = {{Timeline, "timeline.mjs"},   {Live, "live.mjs"},
               {Changes, "changes.mjs"},     {FilmDoc, "film-doc.mjs"},
               {Overrides, "overrides.mjs"}, {Bridge, "bridge.js"},
               {Stage, "stage.js"},          {FilmSubtitle, "film-subtitle.mjs"}};
  for (auto& c : cases) {
    auto disk = ReadFile(std::string(FW_SOURCE_DIR) + "/server/jsassets/js/" + c.file);
    ASSERT_TRUE(disk) << c.file;
    EXPECT_EQ(c.get(), *disk) << c.file;
    EXPECT_EQ(read(c.file), *disk) << c.file;
  }
  auto names = embedded::Names();
  EXPECT_EQ(names.size(), 9u);
  EXPECT_NE(std::find(names.begin(), names.end(), "host.mjs"), names.end());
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
