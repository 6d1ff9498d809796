// What the work behind each command is asked and gives back. A command whose work is not in this
// build returns ErrNotInBuild.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/tools.h"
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

// render. An unsupported frame rate wraps ErrUnsupportedFPS and ends with the usage exit code.
using fw::engine::ErrUnsupportedFPS;
struct RenderRequest {
  ToolPaths tools;
  std::string folder;         // "." when none
  std::string out;            // empty: the default output path
  std::optional<double> fps;  // only when given
  Context ctx;                // ends the render early (an interrupt)
};

// doctor: the report (ending in its own line feed) and whether every check passed.
struct DoctorOutcome {
  std::string report;
  bool ok = false;
};

// mcp: the protocol server's project, mode, folders and tools.
struct McpOptions {
  std::string project;
  bool library = false;
  runinfo::Dirs dirs;  // the folders the program's environment named
  ToolPaths tools;
};

}  // namespace fw::cli
