// The command line of frindlewick: the command table, the options of each command, their checks and
// the exit codes (0 success, 1 failure, 2 usage error).
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/tools.h"
#include "cmd/frindlewick/lifecycle.h"
#include "runinfo/dirs.h"

namespace fw::cli {

inline constexpr std::string_view kVersion = "0.4.0";

// The usage text, thirteen lines.
std::string Usage();

// Runs the command named by args[0] (the arguments after the program name) with the program's tools;
// returns the exit code. Reports go to `out`, usage, errors and notices to `err`. `dirs` are the
// folders the program's environment named at its start.
int Run(const std::vector<std::string>& args, const runinfo::Dirs& dirs, const ToolPaths& tools,
        std::FILE* out, std::FILE* err);

// The studio command with the given way to start the studio.
int StudioCommand(const std::vector<std::string>& args, const StudioStarter& start, std::FILE* err);

}  // namespace fw::cli
