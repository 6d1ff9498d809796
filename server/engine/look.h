// look: a film seen without rendering it. Moments of the film are drawn in headless Chromium, twice
// and in different orders, and laid out as one contact sheet (or one moment at full size); a film
// page must draw the same picture for the same time whatever was drawn before, and the report says
// when it does not.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/tools.h"

namespace fw::browser {
class Browser;
}

namespace fw::engine {

// Usage errors of Look wrap this: "look 用法错误: <detail>".
inline constexpr ErrorId ErrLookUsage{"look 用法错误"};

// A time argument: one moment `a`, or the stretch from `a` to `b` (b > a) when `b` is set.
struct When {
  double a = 0;
  std::optional<double> b;
};

// Decimal digits with an optional fraction, or two of them joined by "-" with the second greater.
// No sign and no exponent; anything else is no time.
std::optional<When> ParseWhen(std::string_view s);

struct LookResult {
  bool ok = false;
  std::vector<std::string> lines;
  std::vector<std::string> files;  // the sheet or the moment's picture, not the comparison pictures
};

// Looks at the film of `folder` in a browser of its own (the tools' Chromium). A count below 1 means
// 12. Without a moment or a stretch the sheet covers the whole film; both at once is a usage error.
Result<LookResult> Look(const ToolPaths& tools, const std::string& folder, int count,
                        std::optional<double> moment, std::optional<std::pair<double, double>> stretch);

// What a look draws in: a browser of the caller's, which the look opens its page in and leaves
// running; with none the look launches a browser of its own and closes it when done.
struct LookDeps {
  browser::Browser* Browser = nullptr;
  ToolPaths Tools;  // what a browser of the look's own starts
};
// Look, drawn in the browser `deps` gives.
Result<LookResult> LookWith(const std::string& folder, int count, std::optional<double> moment,
                            std::optional<std::pair<double, double>> stretch, const LookDeps& deps);

}  // namespace fw::engine
