/*
 * Prints an HTML string to PDF bytes in a page that withPage supplies. Content goes in first, then
 * its images are waited for, and only then does the browser print. The result comes back as a
 * stream handle, which a loop drains piece by piece into one string before the handle is closed.
 */
#include "base/encode.h"
#include "base/format.h"
#include "browser/browser.h"
#include "browser/internal.h"

namespace fw::browser {
using jsval::Value;

Result<std::string> Browser::PrintPDF(std::string_view html, int width, int height) {
  return withPage("browser: 新建 PDF 页失败: %w", [&](Target& t) -> Result<std::string> {
    if (auto s = setContent(*conn_, t.sessionId, html); !s)
      return Fail(Errorf("browser: 灌入 PDF 页失败: %w", s.error()));
    if (auto s = waitImages(*conn_, t.sessionId); !s)
      return Fail(Errorf("browser: 等图片解码失败: %w", s.error()));
    auto p = Value::NewObject();
    // 96 CSS pixels to the inch.
    p.Set("paperWidth", Value::NewNumber(width / 96.0));
    // Dividing by 96.0 keeps the fraction: a height of 1056 gives 11 inches, 1000 gives about
    // 10.42.
    p.Set("paperHeight", Value::NewNumber(height / 96.0));
    for (const char* m : {"marginTop", "marginBottom", "marginLeft", "marginRight"})
      p.Set(m, Value::NewNumber(0));
    p.Set("printBackground", Value::NewBool(true));
    // A page size set in the document's own CSS wins over the paper size above.
    p.Set("preferCSSPageSize", Value::NewBool(true));
    p.Set("transferMode", Value::NewString("ReturnAsStream"));
    auto printed = conn_->Call("Page.printToPDF", p, t.sessionId, kNoLimit);
    if (!printed) return Fail(Errorf("browser: 打印 PDF 失败: %w", printed.error()));
    std::string handle = printed->Get("stream").Str();
    std::string pdf;
    // A failed read or decode is kept here instead of returned at once, so the stream is closed on
    // that path too.
    Status readErr;
    for (;;) {
      auto rp = Value::NewObject();
      rp.Set("handle", Value::NewString(handle));
      rp.Set("size", Value::NewNumber(1 << 20));
      auto chunk = conn_->Call("IO.read", rp, t.sessionId, kCallLimit);
      if (!chunk) {
        readErr = std::unexpected(chunk.error());
        break;
      }
      std::string data = chunk->Get("data").Str();
      if (chunk->Get("base64Encoded").Bool()) {
        auto bytes = DecodeBase64(data);
        if (!bytes) {
          readErr = std::unexpected(bytes.error());
          break;
        }
        pdf += *bytes;
      } else {
        pdf += data;
      }
      // Tested after the append, because the piece that reports the end may itself carry data.
      if (chunk->Get("eof").Bool()) break;
    }
    auto cp = Value::NewObject();
    cp.Set("handle", Value::NewString(handle));
    (void)conn_->Call("IO.close", cp, t.sessionId, kCallLimit);
    if (!readErr) return Fail(readErr.error());
    return pdf;
  });
}

}  // namespace fw::browser
