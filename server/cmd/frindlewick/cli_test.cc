// The built program, run as people and scripts run it: output streams and exit codes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/process.h"
#include "base/testpaths.h"

namespace {
namespace fs = std::filesystem;

// A full copy of what Usage() prints, version included. It is compared byte for byte, so a new
// version, command or description has to be changed here too.
const std::string kUsage =
    "frindlewick 0.4.0 — Frindlewick 引擎命令行\n"
    "\n"
    "用法:\n"
    "  frindlewick <命令> [参数...]\n"
    "  frindlewick --version\n"
    "\n"
    "命令:\n"
    "  look     预览一部影片的若干帧与声音\n"
    "  render   把影片渲染为视频文件\n"
    "  doctor   检查运行环境(浏览器 / ffmpeg 等)\n"
    "  studio   启动本机 Studio(编辑器 + 影片两个源;--port 默认 4747)\n"
    "  get      经 Studio 为当前项目生成声音 / 图片 / 视频(不带参数列出能生成什么)\n"
    "  mcp      以本地 stdio MCP server 运行(供 Harrowglimmer 等 agent 连接)\n";

// Both streams are compared whole, so an empty string means that nothing may be printed there.
struct Case {
  std::vector<std::string> args;
  int code;
  std::string out, err;
};

// Each test gets a fresh folder that serves as the program's working directory and holds its data
// folder, so no test sees another's files. It is removed when the test ends.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::path(::testing::TempDir()) / "cli-XXXXXX").string();
    // mkdtemp replaces the X's in place, so `tmpl` holds the real folder name only after this
    // call.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    // An empty folder is enough: it passes for a directory, yet holds no film, so a render of it
    // ends at once.
    fs::create_directories(dir_ / "proj");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the built program to its end, for at most 20 seconds, and returns its streams and exit
  // code.
  fw::RunResult run(std::vector<std::string> args) {
    fw::ProcessOptions opts;
    opts.argv = {fw::testpaths::BinaryDir() + "/frindlewick"};
    opts.argv.insert(opts.argv.end(), args.begin(), args.end());
    opts.cwd = dir_;
    // Points the program's data at the test's own folder, so the account of whoever runs the tests
    // plays no part; the signed-out listing of "get" relies on this.
    opts.env = {{"FRINDLEWICK_HOME", (dir_ / "data").string()}};
    auto r = fw::Run(opts, "", std::chrono::seconds(20));
    // The message after << is evaluated only when the check fails, so error() is not called on a
    // good result. After a failure the run counts as an empty result and the remaining cases still
    // go on.
    EXPECT_TRUE(r.has_value()) << r.error().text();
    return r.value_or(fw::RunResult{});
  }
  void expect(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      // The arguments joined by spaces, to tell in a failure message which case it was.
      std::string name;
      for (const auto& a : c.args) name += a + " ";
      fw::RunResult r = run(c.args);
      EXPECT_EQ(r.code, c.code) << name << "\nstderr: " << r.err;
      EXPECT_EQ(r.out, c.out) << name;
      EXPECT_EQ(r.err, c.err) << name;
    }
  }
  fs::path dir_;
};

TEST_F(ProgramTest, CommandTable) {
  // Command names are matched exactly, so "Look" is unknown, and so is "-version", since only "-v"
  // and "--version" ask for the version. Words after a help or version request change nothing.
  std::vector<Case> cases = {
      {{}, 2, "", kUsage},
      {{"help"}, 0, "", kUsage},
      {{"-h"}, 0, "", kUsage},
      {{"--help", "look"}, 0, "", kUsage},
      {{"-v"}, 0, "frindlewick 0.4.0\n", ""},
      {{"--version", "whatever", "--x"}, 0, "frindlewick 0.4.0\n", ""},
      {{"Look"}, 2, "", "未知命令:Look\n" + kUsage},
      {{"-version"}, 2, "", "未知命令:-version\n" + kUsage},
  };
  expect(cases);
}

TEST_F(ProgramTest, NumericRanges) {
  // The values sit just outside a bound (0 and 201 for count, 65 for samples), between whole
  // numbers, or are not finite. One dash, two dashes and "=" all give an option its value, and 1e3
  // is read as 1000. The range check comes before any folder is looked at, so no case needs a
  // film.
  std::vector<Case> cases = {
      {{"look", "--count", "0"}, 2, "", "参数 --count 越界:应为 [1, 200] 内的整数,得 0\n"},
      {{"look", "-count", "2.5"}, 2, "", "参数 --count 越界:应为 [1, 200] 内的整数,得 2.5\n"},
      {{"look", "--count=201"}, 2, "", "参数 --count 越界:应为 [1, 200] 内的整数,得 201\n"},
      {{"look", "--scale", "10"}, 2, "", "参数 --scale 越界:应为 [0.1, 8] 内的,得 10\n"},
      {{"look", "--shutter", "nan"}, 2, "", "参数 --shutter 越界:应为 [0, 1] 内的,得 NaN\n"},
      {{"look", "--loudness", "-inf"}, 2, "", "参数 --loudness 越界:应为 [-70, -5] 内的,得 -Inf\n"},
      // Every option is checked, and the messages come in the order of the names.
      {{"look", "--scale", "10", "--samples", "65", "--count", "0"},
       2,
       "",
       "参数 --count 越界:应为 [1, 200] 内的整数,得 0\n"
       "参数 --samples 越界:应为 [1, 64] 内的整数,得 65\n"
       "参数 --scale 越界:应为 [0.1, 8] 内的,得 10\n"},
      {{"render", "--workers", "0.5", "--fps", "1e3"},
       2,
       "",
       "参数 --fps 越界:应为 [1, 240] 内的,得 1000\n参数 --workers 越界:应为 [1, 64] 内的整数,得 0.5\n"},
      {{"doctor", "--workers=65"}, 2, "", "参数 --workers 越界:应为 [1, 64] 内的整数,得 65\n"},
  };
  expect(cases);
}

TEST_F(ProgramTest, LookArguments) {
  // A second time is refused while the arguments are still being read, before the folder is
  // checked, so the first two cases need no film either. "proj/film.html" fails because look takes
  // only a directory.
  std::vector<Case> cases = {
      {{"look", "2", "4"}, 2, "", "look 用法错误:时间参数(t 或 a-b)只能给一个,多出 4\n"},
      {{"look", "1-3", "proj", "2.5"}, 2, "", "look 用法错误:时间参数(t 或 a-b)只能给一个,多出 2.5\n"},
      // A stretch must end after it starts, so 5-3 is a folder name.
      {{"look", "5-3"}, 2, "", "不是项目:5-3\n"},
      {{"look", "proj/film.html"}, 2, "", "不是项目:proj/film.html\n"},
      // Options end at the first positional argument and at a lone "--".
      {{"look", "--", "--count"}, 2, "", "不是项目:--count\n"},
  };
  expect(cases);
}

TEST_F(ProgramTest, RenderNotices) {
  // The notices come first; the folders hold no film, so the render itself then refuses at once.
  std::string noFilm = "render 失败:render: " + dir_.string() + "/proj 里没有 film.html 或 index.html\n";
  // Without a folder argument, or with ".", the render works on the current directory, which is
  // the test's own folder.
  std::string noFilmHere = "render 失败:render: " + dir_.string() + " 里没有 film.html 或 index.html\n";
  // Notices follow the order of the command's own lists, switches before numbers, and not the
  // order given: --loudness comes first in the second case and is reported last. --alpha=false
  // gives no notice, --alpha=t does.
  std::vector<Case> cases = {
      {{"render", "--4k", "--alpha=false", "--scale", "2", "proj"},
       1,
       "",
       "render:--4k 本阶段未实现,已忽略\nrender:--scale 本阶段未实现,已忽略\n" + noFilm},
      {{"render", "--loudness=-20", "--subtitles", "--workers", "2", "--blur=1", "--samples", "4",
        "--shutter", "0.5", "--alpha=t"},
       1,
       "",
       "render:--blur 本阶段未实现,已忽略\n"
       "render:--alpha 本阶段未实现,已忽略\nrender:--subtitles 本阶段未实现,已忽略\n"
       "render:--samples 本阶段未实现,已忽略\nrender:--shutter 本阶段未实现,已忽略\n"
       "render:--workers 本阶段未实现,已忽略\nrender:--loudness 本阶段未实现,已忽略\n" +
           noFilmHere},
      // After the folder, --out is a positional argument like the rest: no notice for --4k.
      {{"render", ".", "--out", "a.mp4", "--4k"}, 1, "", noFilmHere},
  };
  expect(cases);
}

TEST_F(ProgramTest, ParseErrorsListTheOptions) {
  // Only the first line is compared whole; the texts in `listed` may stand anywhere on standard
  // error, in any order, so a new option does not break these cases.
  struct ErrCase {
    std::vector<std::string> args;
    std::string firstLine;  // empty for a help request, which prints no error before the list
    std::vector<std::string> listed;
  };
  // The cases cover an unknown name, a missing value, a value of the wrong type and a malformed
  // option. "1.5" is refused for --port as not an integer, and "--lib" is not taken as short for
  // --library.
  const ErrCase cases[] = {
      {{"look", "--frames", "3"},
       "没有这个参数:--frames",
       {"--count", "--loudness", "--samples", "--scale", "--shutter"}},
      {{"look", "--count", "many"}, "参数 --count 的值 \"many\" 不是数字", {"--count", "范围 [1, 200]"}},
      {{"look", "--count"}, "参数 --count 缺少值", {"--count"}},
      {{"look", "-h"}, "", {"--count"}},
      {{"render", "--help"},
       "",
       {"--out", "输出文件路径(默认整片写到 film.html 旁的 <folder>.mp4)", "--4k",
        "本阶段(阶段 1 MVP)未实现,忽略"}},
      {{"render", "--alpha=maybe"}, "参数 --alpha 的值 \"maybe\" 不是 true 或 false", {"--alpha"}},
      {{"render", "---fps=3"}, "参数写法不对:---fps=3", {"--fps"}},
      {{"doctor", "-help"}, "", {"--workers", "范围 [1, 64]"}},
      {{"studio", "--port", "http"},
       "参数 --port 的值 \"http\" 不是整数",
       {"--parent-pid", "--no-framed", "--apps-card"}},
      {{"studio", "--port", "1.5"}, "参数 --port 的值 \"1.5\" 不是整数", {"--port"}},
      {{"mcp", "--lib"}, "没有这个参数:--lib", {"--project", "--library"}},
      {{"studio", "--help"}, "", {"--port", "--parent-pid"}},
  };
  for (const ErrCase& c : cases) {
    fw::RunResult r = run(c.args);
    // A help request is a usage message like an error: the options on standard error, exit code 2.
    EXPECT_EQ(r.code, 2) << c.args[1];
    EXPECT_EQ(r.out, "") << c.args[1];
    // An error message stands on the first line with the option list after it; a help request has
    // no error, so its first line is the list's heading.
    std::string first = r.err.substr(0, r.err.find('\n'));
    if (c.firstLine.empty()) {
      EXPECT_EQ(first, "frindlewick " + c.args[0] + " 的参数:") << c.args[1];
    } else {
      EXPECT_EQ(first, c.firstLine);
    }
    for (const auto& want : c.listed)
      EXPECT_NE(r.err.find(want), std::string::npos) << c.args[1] << ": " << want;
  }
}

TEST_F(ProgramTest, StudioAndMcpChecks) {
  // 65535 is one above the highest port allowed, because the film origin needs the port after it.
  // The refusals of "get" are expected on standard output with exit code 2, while its help request
  // exits with 0, unlike "look -h", and an empty "--via=" beside it is no error.
  std::vector<Case> cases = {
      {{"studio", "--port", "65535"}, 2, "", "参数 --port 越界:应为 [0, 65534] 内的整数,得 65535\n"},
      {{"studio", "--port", "-1"}, 2, "", "参数 --port 越界:应为 [0, 65534] 内的整数,得 -1\n"},
      {{"studio", "extra", "--port", "1"}, 2, "", "studio 不接受位置参数:[extra --port 1]\n"},
      {{"mcp", "--library", "--project", "x"}, 2, "", "mcp: --library 不能和 --project 一起用\n"},

      {{"get", "picture", "cat"},
       2,
       "frindlewick get: unexpected cat: options are written --name value\n",
       ""},
      {{"get", "picture", "--via"}, 2, "frindlewick get: --via names a provider, e.g. --via home\n", ""},
      {{"get", "picture", "--model", "a", "--model=b"},
       2,
       "frindlewick get: --model names a model, e.g. --model <id>\n",
       ""},
      // Without a studio the listing comes from the account on disk: signed out, nothing is connected.
      {{"get", "-h", "--via="},
       0,
       "Nothing is connected for media here: each kind works only once the person signs in to Frindlewick in "
       "Studio (the account button at the top right) and their account offers a model for it. Until then, "
       "make "
       "sound and pictures in code, and save them under assets/. `frindlewick get <what> --help` shows what "
       "one "
       "kind takes (voice, tts, asr, image, video).\n\nMedia here is made by Frindlewick and paid from the "
       "person's Frindlewick credits.\n",
       ""},
  };
  expect(cases);
}

}  // namespace
