// The first steps every Saved route shares: the root made to exist, and the place a value names.
#pragma once

namespace fw::saved {}  // namespace fw::saved
