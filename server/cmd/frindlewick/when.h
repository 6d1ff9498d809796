// The time argument of look: one moment "t" or a stretch "a-b" (seconds). The look engine owns its
// grammar; the command line reads the same one.
#pragma once

#include "engine/look.h"

namespace fw::cli {

using engine::ParseWhen;
using engine::When;

}  // namespace fw::cli
