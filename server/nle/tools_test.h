// What the tests of the export's media steps share: a scratch folder, tiny media made by the real
// ffmpeg, and ffprobe's word on a written file.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/process.h"
#include "base/random.h"

namespace fw::nle::testing {

// A folder of its own under the temporary folder, removed with its contents at the end.
struct Scratch {
  std::filesystem::path path;
  Scratch() {
    path = std::filesystem::temp_directory_path() / ("nle-test-" + RandomHex(6));
    std::filesystem::create_directories(path);
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::filesystem::path operator/(const std::string& rel) const { return path / rel; }
};

// Runs a tool to its end; the test fails on a failed run.
inline std::string Tool(std::vector<std::string> argv) {
  auto r = Run(ProcessOptions{.argv = std::move(argv)});
  EXPECT_TRUE(r) << (r ? "" : r.error().text());
  if (!r) return "";
  EXPECT_EQ(r->code, 0) << r->err;
  return r->out;
}

// ffmpeg quietly writing `out` from the arguments.
inline void MakeMedia(const std::vector<std::string>& args, const std::filesystem::path& out) {
  std::vector<std::string> a = {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y"};
  a.insert(a.end(), args.begin(), args.end());
  a.push_back(out.string());
  Tool(a);
}

// ffprobe's plain value of one entry ("stream=codec_name") of the first video or audio stream.
inline std::string ProbeEntry(const std::filesystem::path& file, const std::string& stream,
                              const std::string& entry) {
  std::string out = Tool({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries", entry, "-of",
                          "default=nw=1:nk=1", file.string()});
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The names in a folder, in the order the folder lists them; none for a folder that is not there.
inline std::vector<std::string> Entries(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    out.push_back(e.path().filename().string());
  return out;
}

}  // namespace fw::nle::testing
