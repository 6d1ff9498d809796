// doctor: the report's layout, each check's row from what its probe found, and the real probes on
// this machine.
#include "engine/doctor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fw::engine {
namespace {
namespace fs = std::filesystem;

// The expected strings fix the padding exactly. In the second case the widest labels have 7
// characters, so "Data" gets 3 spaces of padding plus the 2 that separate the columns. "诊断" counts
// as 2 characters beside "abc" and gets one space; counted as bytes, "abc" would be padded
// instead.
TEST(FormatDoctor, Layouts) {
  struct Case {
    std::string name;
    std::vector<DoctorCheck> rows;
    std::vector<std::string> extra;
    std::string want;
  };
  std::vector<Case> cases = {
      {"all well",
       {{"Frindlewick", "a", ""}, {"ffmpeg", "b", ""}},
       {},
       "  Frindlewick  a\n  ffmpeg       b\n"},
      {"problems in row order",
       {{"ffprobe", "未在 PATH 上找到", "fix one"}, {"Data", "d", ""}, {"Browser", "x", "fix two"}},
       {},
       "✗ ffprobe  未在 PATH 上找到\n  Data     d\n✗ Browser  x\n\n需修:\n  ffprobe:fix one\n  Browser:fix "
       "two\n"},
      {"padded by characters", {{"诊断", "a", ""}, {"abc", "b", ""}}, {}, "  诊断   a\n  abc  b\n"},
      {"extra lines without problems", {{"a", "1", ""}}, {"x", "y"}, "  a  1\n\nx\ny\n"},
      {"extra lines after problems", {{"a", "1", "p"}}, {"x"}, "✗ a  1\n\n需修:\n  a:p\n\nx\n"},
      {"no rows", {}, {}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDoctor(c.rows, c.extra), c.want) << c.name;
}

TEST(DoctorChecks, RowsFromProbes) {
  DoctorProbes probes;
  probes.ToolVersion = [](std::string_view name) -> Result<std::string> {
    // Failing for one tool only lets a single run cover both the passing and the failing tool row.
    if (name == "ffprobe") return Fail("exec: not found");
    // The outer spaces and the second line must both be gone from the row.
    return std::string("  ffmpeg version 9 \nmore\n");
  };
  probes.Data = [] { return DataFacts{"/c/frindlewick", "Permission denied", false}; };
  struct Case {
    std::string name;
    // Holding a Result lets one table carry browsers that started and ones that did not.
    Result<BrowserFacts> facts;
    std::string text, problem;
  };
  const std::string soft = "影片以软件渲染绘制(未用显卡),预览与渲染都会很慢:更新显卡驱动";
  // Longer than the 300-character limit, so the last case must come back cut to exactly 300.
  std::string longLine(400, 'x');
  std::vector<Case> cases = {
      {"hardware", BrowserFacts{"HeadlessChrome/120.0.1", "ANGLE (NVIDIA)"},
       "Chromium 120.0.1;WebGL ANGLE (NVIDIA)", ""},
      {"software", BrowserFacts{"HeadlessChrome/120", "ANGLE (SwiftShader Device)"},
       "Chromium 120;WebGL ANGLE (SwiftShader Device)", soft},
      {"llvmpipe", BrowserFacts{"X/1", "llvmpipe (LLVM 15)"}, "Chromium 1;WebGL llvmpipe (LLVM 15)", soft},
      {"basic render", BrowserFacts{"X/1", "Microsoft Basic Render Driver"},
       "Chromium 1;WebGL Microsoft Basic Render Driver", soft},
      {"no WebGL", BrowserFacts{"Chrome", ""}, "Chromium Chrome;WebGL unavailable", ""},
      {"no start", std::unexpected(Error("browser: 启动失败\nsecond line")), "无法启动", "browser: 启动失败"},
      {"long failure", std::unexpected(Error(longLine)), "无法启动", std::string(300, 'x')},
  };
  for (const auto& c : cases) {
    probes.Browser = [&] { return c.facts; };
    auto rows = DoctorChecks(probes);
    // An assertion that ends the test here, since the lines below index into the rows.
    ASSERT_EQ(rows.size(), 4u) << c.name;
    EXPECT_EQ(rows[2].Label, "Browser");
    EXPECT_EQ(rows[2].Text, c.text) << c.name;
    EXPECT_EQ(rows[2].Problem, c.problem) << c.name;
  }
  auto rows = DoctorChecks(probes);
  // The tool and data rows do not depend on the browser case, so they are checked once, after the
  // loop.
  EXPECT_EQ(rows[0].Label, "ffmpeg");
  EXPECT_EQ(rows[0].Text, "ffmpeg version 9");
  EXPECT_EQ(rows[0].Problem, "");
  EXPECT_EQ(rows[1].Text, "未在 PATH 上找到");
  EXPECT_EQ(rows[1].Problem, "安装 ffmpeg(需含 ffprobe):https://ffmpeg.org/download.html");
  EXPECT_EQ(rows[3].Text, "/c/frindlewick(不可写:Permission denied)");
  EXPECT_EQ(rows[3].Problem, "引擎无法写入 /c/frindlewick:请给账户对该目录的写权限");
  // With no reason given, the colon goes too, leaving just the bracketed note.
  probes.Data = [] { return DataFacts{"/c/frindlewick", "", false}; };
  EXPECT_EQ(DoctorChecks(probes)[3].Text, "/c/frindlewick(不可写)");
}

// The real probes: this machine's ffmpeg, ffprobe and Chromium, and a cache folder of the test's own.
TEST(Doctor, ThisMachine) {
  // The process id keeps test runs going on at the same time out of each other's folders.
  fs::path cache = fs::temp_directory_path() / ("fw-doctor-" + std::to_string(::getpid()));
  fs::remove_all(cache);
  // The empty home goes unused as long as the cache path is absolute.
  auto [report, ok] = Doctor(MachineProbes(ToolsFromEnvironment(), cache.string(), ""));
  // Doctor returns only the finished text, so the checks run a second time to get rows that can be
  // examined one by one.
  auto rows = DoctorChecks(MachineProbes(ToolsFromEnvironment(), cache.string(), ""));
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_TRUE(rows[0].Text.starts_with("ffmpeg version ")) << rows[0].Text;
  EXPECT_TRUE(rows[1].Text.starts_with("ffprobe version ")) << rows[1].Text;
  EXPECT_TRUE(rows[2].Text.starts_with("Chromium ")) << rows[2].Text;
  EXPECT_EQ(rows[3].Text, (cache / "frindlewick").string());
  EXPECT_EQ(rows[3].Problem, "");
  // "Frindlewick" is the widest label at 11 characters, so "System" is followed by 5 spaces of
  // padding and the 2 between columns. Both lines begin with two spaces because neither row can
  // have a problem.
  EXPECT_TRUE(report.starts_with("  Frindlewick  引擎自检(阶段 1 MVP)\n  System       linux/")) << report;
  // Without a graphics card Chromium draws in software and says so; that is this machine's one problem.
  EXPECT_EQ(ok, rows[2].Problem.empty()) << report;
  EXPECT_TRUE(fs::is_empty(cache / "frindlewick"));  // the probe file is gone again

  // A folder that cannot be written.
  fs::create_directories(cache / "frindlewick");
  ::chmod((cache / "frindlewick").c_str(), 0500);
  // Root may write despite the mode bits, so this part would fail for it and is left out.
  if (::geteuid() != 0) {
    auto data = DoctorChecks(MachineProbes(ToolsFromEnvironment(), cache.string(), ""))[3];
    EXPECT_TRUE(data.Text.starts_with((cache / "frindlewick").string() + "(不可写:")) << data.Text;
  }
  ::chmod((cache / "frindlewick").c_str(), 0700);
  ::close(::creat((cache / "file").c_str(), 0600));
  // A regular file stands where the parent folder should be, so creating the folder fails before
  // any probe file is tried. Permissions play no part in that, so this case holds for root as
  // well.
  auto data = DoctorChecks(MachineProbes(ToolsFromEnvironment(), (cache / "file").string(), ""))[3];
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test. The row names the folder that was wanted even though it could not be made.
  EXPECT_EQ(data.Text.rfind((cache / "file" / "frindlewick").string() + "(不可写:", 0), 0u) << data.Text;
  EXPECT_FALSE(data.Problem.empty());
  fs::remove_all(cache);
}

}  // namespace
}  // namespace fw::engine
