// The project library's routes of the key group: listing, opening, creating, renaming, deleting,
// locating and revealing projects, the library folders the person files projects in, where the
// library lives, and the folder browser and dialogs that choose folders and files.
#pragma once

#include "base/error.h"
#include "jsval/value.h"
#include "studio/editor.h"

namespace fw::studio {


}  // namespace fw::studio
