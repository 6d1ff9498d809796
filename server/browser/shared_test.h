// What the browser tests share: the one browser a test program starts and closes, and screenshots
// decoded (PNG by libpng, JPEG by libturbojpeg) to RGBA pixels.
#pragma once

#include <gtest/gtest.h>
#include <png.h>
#include <turbojpeg.h>

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "browser/browser.h"

namespace fw::browser {

// Starts the browser a test suite shares into *browser; the test fails when it does not start.
inline void LaunchShared(Browser** browser) {
  auto b = Launch(ToolsFromEnvironment());
  ASSERT_TRUE(b) << b.error().text();
  *browser = b->release();
}

// Closes the shared browser (the test fails when it does not close cleanly) and forgets it.
inline void CloseShared(Browser** browser) {
  if (*browser) {
    EXPECT_TRUE((*browser)->Close());
  }
  delete *browser;
  *browser = nullptr;
}

using RGB = std::array<int, 3>;

struct Picture {
  int w = 0, h = 0;
  std::vector<unsigned char> rgba;
  // The red, green, blue and alpha of the pixel at (x, y).
  std::array<int, 4> rgbaAt(int x, int y) const {
    const unsigned char* p = &rgba[(static_cast<std::size_t>(y) * w + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
  RGB at(int x, int y) const {
    auto p = rgbaAt(x, y);
    return {p[0], p[1], p[2]};
  }
  int alpha(int x, int y) const { return rgbaAt(x, y)[3]; }
};

// The pixels of a PNG file; an empty picture (w == 0) when it does not decode.
inline Picture FromPNG(const std::string& png) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  Picture px;
  if (!png_image_begin_read_from_memory(&img, png.data(), png.size())) return px;
  img.format = PNG_FORMAT_RGBA;
  px.w = img.width;
  px.h = img.height;
  px.rgba.resize(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, px.rgba.data(), 0, nullptr)) px = {};
  return px;
}

// The pixels of a JPEG file; an empty picture (w == 0) when it does not decode.
inline Picture FromJPEG(const std::string& jpg) {
  Picture px;
  tjhandle h = tjInitDecompress();
  int sub, cs;
  auto* data = reinterpret_cast<unsigned char*>(const_cast<char*>(jpg.data()));
  if (tjDecompressHeader3(h, data, jpg.size(), &px.w, &px.h, &sub, &cs) == 0) {
    px.rgba.resize(static_cast<std::size_t>(px.w) * px.h * 4);
    if (tjDecompress2(h, data, jpg.size(), px.rgba.data(), px.w, 0, px.h, TJPF_RGBA, 0) != 0) px = {};
  }
  tjDestroy(h);
  return px;
}

}  // namespace fw::browser
