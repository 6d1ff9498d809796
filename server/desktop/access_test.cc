/*
 * Checks the access decisions with tables of cases run against one fixed set of studio origins.
 * Each table test writes to its own temporary log, then reads the file back to see how refusals
 * were worded and that the studio key did not leak into it. The AdmitCall cases tell the gates
 * apart mainly by error text, so a change to the order of the gates or to a message shows up here.
 */
#include "desktop/access.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "desktop/lines.h"

namespace fw::desktop {
namespace {

// A log written to a file in a fresh folder, read back whole.
struct TempLog {
  std::filesystem::path file;
  std::unique_ptr<Log> log;
  explicit TempLog(std::string name) {
    // The test's name and the process id keep tests and parallel runs apart. Removing the folder
    // first matters when a process id is reused, since old lines would break the checks that some
    // text is absent.
    auto dir =
        std::filesystem::temp_directory_path() / ("fw-desktop-" + name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    file = dir / "d.log";
    log = std::make_unique<Log>(LogOptions{.File = file});
  }
  // Reads while the log is still open, so the checks depend on warnings having reached the file by
  // then. A file that was never created reads as an empty string.
  std::string text() const {
    std::ifstream in(file);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

// The studio and film origins differ in both host and port. The key abc123 is the marker that the
// log checks search for, so it has to match the key in the callers' addresses.
Origins running() {
  return Origins{.Studio = ParseAddress("http://127.0.0.1:5000/?key=abc123"),
                 .Films = ParseAddress("http://localhost:5001"),
                 .StartPage = ParseAddress("frindlewick://localhost/index.html")};
}

TEST(CheckCaller, AdmitsOnlyTheStudioOriginAndTheStartPageForRestart) {
  TempLog tl("caller");
  struct Case {
    std::string what;
    Caller caller;
    bool allowance;
    Origins origins;
    bool ok;
  };
  // Most refused rows differ from an admitted one in a single respect. The unlisted tab, for
  // instance, has a good label and the studio's address, and fails only because AppWebview is
  // false. The two rows without a studio show that the start page can still ask for a restart when
  // nothing is running.
  const Case cases[] = {
      {"editor with key",
       {"main", std::string("http://127.0.0.1:5000/?key=abc123"), true},
       false,
       running(),
       true},
      {"tab on /open",
       {"tab-3", std::string("http://127.0.0.1:5000/open?project=x"), true},
       false,
       running(),
       true},
      {"other port", {"tab-3", std::string("http://127.0.0.1:5002/"), true}, false, running(), false},
      {"film page",
       {"tab-3", std::string("http://localhost:5001/p/x?key=abc123"), true},
       false,
       running(),
       false},
      {"unlisted tab", {"tab-3", std::string("http://127.0.0.1:5000/"), false}, false, running(), false},
      {"start page restart",
       {"main", std::string("frindlewick://localhost/index.html"), true},
       true,
       running(),
       true},
      {"start page other",
       {"main", std::string("frindlewick://localhost/index.html"), true},
       false,
       running(),
       false},
      {"own page in a tab",
       {"tab-1", std::string("frindlewick://localhost/index.html"), true},
       true,
       running(),
       false},
      {"no studio",
       {"main", std::string("http://127.0.0.1:5000/"), true},
       false,
       Origins{.StartPage = running().StartPage},
       false},
      {"no studio restart",
       {"main", std::string("frindlewick://localhost/index.html"), true},
       true,
       Origins{.StartPage = running().StartPage},
       true},
  };
  for (const auto& c : cases) {
    auto r = CheckCaller(c.caller, c.origins, c.allowance, *tl.log);
    EXPECT_EQ(r.has_value(), c.ok) << c.what;
    // The text is compared only on failure, because a successful result holds no error to read.
    if (!r) {
      EXPECT_EQ(r.error().text(), "不允许从此页面调用") << c.what;
    }
  }
  std::string log = tl.text();
  // The film page row supplies this line: its address ends in ?key=abc123, and the log must stop
  // at /p/x. That makes the next check meaningful, since a refused address really did carry the
  // key.
  EXPECT_NE(log.find("拒绝来自 http://localhost:5001/p/x(webview tab-3)的调用"), std::string::npos) << log;
  EXPECT_EQ(log.find("abc123"), std::string::npos) << log;
}

TEST(CheckCaller, UnreadableAddress) {
  TempLog tl("unreadable");
  // The allowance is on and the label is main, yet the call fails: the address is needed before
  // either can count.
  auto r = CheckCaller({"main", Fail("webview gone"), true}, running(), true, *tl.log);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "读不到调用页地址:webview gone");
  // The reason goes back to the caller only; no warning is written.
  EXPECT_EQ(tl.text(), "");
}

TEST(NavigationAllowed, Table) {
  TempLog tl("nav");
  // Only the film origin is removed, so the shot.html row that uses this copy can fail for no
  // other reason than the missing origin.
  Origins noFilms = running();
  noFilms.Films.reset();
  struct Case {
    std::string label, address;
    Origins origins;
    bool ok;
  };
  const Case cases[] = {
      {"main", "about:blank", Origins{}, true},
      {"tab-1", "data:text/html,hi", Origins{}, true},
      {"tab-1", "blob:http://127.0.0.1:5000/1-2", Origins{}, true},
      {"main", "frindlewick://localhost/index.html", Origins{}, true},
      {"tab-1", "frindlewick://localhost/index.html", running(), false},
      {"main", "frindlewick://elsewhere/index.html", running(), false},
      {"main", "http://frindlewick.localhost/index.html", Origins{}, true},
      {"main", "https://frindlewick.localhost:9/index.html", Origins{}, true},
      {"tab-2", "http://frindlewick.localhost/index.html", running(), false},
      {"tab-2", "http://127.0.0.1:5000/open?project=a", running(), true},
      {"tab-2", "http://localhost:5001/p/shot.html", running(), true},
      {"tab-2", "http://localhost:5001/p/shot.html", noFilms, false},
      {"main", "http://127.0.0.1:5000/", Origins{}, false},
      {"main", "https://127.0.0.1:5000/", running(), false},
      {"main", "http://127.0.0.1:5009/", running(), false},
      {"main", "https://example.com/", running(), false},
      {"main", "mailto:a@b.c", running(), false},
      {"main", "file:///etc/passwd", running(), false},
  };
  for (const auto& c : cases) {
    auto u = ParseAddress(c.address);
    // Must stop the test on failure, as the next line dereferences the parsed address.
    ASSERT_TRUE(u) << c.address;
    EXPECT_EQ(NavigationAllowed(c.label, *u, c.origins, *tl.log), c.ok) << c.label << " " << c.address;
  }
  std::string log = tl.text();
  // Web addresses get the longer wording, and the log names scheme and host without the path.
  EXPECT_NE(log.find("拒绝 main 导航到外部网页 https://example.com(影片里嵌的外部网页在 macOS 桌面版不预览)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("拒绝 main 导航到 file://"), std::string::npos) << log;
  EXPECT_NE(log.find("拒绝 main 导航到 mailto://"), std::string::npos) << log;
}

TEST(AdmitCall, TokenThenPermissionThenCaller) {
  TempLog tl("admit");
  const Config& cfg = BuiltInConfig();
  Caller editor{"main", std::string("http://127.0.0.1:5000/?key=abc123"), true};
  Caller start{"main", std::string("frindlewick://localhost/index.html"), true};
  Caller film{"tab-1", std::string("http://localhost:5001/p/a.html"), true};
  struct Case {
    std::string what, command;
    Caller from;
    std::string token;
    std::string error;  // empty: admitted
  };
  // Each row is compared with the expected token t0k. "t0K" has the right length and fails on its
  // last character, while "t0kk" fails on length alone. The start page asking for cli_status gets
  // past token and permission and is stopped by CheckCaller, whereas the film page is stopped one
  // step earlier, as its error text shows.
  const Case cases[] = {
      {"editor", "tabs_list", editor, "t0k", ""},
      {"no token (a frame)", "tabs_list", editor, "", "不允许从此页面调用"},
      {"other token", "tabs_list", editor, "t0K", "不允许从此页面调用"},
      {"longer token", "tabs_list", editor, "t0kk", "不允许从此页面调用"},
      {"start page restart", "restart_studio", start, "t0k", ""},
      {"start page other", "cli_status", start, "t0k", "不允许从此页面调用"},
      {"film page", "restart_studio", film, "t0k", "command restart_studio not allowed"},
      {"toolkit command outside the grants", "plugin:shell|spawn", editor, "t0k",
       "command plugin:shell|spawn not allowed"},
  };
  for (const auto& c : cases) {
    auto r = AdmitCall(cfg, {c.command, c.from, c.token, "t0k"}, running(), *tl.log);
    // Success is turned into an empty string, so one comparison covers both admitted and refused
    // rows.
    EXPECT_EQ(r ? std::string() : r.error().text(), c.error) << c.what;
  }
  // A webview whose load has no token yet admits nothing, not even an empty token.
  EXPECT_FALSE(AdmitCall(cfg, {"tabs_list", editor, "", ""}, running(), *tl.log));
  // The editor's address holds the key and several of its calls were refused above, so both kinds
  // of warning are covered.
  EXPECT_EQ(tl.text().find("abc123"), std::string::npos);
}

TEST(TabLabel, DigitsOnly) {
  EXPECT_TRUE(IsTabLabel("tab-3"));
  // Leading zeros are accepted, since only the characters are checked and no number is parsed.
  EXPECT_TRUE(IsTabLabel("tab-0042"));
  EXPECT_FALSE(IsTabLabel("tab-"));
  EXPECT_FALSE(IsTabLabel("tab-3a"));
  EXPECT_FALSE(IsTabLabel("main"));
}

}  // namespace
}  // namespace fw::desktop
