/*
 * Builds the protocol server from the command's options, with a library made from their folders,
 * and returns the status of running it.
 */
#include "cmd/frindlewick/commands.h"
#include "cmd/frindlewick/internal.h"
#include "library/library.h"
#include "mcpserver/server.h"

namespace fw::cli {

Status runMcp(const McpOptions& opts) {
  auto server =
      mcpserver::New(opts.project, opts.library, /*inProcess=*/false, nullptr,
                     std::make_shared<const library::Library>(library::FromDirs(opts.dirs)), opts.tools);
  return server->Run(Context());
}

}  // namespace fw::cli
