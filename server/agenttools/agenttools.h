// The built-in assistant's tools: the system's own MCP server for the project, run inside the
// studio's process in built-in mode and joined to an MCP client over an in-memory pipe, behind the
// runner's small tool contract (agent::Tools). On the way the media tool's `yes` flag is taken away
// (the person confirms a video in the studio), the studio link lines that carry the launch key are
// removed from the project tools' answers, and the server's questions to the user (elicitation,
// used by ask_user) become the assistant's questions to the person.
//
//   auto tools = agenttools::New(root);                 // one per project, for the manager's life
//   auto specs = (*tools)->List(ctx);
//   auto r = (*tools)->Call(ctx, "ask_user", R"({"question":"Blue or red?","options":["blue","red"]})",
//   asker);
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "agent/tools.h"
#include "base/error.h"
#include "base/tools.h"
#include "filmwrite/filmwrite.h"
#include "mcpserver/server.h"

namespace fw::agenttools {

// The schema offered for a tool that gives none.
inline constexpr std::string_view kDefaultSchema = R"({"type":"object","properties":{}})";

// The project's tools: a fresh MCP server for `root` in built-in mode (opening and listing projects
// through `projects`, the studio's library, and writing through `writes`, the studio's pipeline;
// null: a library or pipeline of the server's own; its looks and renders start the studio's `tools`),
// joined in process. Errors: the MCP handshake's.
Result<std::unique_ptr<agent::Tools>> New(const std::filesystem::path& root,
                                          std::shared_ptr<const library::Library> projects,
                                          std::shared_ptr<filmwrite::Pipeline> writes = nullptr,
                                          ToolPaths tools = {});
// The same over a server already made (tests add tools to it first).
Result<std::unique_ptr<agent::Tools>> Join(std::unique_ptr<mcpserver::Server> server);

}  // namespace fw::agenttools
