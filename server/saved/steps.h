// The first steps every Saved route shares: the root made to exist, and the place a value names.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "jsval/value.h"
#include "route/web.h"
#include "saved/routes.h"

namespace fw::saved {

}  // namespace fw::saved
