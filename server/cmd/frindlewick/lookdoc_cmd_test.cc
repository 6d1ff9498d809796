// The look and doctor commands as a person runs them: the real program, real Chromium and ffmpeg,
// their report lines, messages and exit codes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/process.h"
#include "base/testpaths.h"

namespace fw::cli {
namespace {
namespace fs = std::filesystem;

struct Ran {
  int code = -1;
  std::string out, err;
};

Ran run(const std::vector<std::string>& args, const fs::path& home,
        std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) {
  ProcessOptions o;
  o.argv = {fw::testpaths::BinaryDir() + "/frindlewick"};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  env.emplace_back("FRINDLEWICK_HOME", home.string());
  o.env = std::move(env);
  // Generous: a loaded machine starts Chromium slowly.
  auto r = Run(o, {}, std::chrono::minutes(5));
  if (!r) return {-1, "", "the program did not end within 5 minutes: " + r.error().text()};
  return {r->code, r->out, r->err};
}

class LookDoctorCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("fw-lookcmd-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "home");
    // A film of one page clip, drawn from its time alone.
    fs::create_directories(dir_ / "film" / "shots");
    std::ofstream(dir_ / "film" / "film.html")
        << "<!doctype html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=320, height=180\">\n</head>\n<body>\n<section>\n"
           "  <iframe id=\"title\" src=\"shots/title.html#t=0,4\"></iframe>\n</section>\n</body>\n</html>\n";
    std::ofstream(dir_ / "film" / "shots" / "title.html")
        << "<!doctype html><html><head><style>html,body{margin:0;width:100%;height:100%}</style></head>"
           "<body><script>window.film = {duration: 4, ready: Promise.resolve(),"
           "frame(t) { document.body.style.background = `rgb(${Math.round(t * 60)}, 90, 40)`; }};"
           "</script></body></html>";
    // A page that keeps state between its frames.
    fs::create_directories(dir_ / "counting");
    std::ofstream(dir_ / "counting" / "index.html")
        << "<!doctype html><html><head><style>html,body{margin:0}</style></head><body>"
           "<div id=box style='position:absolute;inset:0'></div><script>let n = 0;"
           "window.film = {duration: 4, width: 320, height: 180, ready: Promise.resolve(),"
           "frame(t) { n++; box.style.background = `rgb(${(n * 100) % 256}, 0, 0)`; "
           "}};</script></body></html>";
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(LookDoctorCommand, Look) {
  std::string film = (dir_ / "film").string();
  std::string sheet = film + "/.film/cache/look/0-4s.png";
  Ran ok = run({"look", film}, dir_ / "home");
  EXPECT_EQ(ok.code, 0) << ok.err;
  // The runtime may give up requests of its own (page clips held back): warnings, not problems.
  EXPECT_TRUE(
      ok.out.starts_with("影片  320×180 · 4s · 0 段声音\n✓ 12 帧两遍绘制(各自 shuffle 顺序):同 t,同画\n"))
      << ok.out;
  EXPECT_TRUE(ok.out.ends_with("\n→ " + sheet + "\n")) << ok.out;
  EXPECT_EQ(ok.out.find("✗"), std::string::npos) << ok.out;
  auto png = ReadFile(sheet);
  ASSERT_TRUE(png && png->size() > 24);
  auto be = [&](size_t at) {
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>((*png)[at + i]);
    return static_cast<int>(v);
  };
  EXPECT_EQ(be(16), 486 * 4 + 6);
  EXPECT_EQ(be(20), 6 + 3 * 270 + 2 * 6 + 6);

  // Arguments after the folder: a second folder is ignored, and options end at the first positional
  // argument: --count is ignored like the second folder and 0 is the moment looked at.
  Ran later = run({"look", film, "nothere", "--count", "0"}, dir_ / "home");
  EXPECT_EQ(later.code, 0) << later.err;
  EXPECT_TRUE(later.out.ends_with("\n→ " + film + "/.film/cache/look/0s.png\n")) << later.out;
  Ran moment = run({"look", "--count", "3", "2", film}, dir_ / "home");
  EXPECT_EQ(moment.code, 0) << moment.err;
  EXPECT_NE(moment.out.find("\n✓ 画过别的帧再回来:同一张画\n"), std::string::npos) << moment.out;
  EXPECT_TRUE(moment.out.ends_with("\n→ " + film + "/.film/cache/look/2s.png\n")) << moment.out;

  Ran bad = run({"look", "--count", "2", (dir_ / "counting").string()}, dir_ / "home");
  EXPECT_EQ(bad.code, 1) << bad.err;
  EXPECT_NE(bad.out.find("\n✗ 同一个 t 画出了两张不同的画面:0s, 2s\n"), std::string::npos) << bad.out;
  EXPECT_TRUE(fs::exists(dir_ / "counting/.film/cache/look/0s-a.png"));

  struct Usage {
    std::vector<std::string> args;
    std::string err;
  };
  std::vector<Usage> usages = {
      {{"look", film, "5-30"}, "look 用法错误: 区间 5-30s 起点在片尾(4s)之后\n"},
      {{"look", film, "2", "3"}, "look 用法错误:时间参数(t 或 a-b)只能给一个,多出 3\n"},
      {{"look", "5-3"}, "不是项目:5-3\n"},
  };
  for (const auto& u : usages) {
    Ran r = run(u.args, dir_ / "home");
    EXPECT_EQ(r.code, 2) << u.err;
    EXPECT_EQ(r.err, u.err);
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(LookDoctorCommand, Doctor) {
  std::string cache = (dir_ / "cache").string();
  // Its option and positional arguments change nothing.
  Ran all = run({"doctor", "--workers", "64", "ignored"}, dir_ / "home", {{"XDG_CACHE_HOME", cache}});
  EXPECT_NE(all.out.find("\n  ffmpeg       ffmpeg version "), std::string::npos) << all.out;
  EXPECT_NE(all.out.find("\n  ffprobe      ffprobe version "), std::string::npos) << all.out;
  EXPECT_NE(all.out.find("Browser      Chromium "), std::string::npos) << all.out;
  EXPECT_NE(all.out.find("\n  Data         " + cache + "/frindlewick\n"), std::string::npos) << all.out;
  // Chromium without a graphics card draws in software: the one problem this machine may have.
  bool software = all.out.find("✗ Browser") != std::string::npos;
  EXPECT_EQ(all.code, software ? 1 : 0) << all.out;
  EXPECT_EQ(all.out.find("需修:") != std::string::npos, software) << all.out;

  // A search path holding only ffmpeg and Chromium.
  fs::path bin = dir_ / "bin";
  fs::create_directories(bin);
  auto ffmpeg = LookPath("ffmpeg");
  ASSERT_TRUE(ffmpeg);
  fs::create_symlink(fs::canonical(*ffmpeg), bin / "ffmpeg");
  fs::path chromium = fs::exists("/usr/lib/chromium/chromium") ? fs::path("/usr/lib/chromium/chromium")
                                                               : fs::canonical(*LookPath("chromium"));
  fs::create_symlink(chromium, bin / "chromium");
  Ran trimmed =
      run({"doctor"}, dir_ / "home",
          {{"PATH", bin.string()}, {"XDG_CACHE_HOME", cache}, {"FRINDLEWICK_CHROMIUM", std::nullopt}});
  EXPECT_EQ(trimmed.code, 1);
  EXPECT_NE(trimmed.out.find("\n✗ ffprobe      未在 PATH 上找到\n"), std::string::npos) << trimmed.out;
  EXPECT_NE(trimmed.out.find("\n  ffmpeg       ffmpeg version "), std::string::npos) << trimmed.out;
  EXPECT_NE(trimmed.out.find("Browser      Chromium "), std::string::npos) << trimmed.out;
  EXPECT_NE(
      trimmed.out.find("\n\n需修:\n  ffprobe:安装 ffmpeg(需含 ffprobe):https://ffmpeg.org/download.html\n"),
      std::string::npos)
      << trimmed.out;
}

}  // namespace
}  // namespace fw::cli
