// The inner steps behind mcpserver's `server.h`, shared by the package's sources and its tests;
// other packages use the public header.
#pragma once

#include "mcpserver/server.h"

namespace fw::mcpserver {

// Builds a manual text from `manual`: its "## Tools" block gives way to `tools`, its last paragraph
// (the media paragraph) to `media`, and "npx frindlewick" becomes "frindlewick".
std::string instructions(std::string_view manual, std::string_view tools, std::string_view media);

// Registers a tool through addTool whose answer is followed by the person's-edits note, when the
// studio has one for this agent.
template <class In>
void addNotedTool(Server& s, ToolSpec spec, ToolFn<In> fn) {
  addTool<In>(s.srv(), std::move(spec), [&s, fn = std::move(fn)](ToolCall& call, const In& in) {
    return tellKept(s, call, fn(call, in));
  });
}

}  // namespace fw::mcpserver
