// Test media made with ffmpeg once per test program, and a project folder around them.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "media/media.h"
#include "media/tool.h"

namespace fw::media::testing {

namespace fs = std::filesystem;

// The status of a media error, 0 for any other failure.
inline int statusOf(const Error& e) { return e.Is(ErrMedia) ? e.HttpStatus() : 0; }

inline fs::path freshDir(const std::string& name) {
  fs::path d = fs::temp_directory_path() / ("fw-media-" + std::to_string(::getpid()) + "-" + name);
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

inline void writeText(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline std::string readText(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Runs a shell command line; true when it succeeded.
inline bool sh(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

// The standard output of a shell command line.
inline std::string shOut(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// The media every test reads, made once: a 2 s testsrc video with a sine sound ("clip.mp4"), a
// 0.5 s video without sound ("short.mp4") and a 3 s stereo sine sound with a louder second half
// ("tone.wav"), in assets/ of a project folder with a film.html.
struct Fixtures {
  fs::path root;
  static const Fixtures& get() {
    static Fixtures f = make();
    return f;
  }

 private:
  static Fixtures make() {
    Fixtures f;
    f.root = freshDir("fixtures");
    fs::path a = f.root / "assets";
    fs::create_directories(a);
    writeText(f.root / "film.html", "<!doctype html><title>t</title>");
    std::string q = "ffmpeg -v error -y ";
    EXPECT_TRUE(
        sh(q +
           "-f lavfi -i testsrc=size=320x240:rate=25:duration=2 -f lavfi -i sine=frequency=440:duration=2 "
           "-c:v libx264 -pix_fmt yuv420p -c:a aac -shortest '" +
           (a / "clip.mp4").string() + "'"));
    EXPECT_TRUE(sh(q +
                   "-f lavfi -i testsrc=size=320x240:rate=25:duration=0.5 -c:v libx264 -pix_fmt yuv420p '" +
                   (a / "short.mp4").string() + "'"));
    EXPECT_TRUE(sh(q +
                   "-f lavfi -i \"sine=frequency=330:duration=3,volume='if(gt(t,1.5),0.9,0.2)':eval=frame\" "
                   "-ac 2 -ar 44100 '" +
                   (a / "tone.wav").string() + "'"));
    return f;
  }
};

// A project of its own with copies of the fixtures, so its cache starts empty.
inline fs::path project(const std::string& name) {
  fs::path root = freshDir(name);
  fs::copy(Fixtures::get().root, root, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  fs::remove_all(root / ".film");
  return root;
}

// Records the tool runs of a Media, by tool name with their arguments.
struct Counted {
  struct Run {
    std::string tool;
    std::vector<std::string> args;
  };
  std::mutex mu;  // guards runs
  std::vector<Run> runs;
  std::shared_ptr<Media> media() {
    MediaDeps d;
    d.Tools.Started = [this](std::string_view tool, const std::vector<std::string>& args) {
      std::lock_guard<std::mutex> l(mu);
      runs.push_back({std::string(tool), args});
    };
    return std::make_shared<Media>(std::move(d));
  }
  int count(const std::string& tool) {
    std::lock_guard<std::mutex> l(mu);
    return static_cast<int>(
        std::count_if(runs.begin(), runs.end(), [&](const Run& r) { return r.tool == tool; }));
  }
  // The arguments of the last run of the tool.
  std::vector<std::string> last(const std::string& tool) {
    std::lock_guard<std::mutex> l(mu);
    for (auto it = runs.rbegin(); it != runs.rend(); ++it)
      if (it->tool == tool) return it->args;
    return {};
  }
};

}  // namespace fw::media::testing
