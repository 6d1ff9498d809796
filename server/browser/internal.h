// What the package's operations share: protocol steps on one page session.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/format.h"
#include "browser/browser.h"
#include "browser/cdp.h"
#include "jsval/value.h"

namespace fw::browser {

// Loads a page with `tryLoad` up to three times while a try fails with ERR_NO_BUFFER_SPACE (the
// system had no socket buffer free for a moment, seen with many browsers or servers at once),
// calling `wait` with 0.5 s times the try's number before the next; any other failure ends the
// tries. The last try's outcome is the result.
Status loadTrying(const std::function<Status()>& tryLoad,
                  const std::function<void(std::chrono::milliseconds)>& wait);

// The limit on a protocol step that waits for nothing on the page.
inline constexpr std::chrono::milliseconds kCallLimit{30000};
// Calls with no limit of their own still end some day.
inline constexpr std::chrono::milliseconds kNoLimit{std::chrono::hours(24 * 30)};

// Calls the function text with the JSON arguments in the page's main frame, awaits the promise it
// gives, and returns its result; an exception in the page is the error, its message the text.
Result<jsval::Value> evalIn(cdp::Conn& c, std::string_view session, std::string_view fn,
                            const std::vector<jsval::Value>& args, std::chrono::milliseconds limit);
// Emulates a desktop screen of w x h CSS pixels at the device scale factor; the protocol's failure
// is the error.
Status setViewport(cdp::Conn& c, std::string_view session, int w, int h, double scale);
// Sets the page's default background to black at that opacity (0 for a see-through one); the
// protocol's failure is the error.
Status setBackground(cdp::Conn& c, std::string_view session, double alpha);
// Replaces the main frame's document with the HTML.
Status setContent(cdp::Conn& c, std::string_view session, std::string_view html);
// Resolves once every image of the document has decoded or failed.
Status waitImages(cdp::Conn& c, std::string_view session);
// Page.captureScreenshot from the compositor's surface; a clip of w x h at the origin when both
// are positive. The decoded picture bytes.
Result<std::string> screenshot(cdp::Conn& c, std::string_view session, std::string_view format, int quality,
                               int w, int h, std::chrono::milliseconds limit);

template <class F>
auto Browser::withPage(std::string_view createFail, F&& f) -> decltype(f(std::declval<Target&>())) {
  auto t = newTarget();
  if (!t) return std::unexpected(Errorf(createFail, t.error()));
  auto r = f(*t);
  (void)closeTarget(*t);
  return r;
}

}  // namespace fw::browser
