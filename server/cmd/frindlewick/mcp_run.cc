#include "cmd/frindlewick/commands.h"

namespace fw::cli {

Status runMcp(const McpOptions&) { return Fail(NotInBuild("mcp")); }

}  // namespace fw::cli
