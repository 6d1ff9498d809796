#include "cmd/frindlewick/commands.h"

namespace fw::cli {

Result<std::string> runRender(const RenderRequest&) { return Fail(NotInBuild("render")); }

}  // namespace fw::cli
