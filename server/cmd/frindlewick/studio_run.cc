#include "cmd/frindlewick/commands.h"

namespace fw::cli {

Result<std::unique_ptr<RunningStudio>> startStudio(const StudioSettings&) { return Fail(NotInBuild("studio")); }

}  // namespace fw::cli
