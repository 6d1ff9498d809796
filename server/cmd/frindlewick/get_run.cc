#include "cmd/frindlewick/get.h"

namespace fw::cli {

int runGetWith(const GetArgs&, bool, std::FILE* out) {
  std::fprintf(out, "frindlewick get: generation is not in this build yet\n");
  return 1;
}

}  // namespace fw::cli
