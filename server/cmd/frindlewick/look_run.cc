#include "cmd/frindlewick/commands.h"

namespace fw::cli {

Result<LookReport> runLook(const LookRequest&) { return Fail(NotInBuild("look")); }

}  // namespace fw::cli
