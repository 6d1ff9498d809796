/*
 * Checks the built-in configuration through its public calls: which callers the grant table admits
 * or refuses, the window entry, the start page and the icons, and then the glob matcher by itself.
 * The configuration tests read the one shared value and change nothing, so their order does not
 * matter. The expected counts are written out, so adding a command means changing them here.
 */
#include "desktop/config.h"

#include <gtest/gtest.h>

namespace fw::desktop {
namespace {

TEST(BuiltInConfig, GrantTableAdmitsTheStudioOriginInItsWebviews) {
  const Config& cfg = BuiltInConfig();
  ASSERT_EQ(CommandNames().size(), 21u);
  // 21 program commands and 7 toolkit commands make 28 keys; the 42 permissions below are an allow
  // and a deny for each program command.
  EXPECT_EQ(cfg.Grants().size(), 28u);
  for (const auto& [key, grants] : cfg.Grants()) EXPECT_EQ(grants.size(), 2u) << key;
  EXPECT_EQ(cfg.Permissions().size(), 42u);
  // The path and query are there to show that they do not affect the match.
  auto remote = CallerOrigin::Remote("http://127.0.0.1:5000/open?project=a");
  for (auto cmd : CommandNames()) {
    EXPECT_TRUE(cfg.Admit(cmd, "main", "tab-3", remote)) << cmd;
    EXPECT_TRUE(cfg.Admit(cmd, "main", "main", remote)) << cmd;
    EXPECT_TRUE(cfg.Admit(cmd, "main", "main", CallerOrigin::Own())) << cmd;
    EXPECT_TRUE(cfg.Admit(cmd, "main", "tab-", remote)) << cmd;  // "*" matches nothing too
  }
  for (auto cmd : GrantedToolkitCommands())
    EXPECT_TRUE(cfg.Admit(cmd, "main", "main", CallerOrigin::Own())) << cmd;
}

TEST(BuiltInConfig, GrantTableRefuses) {
  const Config& cfg = BuiltInConfig();
  struct Case {
    std::string what, window, webview;
    CallerOrigin origin;
  };
  // The first three cases change the host, the scheme and the webview label of an admitted caller.
  // In the fourth the window label fits "tab-*", but the grants hold no window patterns. In
  // "userinfo trick" the text before "@" is user information and the host is example.com; "longer
  // host" merely begins with the loopback address.
  const Case cases[] = {
      {"film origin", "main", "tab-3", CallerOrigin::Remote("http://localhost:5001/")},
      {"https", "main", "tab-3", CallerOrigin::Remote("https://127.0.0.1:5000/")},
      {"label home", "main", "home", CallerOrigin::Remote("http://127.0.0.1:5000/")},
      {"label home, window tab-1", "tab-1", "home", CallerOrigin::Remote("http://127.0.0.1:5000/")},
      {"userinfo trick", "main", "main", CallerOrigin::Remote("http://127.0.0.1:80@example.com/")},
      {"longer host", "main", "main", CallerOrigin::Remote("http://127.0.0.1.example.com:80/")},
      {"not an address", "main", "main", CallerOrigin::Remote("127.0.0.1:5000")},
  };
  for (const auto& c : cases)
    for (auto cmd : CommandNames())
      EXPECT_FALSE(cfg.Admit(cmd, c.window, c.webview, c.origin)) << c.what << " " << cmd;
  // Names without a key in the table are refused even for an own page in the main webview.
  for (auto other : {"plugin:dialog|open", "plugin:opener|open_url", "plugin:shell|spawn",
                     "plugin:updater|check", "plugin:window|set_title", "no_such_command"})
    EXPECT_FALSE(cfg.Admit(other, "main", "main", CallerOrigin::Own())) << other;
}

TEST(BuiltInConfig, WindowEntryAndOwnPages) {
  const Config& cfg = BuiltInConfig();
  const WindowEntry* w = cfg.Window("main");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Title, "Frindlewick");
  EXPECT_EQ(w->Width, 1440);
  EXPECT_EQ(w->Height, 900);
  EXPECT_EQ(w->MinWidth, 1024);
  EXPECT_EQ(w->MinHeight, 640);
  EXPECT_FALSE(w->Create);
  EXPECT_FALSE(w->Center);
  EXPECT_EQ(cfg.Window("other"), nullptr);
  auto page = cfg.OwnPage("/index.html");
  ASSERT_TRUE(page);
  EXPECT_NE(page->find("正在启动 Frindlewick…"), std::string_view::npos);
  EXPECT_NE(page->find("lang=\"zh-CN\""), std::string_view::npos);
  // Just "/index.html" is served; other names and unnormalised paths give none.
  EXPECT_FALSE(cfg.OwnPage("/internals.js"));
  EXPECT_FALSE(cfg.OwnPage("/../index.html"));
  EXPECT_EQ(cfg.Updater().InstallMode, "passive");
  auto icons = cfg.WindowIcons();
  ASSERT_EQ(icons.size(), 3u);
  // The eight bytes of the PNG signature.
  for (auto png : icons) EXPECT_TRUE(png.starts_with("\x89PNG\r\n\x1a\n"));
}

TEST(Glob, StarRunsOverAnything) {
  EXPECT_TRUE(GlobMatch("tab-*", "tab-12"));
  EXPECT_TRUE(GlobMatch("tab-*", "tab-"));
  EXPECT_FALSE(GlobMatch("tab-*", "tab"));
  EXPECT_FALSE(GlobMatch("main", "main2"));
  // The first star takes "xx" and the second "a". The next text ends in "a", so the final "b" of
  // the pattern can never be its last character.
  EXPECT_TRUE(GlobMatch("*a*b", "xxaab"));
  EXPECT_FALSE(GlobMatch("*a*b", "xxaba"));
}

}  // namespace
}  // namespace fw::desktop
