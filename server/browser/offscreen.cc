/*
 * Answers two questions that need a live page: which WebGL renderer the browser draws with, and
 * how far apart two pictures are. Both go through withPage, which closes the page whether the
 * script succeeded or failed, and through evalIn with kNoLimit.
 */
#include "base/encode.h"
#include "base/format.h"
#include "browser/browser.h"
#include "browser/internal.h"

namespace fw::browser {
using jsval::Value;

namespace {

// Without the debug extension the answer is the plain RENDERER string, which a browser may keep
// generic.
constexpr std::string_view kWebGLRenderer = R"JS(() => {
  const c = document.createElement('canvas');
  const gl = c.getContext('webgl') || c.getContext('experimental-webgl');
  if (!gl) return null;
  const ext = gl.getExtension('WEBGL_debug_renderer_info');
  return String(ext ? gl.getParameter(ext.UNMASKED_RENDERER_WEBGL) : gl.getParameter(gl.RENDERER));
})JS";

// Both pictures shrink to an eighth per side, at least 1 x 1, so a 1920x1080 pair is compared as
// 240x135 and fine noise averages out. The result is the largest difference in one channel, alpha
// included, from 0 to 255; pictures of unequal size give 255 at once.
constexpr std::string_view kBlockDiff = R"JS(async (a, b) => {
  const load = async (s) => createImageBitmap(await (await fetch('data:image/*;base64,' + s)).blob());
  const [x, y] = await Promise.all([load(a), load(b)]);
  if (x.width !== y.width || x.height !== y.height) return 255;
  const w = Math.max(1, Math.round(x.width / 8)), h = Math.max(1, Math.round(x.height / 8));
  const small = (bm) => {
    const c = new OffscreenCanvas(w, h);
    const g = c.getContext('2d');
    g.imageSmoothingEnabled = true;
    g.imageSmoothingQuality = 'high';
    g.drawImage(bm, 0, 0, w, h);
    return g.getImageData(0, 0, w, h).data;
  };
  const p = small(x), q = small(y);
  let most = 0;
  for (let i = 0; i < p.length; i++) {
    const d = Math.abs(p[i] - q[i]);
    if (d > most) most = d;
  }
  return most;
})JS";

}  // namespace

// The version belongs to the browser, so the call names no session and runs before a page is
// opened.
Result<Browser::ProbeResult> Browser::Probe() {
  auto ver = conn_->Call("Browser.getVersion", Value::NewObject(), "", kCallLimit);
  if (!ver) return Fail(Errorf("browser: 读 Chromium 版本失败: %w", ver.error()));
  ProbeResult out;
  out.product = ver->Get("product").Str();
  return withPage("browser: 新建探测页失败: %w", [&](Target& t) -> Result<ProbeResult> {
    auto r = evalIn(*conn_, t.sessionId, kWebGLRenderer, {}, kNoLimit);
    if (!r) return Fail(Errorf("browser: 读 WebGL renderer 失败: %w", r.error()));
    out.renderer = r->Str();
    return out;
  });
}

Result<int> Browser::BlockDiff(std::string_view a, std::string_view b) {
  return withPage("browser: 新建比对页失败: %w", [&](Target& t) -> Result<int> {
    auto r = evalIn(*conn_, t.sessionId, kBlockDiff,
                    {Value::NewString(Base64(a)), Value::NewString(Base64(b))}, kNoLimit);
    if (!r) return Fail(Errorf("browser: 页面内 blockDiff 失败: %w", r.error()));
    return static_cast<int>(r->Num());
  });
}

}  // namespace fw::browser
