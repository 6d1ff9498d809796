#include "base/leftovers.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace fw {
namespace fs = std::filesystem;

bool ProcessAlive(long long pid) {
  if (pid <= 0) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

void SweepLeftovers(const fs::path& folder, const std::regex& pattern) {
  const long long self = ::getpid();
  // The non-throwing steps: a folder that cannot be read on ends the sweep, never the caller's start.
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::directory_entry& e = *it;
    std::string name = e.path().filename().string();
    std::smatch m;
    if (!std::regex_search(name, m, pattern)) continue;
    long long pid = -1;
    try {
      pid = std::stoll(m[1].str());
    } catch (...) {
      pid = -1;  // too long to be a process id
    }
    if (pid == 0 || pid == self) continue;
    if (pid > 0 && ProcessAlive(pid)) continue;
    std::error_code rm;
    fs::remove_all(e.path(), rm);
  }
}

}  // namespace fw
