/*
 * Takes PNG screenshots of an HTML string, each in a page from withPage. Shoot lays the document
 * out at the given size, then enlarges the viewport to capture all of its content, while
 * ShootClear captures exactly the given size over a transparent background. Both set the viewport
 * before the content and wait for images before the capture.
 */
#include <cmath>

#include "base/format.h"
#include "browser/browser.h"
#include "browser/internal.h"

namespace fw::browser {
using namespace std::chrono_literals;
using jsval::Value;

Result<std::string> Browser::Shoot(std::string_view html, int width, int height) {
  return withPage("browser: 新建 contact sheet 页失败: %w", [&](Target& t) -> Result<std::string> {
    if (auto s = setViewport(*conn_, t.sessionId, width, height, 1); !s)
      return Fail(Errorf("browser: contact sheet 设视口失败: %w", s.error()));
    if (auto s = setContent(*conn_, t.sessionId, html); !s)
      return Fail(Errorf("browser: 灌入 contact sheet HTML 失败: %w", s.error()));
    if (auto s = waitImages(*conn_, t.sessionId); !s)
      return Fail(Errorf("browser: 等 contact sheet 图片解码失败: %w", s.error()));
    // The whole document: the viewport grows to its full content size for the capture.
    auto whole = [&]() -> Result<std::string> {
      auto m = conn_->Call("Page.getLayoutMetrics", Value::NewObject(), t.sessionId, kCallLimit);
      if (!m) return Fail(m.error());
      auto size = m->Get("cssContentSize");
      // Rounding up keeps a partly filled last pixel, so 800.2 becomes 801, and the floor of 1
      // keeps a document without content from asking for a zero-sized viewport.
      int w = std::max(1, static_cast<int>(std::ceil(size.Get("width").Num())));
      int h = std::max(1, static_cast<int>(std::ceil(size.Get("height").Num())));
      if (auto s = setViewport(*conn_, t.sessionId, w, h, 1); !s) return Fail(s.error());
      auto shot = screenshot(*conn_, t.sessionId, "png", 0, w, h, kCallLimit);
      // The caller's size is put back whether or not the screenshot worked. If both steps fail,
      // the screenshot's error is the one reported.
      auto back = setViewport(*conn_, t.sessionId, width, height, 1);
      if (shot && !back) return Fail(back.error());
      return shot;
    };
    auto r = whole();
    if (!r) return Fail(Errorf("browser: contact sheet 整页截图失败: %w", r.error()));
    return r;
  });
}

Result<std::string> Browser::ShootClear(std::string_view html, int width, int height) {
  return withPage("browser: 新建页失败: %w", [&](Target& t) -> Result<std::string> {
    if (auto s = setViewport(*conn_, t.sessionId, width, height, 1); !s)
      return Fail(Errorf("browser: 设视口失败: %w", s.error()));
    if (auto s = setBackground(*conn_, t.sessionId, 0); !s)
      return Fail(Errorf("browser: 设透明背景失败: %w", s.error()));
    if (auto s = setContent(*conn_, t.sessionId, html); !s)
      return Fail(Errorf("browser: 灌入 HTML 失败: %w", s.error()));
    // Waits for the first image in the document. A decode failure is swallowed, so a broken image
    // does not stop the shot, and the two nested animation frames give the browser a chance to
    // paint before the capture.
    auto settled = evalIn(*conn_, t.sessionId, R"JS(async () => {
      const img = document.images[0];
      if (img) { try { await img.decode(); } catch (e) {} }
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      return true;
    })JS",
                          {}, kNoLimit);
    if (!settled) return Fail(Errorf("browser: 等图片解码失败: %w", settled.error()));
    auto shot = screenshot(*conn_, t.sessionId, "png", 0, width, height, kCallLimit);
    if (!shot) return Fail(Errorf("browser: 截图失败: %w", shot.error()));
    return shot;
  });
}

}  // namespace fw::browser
