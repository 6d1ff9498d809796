// The inner steps behind base's `files.h`, shared by the package's sources and its tests;
// other packages use the public header.
#pragma once

#include "base/files.h"

namespace fw {

// Whether a removal failure may pass by waiting: permission denied, busy, or not empty (a file in
// the folder still being released).
bool removalRetryable(const std::error_code& ec);

}  // namespace fw
