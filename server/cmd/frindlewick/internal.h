// The command line's inner steps: the work behind each command, one function per command, each in a
// file of its own (<name>_run.cc), and the get command's parts. The command line parses and checks
// the options, calls the function and turns its result into output and an exit code.
#pragma once

#include <cstdio>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/tools.h"
#include "cmd/frindlewick/commands.h"
#include "cmd/frindlewick/get.h"
#include "cmd/frindlewick/lifecycle.h"
#include "runinfo/dirs.h"

namespace fw::cli {

// look: the look the request asks for at the folder's film, its report lines and the picture files
// it wrote. Errors: the engine's, its usage errors as ErrLookUsage.
Result<LookReport> runLook(const LookRequest& req);

// render: renders the folder's film and gives the absolute path of the file written. Errors: the
// engine's, an unsupported frame rate wrapping ErrUnsupportedFPS.
Result<std::string> runRender(const RenderRequest& req);

// doctor: the report on the machine's tools and folders, and whether every check passed; it does
// not fail.
Result<DoctorOutcome> runDoctor(const runinfo::Dirs& dirs, const ToolPaths& tools);

// studio: starts the studio server over the folders `dirs` names, with the program's tools; RunStudio
// does the rest.
Result<std::unique_ptr<RunningStudio>> startStudio(const StudioSettings& settings, const runinfo::Dirs& dirs,
                                                   const ToolPaths& tools);

// mcp: serves the protocol over standard input and output until the client leaves. Errors: the
// server's.
Status runMcp(const McpOptions& opts);

// The get grammar: "--name value", "--name=value", a bare "--flag", "-h"; one positional verb.
std::expected<GetArgs, std::string> parseGetArgs(const std::vector<std::string>& args);

// The get command through the studio of the data folder `dirs` names; returns the exit code.
int getCommand(const std::vector<std::string>& args, const runinfo::Dirs& dirs, std::FILE* out);

// What get does once its arguments are parsed and checked (listing or request): the generation
// services' side. `listing` is the listing mode.
int runGetWith(const GetArgs& args, bool listing, const runinfo::Dirs& dirs, std::FILE* out);

}  // namespace fw::cli
