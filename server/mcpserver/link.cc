#include "mcpserver/tools.h"

namespace fw::mcpserver {

Result<ToolResult> tellKept(Server&, ToolCall&, Result<ToolResult> got) { return got; }

void addPresence(Server&) {}

std::string studioOpenLine(const Context&, const std::filesystem::path&) { return ""; }

std::string studioStatusLine(const Context&, const std::filesystem::path&) { return ""; }

}  // namespace fw::mcpserver
