#include "cmd/frindlewick/commands.h"
#include "mcpserver/server.h"

namespace fw::cli {

Status runMcp(const McpOptions& opts) {
  auto server = mcpserver::New(opts.project, opts.library, /*inProcess=*/false, nullptr, nullptr, opts.tools);
  return server->Run(Context());
}

}  // namespace fw::cli
