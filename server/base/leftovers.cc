#include "base/leftovers.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <system_error>

namespace fw {
namespace fs = std::filesystem;

bool ProcessAlive(long long pid) {
  if (pid <= 0) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

namespace {

// Removes the entries of `folder` whose name matches `pattern` and that `gone` (given the match
// and the entry) counts as left behind. The non-throwing steps: a folder that cannot be read on
// ends the sweep, never the caller's start.
void sweep(const fs::path& folder, const std::regex& pattern,
           const std::function<bool(const std::smatch&, const fs::directory_entry&)>& gone) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::directory_entry& e = *it;
    std::string name = e.path().filename().string();
    std::smatch m;
    if (!std::regex_search(name, m, pattern) || !gone(m, e)) continue;
    std::error_code rm;
    fs::remove_all(e.path(), rm);
  }
}

}  // namespace

void SweepLeftovers(const fs::path& folder, const std::regex& pattern) {
  const long long self = ::getpid();
  sweep(folder, pattern, [self](const std::smatch& m, const fs::directory_entry&) {
    long long pid = -1;
    try {
      pid = std::stoll(m[1].str());
    } catch (...) {
      pid = -1;  // too long to be a process id
    }
    if (pid == 0 || pid == self) return false;
    return pid < 0 || !ProcessAlive(pid);
  });
}

void SweepStale(const fs::path& folder, const std::regex& pattern, fs::file_time_type::duration age,
                fs::file_time_type now) {
  sweep(folder, pattern, [&](const std::smatch&, const fs::directory_entry& e) {
    std::error_code ec;
    // The entry itself, not what a link leads to: remove_all takes only the link.
    auto st = fs::symlink_status(e.path(), ec);
    if (ec) return false;
    fs::file_time_type changed = fs::is_symlink(st) ? now : e.last_write_time(ec);
    return !ec && now - changed > age;
  });
}

}  // namespace fw
