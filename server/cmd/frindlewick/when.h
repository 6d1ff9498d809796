// The time argument of look: one moment "t" or a stretch "a-b" (seconds).
#pragma once

#include <optional>
#include <string_view>

namespace fw::cli {

struct When {
  double a = 0;
  std::optional<double> b;  // set for a stretch [a, b]; a lone moment is a
};

// Decimal digits with an optional fraction, or two of them joined by "-" with the second greater.
// No sign and no exponent; anything else is no time.
std::optional<When> ParseWhen(std::string_view s);

}  // namespace fw::cli
