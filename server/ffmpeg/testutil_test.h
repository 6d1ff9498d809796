// Helpers shared by this package's tests: PNG frames made with libpng, tool runs, ffprobe facts.
#pragma once

#include <png.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/process.h"
#include "base/tools.h"

namespace fw::ffmpeg::testing {

struct Rgba {
  std::uint8_t r, g, b, a;
};

inline std::string Png(int w, int h, const std::function<Rgba(int x, int y)>& px) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<char*>(data), n);
      },
      nullptr);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_byte> row(static_cast<size_t>(w) * 4);
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      Rgba c = px(x, y);
      row[x * 4] = c.r;
      row[x * 4 + 1] = c.g;
      row[x * 4 + 2] = c.b;
      row[x * 4 + 3] = c.a;
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// An opaque test picture that changes with i.
inline std::string OpaquePng(int i, int w = 64, int h = 48) {
  return Png(w, h, [i](int x, int y) {
    return Rgba{static_cast<std::uint8_t>(x * 4 + i * 10), static_cast<std::uint8_t>(y * 5),
                static_cast<std::uint8_t>(128 + i), 255};
  });
}

// Runs a tool to its end, collecting both outputs.
inline RunResult Tool(std::vector<std::string> argv) {
  ProcessOptions o;
  o.argv = std::move(argv);
  auto r = Run(o, {}, std::chrono::seconds(60));
  return r ? *r : RunResult{-1, false, "", r.error().text()};
}

// The facts of a file's first video (or "a:0") stream as ffprobe prints them, key by key.
inline std::map<std::string, std::string> Probe(const std::filesystem::path& file,
                                                const std::string& stream = "v:0",
                                                std::vector<std::string> extra = {}) {
  std::vector<std::string> argv = {"ffprobe",
                                   "-v",
                                   "error",
                                   "-select_streams",
                                   stream,
                                   "-show_entries",
                                   "stream:stream_tags:format=duration",
                                   "-of",
                                   "default=nw=1"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(file.string());
  std::map<std::string, std::string> m;
  auto r = Tool(argv);
  size_t start = 0;
  while (start < r.out.size()) {
    size_t nl = r.out.find('\n', start);
    if (nl == std::string::npos) nl = r.out.size();
    std::string line = r.out.substr(start, nl - start);
    if (auto eq = line.find('='); eq != std::string::npos) m[line.substr(0, eq)] = line.substr(eq + 1);
    start = nl + 1;
  }
  return m;
}

// A fresh folder, removed with its content at the end of the test.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "fwffmpeg-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// The tools with the stand-ins already written into `dir` in place of ffmpeg and ffprobe.
inline ToolPaths ToolsIn(const std::filesystem::path& dir) { return WithToolsFolder(ToolPaths{}, dir); }

// Writes an executable shell script named `name` into `dir`.
inline void Script(const std::filesystem::path& dir, const std::string& name, const std::string& body) {
  auto p = dir / name;
  (void)WriteFileAtomic(p, "#!/bin/sh\n" + body, 0755);
}

}  // namespace fw::ffmpeg::testing
