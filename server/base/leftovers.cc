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
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  const long long self = ::getpid();
  for (const auto& e : it) {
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
