/*
 * Checks the drafts search in three layers: the settings parser and its escape decoding on plain
 * strings, the choice between candidates on a computer held in maps, and the default functions on
 * a real temporary folder. The map-based test adds paths step by step, so each expectation rests
 * on what was inserted before it and the order of its lines matters. The disk test ends with the
 * real home folder and expects neither application there.
 */
#include "drafts/drafts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "drafts/internal.h"

namespace fw::drafts {
namespace {

TEST(NleDrafts, CustomDraftPath) {
  struct Case {
    std::string name, text, want;
  };
  // The texts are C++ literals, so each backslash in the settings file is written twice: the
  // doubled backslash case has four here, two in the file and one in the result.
  const std::vector<Case> cases = {
      {"before any section", "currentCustomDraftPath=D:/Drafts\n[other]\nx=1\n", "D:/Drafts"},
      {"in General", "[General]\ncurrentCustomDraftPath = D:/Drafts\n", "D:/Drafts"},
      {"lower-case header is another section", "[general]\ncurrentCustomDraftPath=D:/Drafts\n", ""},
      {"other section ignored",
       "[Other]\ncurrentCustomDraftPath=D:/A\n[General]\ncurrentCustomDraftPath=D:/B", "D:/B"},
      {"quoted with doubled backslash", "currentCustomDraftPath=\"D:\\\\Drafts\"", "D:\\Drafts"},
      {"single quotation mark", "currentCustomDraftPath=\"", ""},
      {"hex escapes", "currentCustomDraftPath=D:/\\x4e2d\\x6587", "D:/\u4e2d\u6587"},
      {"surrogate pair from two escapes", "currentCustomDraftPath=\\xd83d\\xde00", "\U0001F600"},
      {"lone surrogate", "currentCustomDraftPath=a\\xd83db", "a\uFFFDb"},
      {"first key counts even empty", "currentCustomDraftPath=\ncurrentCustomDraftPath=D:/B\n", ""},
      {"CR LF", "\xEF\xBB\xBF[General]\r\ncurrentCustomDraftPath=D:/Drafts\r\n", "D:/Drafts"},
      {"tabs around =", "  currentCustomDraftPath\t=\tD:/X  ", "D:/X"},
      {"longer key is another key", "currentCustomDraftPathX=D:/X", ""},
      {"lone CR inside the line", "currentCustomDraftPath=D:/X\rY", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(customDraftPath(c.text), c.want) << c.name;
}

TEST(NleDrafts, QtEscapesAndLines) {
  struct Case {
    std::string in, want;
  };
  // The first result is built with an explicit length of 7 because it holds a NUL, where a plain
  // literal would end.
  const std::vector<Case> cases = {
      {"a\\tb\\nc\\0d", std::string("a\tb\nc\0d", 7)},
      {"\\\"q\\\\", "\"q\\"},
      {"\\xg", "xg"},  // x without a digit is the letter
      {"\\x41424",
       "\u4142"
       "4"},                 // at most four digits
      {"\\X41", "X41"},      // only a lower-case x
      {"end\\", "end\\"},    // a final backslash stays
      {"a\\\nb", "a\\\nb"},  // before a line break too
      {"\\q\\\u00e9", "q\u00e9"},
  };
  for (const Case& c : cases) EXPECT_EQ(decodeQtEscapes(c.in), c.want) << c.in;
  EXPECT_EQ(splitLines("a\r\nb\n"), (std::vector<std::string>{"a", "b", ""}));
  // A CR without LF stays in its line; customDraftPath then rejects such a line when the CR is
  // inside it.
  EXPECT_EQ(splitLines("a\rb"), (std::vector<std::string>{"a\rb"}));
}

// A Windows-like computer held in maps: the files it has and the paths that exist.
struct FakeComputer {
  std::map<std::string, std::string> files;
  std::set<std::string> present;
  // Each path asked for, in order, found or not, so a test can tell what was read and how often.
  std::vector<std::string> reads;
  // The functions capture `this`, so the computer must outlive the environments made from it. They
  // look into the maps when called, not when env() runs.
  DraftsEnv env(std::optional<std::string> local, std::string home = "C:\\Users\\a") {
    DraftsEnv e{.Home = home, .LocalAppData = local};
    // A path listed in `files` exists without being added to `present` too.
    e.Exists = [this](const std::string& p) { return present.contains(p) || files.contains(p); };
    e.ReadFile = [this](const std::string& p) -> Result<std::string> {
      reads.push_back(p);
      if (auto it = files.find(p); it != files.end()) return it->second;
      return Fail("no file");
    };
    // Joins with backslashes and cleans nothing, so expected paths must match letter for letter.
    e.Join = [](const std::vector<std::string>& parts) {
      std::string out;
      for (const std::string& p : parts)
        if (!p.empty()) out += (out.empty() ? "" : "\\") + p;
      return out;
    };
    return e;
  }
};

TEST(NleDrafts, DraftsRootCandidates) {
  const std::string jySettings = "L:\\JianyingPro\\User Data\\Config\\globalSetting";
  const std::string ccDefault =
      "C:\\Users\\a\\AppData\\Local\\CapCut\\User Data\\Projects\\com.lveditor.draft";
  FakeComputer pc;
  pc.files[jySettings] = "currentCustomDraftPath=D:/Drafts\n";
  EXPECT_EQ(DraftsRoot("jianying", pc.env("L:")), "");  // the custom folder is missing, and so is the default
  // One read in all: only the settings file was opened, and only once.
  EXPECT_EQ(pc.reads, std::vector<std::string>{jySettings});
  pc.present.insert("L:\\JianyingPro\\User Data\\Projects\\com.lveditor.draft");
  EXPECT_EQ(DraftsRoot("jianying", pc.env("L:")), "L:\\JianyingPro\\User Data\\Projects\\com.lveditor.draft");
  // The default folder is already present, so this shows that the custom one goes first.
  pc.present.insert("D:/Drafts");
  EXPECT_EQ(DraftsRoot("jianying", pc.env("L:")), "D:/Drafts");
  // With LocalAppData "" the paths begin at "JianyingPro", where this computer has nothing; the
  // home folder is not tried instead.
  EXPECT_EQ(DraftsRoot("jianying", pc.env("", "C:\\Users\\b")), "");  // set but empty still counts

  EXPECT_EQ(DraftsRoot("capcut", pc.env(std::nullopt)), "");
  pc.present.insert(ccDefault);
  // Without LocalAppData the base is built from Home, as C:\Users\a\AppData\Local, which is where
  // ccDefault lies.
  EXPECT_EQ(DraftsRoot("capcut", pc.env(std::nullopt)), ccDefault);
  // Jianying is false although its folders were added above: those lie under "L:", not under the
  // home folder.
  EXPECT_EQ(DraftApps(pc.env(std::nullopt)), (DraftAppsFound{.Jianying = false, .Capcut = true}));
  DraftsEnv other = pc.env(std::nullopt);
  other.Platform = "linux";
  // The folder is still present, so only the platform makes this empty.
  EXPECT_EQ(DraftsRoot("capcut", other), "");
}

// The file system's own defaults, in a temporary folder standing for LOCALAPPDATA.
TEST(NleDrafts, DefaultsOnDisk) {
  namespace fs = std::filesystem;
  fs::path local = fs::path(::testing::TempDir()) / "nle-drafts-local";
  // Clears what an earlier broken-off run may have left, which could otherwise make folders exist
  // too soon.
  fs::remove_all(local);
  fs::create_directories(local / "CapCut" / "User Data" / "Projects" / "com.lveditor.draft");
  fs::create_directories(local / "JianyingPro" / "User Data" / "Config");
  fs::path custom = local / "my drafts";
  fs::create_directories(custom);
  // The temporary stream closes at the end of the statement, so the text is on disk before
  // DraftsRoot reads it.
  std::ofstream(local / "JianyingPro" / "User Data" / "Config" / "globalSetting")
      << "[General]\ncurrentCustomDraftPath=" << custom.string() << "\n";
  // The three functions stay empty, which is what selects the file system defaults.
  DraftsEnv env{.Home = "/nowhere", .LocalAppData = local.string()};
  EXPECT_EQ(DraftsRoot("jianying", env), custom.string());
  EXPECT_EQ(DraftsRoot("capcut", env), (local / "CapCut/User Data/Projects/com.lveditor.draft").string());
  fs::remove_all(custom);
  // The settings file still names the removed folder, and no default folder was made for
  // JianyingPro, so nothing is left to find.
  EXPECT_EQ(DraftApps(env), (DraftAppsFound{.Jianying = false, .Capcut = true}));
  fs::remove_all(local);

  // This machine has neither application.
  const char* home = std::getenv("HOME");
  // getenv may return null, from which a std::string must not be built.
  DraftsEnv host = HostDraftsEnv(home ? home : "", std::nullopt);
  EXPECT_EQ(host.Platform, "win32");
  EXPECT_EQ(DraftApps(host), DraftAppsFound{});
}

}  // namespace
}  // namespace fw::drafts
