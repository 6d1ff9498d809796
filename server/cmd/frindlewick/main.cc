#include <cstdio>
#include <cstring>

#include "base/process.h"

int main(int argc, char** argv) {
  fw::IgnoreSigpipe();
  if (argc > 1 && (!std::strcmp(argv[1], "--version") || !std::strcmp(argv[1], "-v"))) {
    std::printf("frindlewick 0.4.0\n");
    return 0;
  }
  std::fprintf(stderr, "frindlewick: this build has no commands yet\n");
  return 2;
}
