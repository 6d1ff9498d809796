// Semantic versions (MAJOR.MINOR.PATCH, an optional -pre-release and +build), as the update
// services name releases: the whole text checked, and their order.
//   IsSemver("0.10.0-rc.1+b7")         // true; "0.10.0; rm -rf" and "1.2" are not
//   CompareSemver("0.10.0", "0.9.1")   // 1
#pragma once

#include <string_view>

namespace fw {

// Whether the whole text is a semantic version: three numbers without leading zeros, then an
// optional "-" and dot-separated pre-release identifiers (letters, digits, "-"; numeric ones without
// leading zeros) and an optional "+" and build identifiers.
bool IsSemver(std::string_view v);
// Semantic-version precedence: <0, 0 or >0 as a is older, equal to or newer than b (build metadata
// ignored). Both must be semantic versions; an invalid one is older than any valid one.
int CompareSemver(std::string_view a, std::string_view b);

}  // namespace fw
