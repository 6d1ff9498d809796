#include <cstdio>
#include <string>
#include <vector>

#include "base/process.h"
#include "cmd/frindlewick/bundle.h"
#include "cmd/frindlewick/cli.h"

int main(int argc, char** argv) {
  // The environment changes before anything else runs: no thread may read it meanwhile.
  fw::cli::UseShippedTools();
  fw::IgnoreSigpipe();
  // The folders the environment names, read once here and handed to every command.
  const fw::runinfo::Dirs dirs = fw::runinfo::DirsFromEnvironment();
  std::vector<std::string> args(argv + 1, argv + argc);
  int code = fw::cli::Run(args, dirs, stdout, stderr);
  std::fflush(stdout);
  return code;
}
