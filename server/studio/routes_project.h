// The project routes of the editor origin: reading a project's film, the person's film edits, the
// notes about kept person edits for agents, and the two event sockets.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "studio/events.h"

namespace fw::studio {

// What they ask of the person-edit store and the questions comes from the editor's deps (Kept).

}  // namespace fw::studio
