#include <cstdio>
#include <string>
#include <vector>

#include "base/process.h"
#include "cmd/frindlewick/bundle.h"
#include "cmd/frindlewick/cli.h"

int main(int argc, char** argv) {
  // The tools are worked out once, here, and handed to whatever starts one.
  const fw::ToolPaths tools = fw::cli::EntryTools();
  fw::IgnoreSigpipe();
  // The folders the environment names, read once here and handed to every command.
  const fw::runinfo::Dirs dirs = fw::runinfo::DirsFromEnvironment();
  std::vector<std::string> args(argv + 1, argv + argc);
  int code = fw::cli::Run(args, dirs, tools, stdout, stderr);
  std::fflush(stdout);
  return code;
}
