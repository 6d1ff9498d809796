/*
 * Tests the new-window rule, the xdg-open call, the menu tables and the table of dropped files.
 * Opened replaces the two callbacks, so no browser starts, and refusals are checked by reading
 * back the file that a real Log wrote. The opener test runs a real process, a script put first on
 * the search path. Tests that touch the disk work under the temporary folder, with the process id
 * in the name, and remove their files at the end.
 */
#include "desktop/links.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "base/files.h"
#include "desktop/drops.h"

namespace fw::desktop {
namespace {

namespace fs = std::filesystem;

// The callbacks capture this, so the object must stay in place while they are in use. They read
// studioPage and result at the time of the call, which lets a test change either between two
// requests.
struct Opened {
  std::vector<std::string> links;
  bool studioPage = true;
  Status result;
  NewWindowDeps deps() {
    return {.IsStudioPage = [this](const std::string&) { return studioPage; },
            .OpenLink =
                [this](const std::string& a) {
                  links.push_back(a);
                  return result;
                }};
  }
};

std::string logOf(const fs::path& p) {
  auto t = ReadFile(p);
  return t ? *t : "";
}

TEST(NewWindow, OnlyOutsideWebLinksFromStudioPagesOpen) {
  auto file = fs::temp_directory_path() / ("fw-links-" + std::to_string(::getpid()) + ".log");
  // Log appends, so lines left by an earlier run with the same process id could satisfy the
  // searches below.
  fs::remove(file);
  Log log({.File = file});
  struct Case {
    std::string address, line;  // the warning, or empty when the link opens
  };
  const Case cases[] = {
      {"https://example.com/a?b=1#c", ""},
      {"http://A.example.org:8080/x", ""},
      {"https://ab/", ""},  // one to three characters pass
      {"http://127.0.0.1:5555/", "拒绝打开新窗口 http://127.0.0.1"},
      {"http://127.0.0.2/", "拒绝打开新窗口 http://127.0.0.2"},
      {"http://[::1]:80/", "拒绝打开新窗口 http://[::1]"},
      {"http://[::]/", "拒绝打开新窗口 http://[::]"},
      {"http://0.0.0.0/", "拒绝打开新窗口 http://0.0.0.0"},
      {"http://localhost:7000/film.html", "拒绝打开新窗口 http://localhost"},
      {"https://LOCALHOST/", "拒绝打开新窗口 https://localhost"},
      {"https://x.localhost/", "拒绝打开新窗口 https://x.localhost"},
      {"file:///etc/passwd", "拒绝打开新窗口 file://"},
      {"mailto:a@b.c", "拒绝打开新窗口 mailto://"},
      {"javascript:alert(1)", "拒绝打开新窗口 javascript://"},
      {"about:blank", "拒绝打开新窗口 about://"},
      {"not an address", "拒绝打开新窗口 ://"},
  };
  for (const auto& c : cases) {
    Opened o;
    OnNewWindow("tab-1", c.address, o.deps(), log);
    if (c.line.empty()) {
      // Only the count is checked here, as the opened text may differ from the input:
      // "A.example.org" is lower-cased.
      ASSERT_EQ(o.links.size(), 1u) << c.address;
    } else {
      EXPECT_TRUE(o.links.empty()) << c.address;
      // The log grows over all the cases, so each refusal needs a text of its own. The line feed
      // ties the match to the end of the line, which shows that port and path are left out.
      EXPECT_NE(logOf(file).find(c.line + "\n"), std::string::npos) << c.address << "\n" << logOf(file);
    }
  }
  Opened o;
  OnNewWindow("tab-1", "https://example.com/a?b=1#c", o.deps(), log);
  EXPECT_EQ(o.links, std::vector<std::string>{"https://example.com/a?b=1#c"});

  // From the start page, another origin, or before the studio is ready.
  o.studioPage = false;
  OnNewWindow("main", "https://example.com/", o.deps(), log);
  // Still the one link from the request above, since o is the same object.
  EXPECT_EQ(o.links.size(), 1u);
  EXPECT_NE(logOf(file).find("main 不在 Studio 页上,不打开外部链接"), std::string::npos);

  o.studioPage = true;
  o.result = Fail("no xdg-open");
  OnNewWindow("main", "https://example.com/", o.deps(), log);
  EXPECT_NE(logOf(file).find("用系统浏览器打开链接失败:no xdg-open"), std::string::npos);
  fs::remove(file);
}

// The real opener: a fake xdg-open first on the search path records the arguments it was given.
TEST(NewWindow, XdgOpenGetsTheAddressAsItsOneArgument) {
  auto dir = fs::temp_directory_path() / ("fw-xdg-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  // The script writes to "args.part" and renames it when done, so the wait below never sees a
  // half-written "args". It prints one line per argument.
  std::ofstream(dir / "xdg-open") << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " +
                                         (dir / "args.part").string() + "\nmv " +
                                         (dir / "args.part").string() + " " + (dir / "args").string() + "\n";
  fs::permissions(dir / "xdg-open", fs::perms::owner_all);
  std::string path = dir.string() + ":/usr/bin:/bin";
  // The blank, semicolon, quotes and "$(touch ...)" would be split or run by a shell. Had one been
  // involved, the file "pwned" would exist.
  const std::string link = "https://example.com/a b;$(touch " + (dir / "pwned").string() + ")'\"";
  ASSERT_TRUE(OpenWithXdgOpen(link, path));
  EXPECT_FALSE(OpenWithXdgOpen(link, (dir / "none").string()));
  // The opener returns before the script is done, so this polls for up to 300 times 20 ms, six
  // seconds.
  for (int i = 0; i < 300 && !fs::exists(dir / "args"); ++i) ::usleep(20000);
  EXPECT_EQ(*ReadFile(dir / "args"), link + "\n");
  EXPECT_FALSE(fs::exists(dir / "pwned"));
  fs::remove_all(dir);
}

TEST(Menu, ItemsIdsAndKeys) {
  auto m = Menu();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].Text, "文件");
  EXPECT_EQ(m[1].Text, "编辑");
  std::vector<std::string> ids;
  // A separator is written as "-", so its place in the order is checked too.
  for (const auto& i : m[0].Items) ids.emplace_back(i.Kind == MenuKind::Separator ? "-" : std::string(i.Id));
  EXPECT_EQ(ids, (std::vector<std::string>{"tab-new", "tab-close", "tab-reopen", "-", "tab-next", "tab-prev",
                                           "-", "open-settings", "open-cli", "-", "quit"}));
  // Separators count in the index: three tab items and one separator come before item 4.
  EXPECT_EQ(m[0].Items[4].Accelerator, "<Control>Tab");
  EXPECT_EQ(m[0].Items[7].Accelerator, "<Primary>comma");
  EXPECT_EQ(m[0].Items[7].Text, "设置\u2026");
  EXPECT_EQ(m[0].Items[8].Accelerator, "");
  EXPECT_EQ(m[0].Items[8].Text, "命令行与 AI 助手\u2026");
}

// Only a click on a link asks for a window of its own, and only with Ctrl, Shift or the middle button.
TEST(Links, NewWindowClicks) {
  // Fields left out keep their defaults, no modifier and button 1, so a case names only what
  // matters to it.
  struct Case {
    LinkClick click;
    bool asks;
  } cases[] = {{{.Link = true}, false},
               {{.Link = true, .Ctrl = true}, true},
               {{.Link = true, .Shift = true}, true},
               {{.Link = true, .Button = 2}, true},
               {{.Link = false, .Ctrl = true}, false},
               {{.Link = false, .Button = 2}, false}};
  for (const auto& c : cases)
    EXPECT_EQ(AsksForNewWindow(c.click), c.asks)
        << c.click.Link << c.click.Ctrl << c.click.Shift << c.click.Button;
}

TEST(Drops, LocalFilesByName) {
  // Names and paths are percent-decoded. The second "clip one.mp4" does not replace the first, and
  // web addresses, other hosts, an address without a name and plain text are left out.
  EXPECT_EQ(DropTableJson({"file:///home/a/clip%20one.mp4", "file://localhost/x/%E5%9B%BE.png",
                           "file:///y/clip%20one.mp4", "https://e.com/z.png", "file://other/share/s.wav",
                           "file:///", "not a uri"}),
            R"({"clip one.mp4":"/home/a/clip one.mp4","图.png":"/x/图.png"})");
  EXPECT_EQ(DropTableJson({}), "{}");
}

// A folder is told from a file by what is on disk, with or without the "/" a file manager may end its
// address with; its path ends in "/".
TEST(Drops, FoldersAreMarked) {
  auto dir = fs::temp_directory_path() / ("fw-drops-" + std::to_string(::getpid()));
  fs::create_directories(dir / "My Film");
  fs::create_directories(dir / "Other");
  std::ofstream(dir / "clip.mp4") << "x";
  std::string d = "file://" + dir.string();
  // One folder is given without the final "/" and one with it; both get it in the path and neither
  // in the name.
  EXPECT_EQ(DropTableJson({d + "/clip.mp4", d + "/My%20Film", d + "/Other/"}),
            R"({"clip.mp4":")" + (dir / "clip.mp4").string() + R"(","My Film":")" +
                (dir / "My Film").string() + R"(/","Other":")" + (dir / "Other").string() + R"(/"})");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace fw::desktop
