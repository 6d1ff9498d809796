// The work behind each command, one function per command, each in a file of its own (<name>_run.cc).
// The command line parses and checks the options, calls the function and turns its result into
// output and an exit code. A command whose work is not in this build returns ErrNotInBuild.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/tools.h"
#include "cmd/frindlewick/lifecycle.h"
#include "engine/render.h"
#include "runinfo/dirs.h"

namespace fw::cli {

// Texts of the commands whose work has not been built into this program yet.
Error NotInBuild(std::string_view command);

// look. Usage errors of the look wrap ErrLookUsage and end with the usage exit code.
inline constexpr ErrorId ErrLookUsage{"look 用法错误"};
struct LookRequest {
  ToolPaths tools;
  std::string folder;  // as the person gave it, "." when none
  int count = 0;       // 0: the default number of moments
  std::optional<double> moment;
  std::optional<std::pair<double, double>> stretch;
};
struct LookReport {
  bool ok = false;
  std::vector<std::string> lines;
  std::vector<std::string> files;
};
Result<LookReport> runLook(const LookRequest& req);

// render. An unsupported frame rate wraps ErrUnsupportedFPS and ends with the usage exit code.
using fw::engine::ErrUnsupportedFPS;
struct RenderRequest {
  ToolPaths tools;
  std::string folder;                            // "." when none
  std::string out;                               // empty: the default output path
  std::optional<double> fps;                     // only when given
  Context ctx;                                   // ends the render early (an interrupt)
  std::function<void(const std::string&)> warn;  // notices that do not stop the render
};
// The absolute path of the file written.
Result<std::string> runRender(const RenderRequest& req);

// doctor: the report (ending in its own line feed) and whether every check passed.
struct DoctorOutcome {
  std::string report;
  bool ok = false;
};
Result<DoctorOutcome> runDoctor(const runinfo::Dirs& dirs, const ToolPaths& tools);

// studio: starts the studio server over the folders `dirs` names, with the program's tools; RunStudio
// does the rest.
Result<std::unique_ptr<RunningStudio>> startStudio(const StudioSettings& settings, const runinfo::Dirs& dirs,
                                                   const ToolPaths& tools);

// mcp: serves the protocol over standard input and output until the client leaves.
struct McpOptions {
  std::string project;
  bool library = false;
  runinfo::Dirs dirs;  // the folders the program's environment named
  ToolPaths tools;
};
Status runMcp(const McpOptions& opts);

}  // namespace fw::cli
