/*
 * Finds and removes import temporaries left by dead processes. The file name carries the owner:
 * one pattern both recognises a temporary and yields its process id, and the sweep asks the system
 * whether that process lives and, if so, how old the entry is. An entry whose age cannot be read
 * stays.
 */
#include "project/temps.h"

#include <re2/re2.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>
#include <vector>

namespace fw::project {
namespace fs = std::filesystem;

namespace {

// An upload or bring-in writes on while it lives; one silent this long belongs to no live process.
constexpr auto kSilent = std::chrono::hours(1);

// Signal 0 sends nothing and only tests for the process; EPERM means that it exists but belongs to
// another user.
bool alive(int pid) { return pid == ::getpid() || ::kill(pid, 0) == 0 || errno == EPERM; }

bool stale(const fs::path& p, int pid) {
  if (!alive(pid)) return true;
  if (pid == ::getpid()) return false;
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) return false;
  auto mod = std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec));
  return std::chrono::system_clock::now() - mod > kSilent;
}

}  // namespace

namespace {

// ".<pid>.<ms><nnn>.importing" and ".<name>.<pid>.<n>.importing": the name part, when there is one,
// ends before the last two numbers.
const RE2& importTempName() {
  static const RE2 re(R"(^\.(?:.+\.)?(\d+)\.\d+\.importing$)");
  return re;
}

}  // namespace

bool IsImportTemp(std::string_view name) {
  return RE2::FullMatch(re2::StringPiece(name.data(), name.size()), importTempName());
}

std::optional<int> ImportTempPid(std::string_view name) {
  std::string pid;
  if (!RE2::FullMatch(re2::StringPiece(name.data(), name.size()), importTempName(), &pid)) return std::nullopt;
  // The largest id, 2147483647, has ten digits; a longer number is refused before stoll, which
  // throws on overflow.
  if (pid.size() > 10) return std::nullopt;
  long long n = std::stoll(pid);
  if (n <= 0 || n > 0x7fffffff) return std::nullopt;
  return static_cast<int>(n);
}

int SweepImportTemps(const fs::path& root) {
  std::vector<fs::path> gone;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    std::error_code e2;
    bool dir = it->is_directory(e2) && !it->is_symlink(e2);
    auto pid = ImportTempPid(name);
    if (pid && stale(it->path(), *pid)) gone.push_back(it->path());
    // A temporary folder is not entered even when it stays.
    if (dir && (pid || name == ".git" || name == "node_modules")) it.disable_recursion_pending();
  }
  int swept = 0;
  // Removal waits until the walk is over, so the iterator never stands in a folder that is being
  // deleted.
  for (const fs::path& p : gone) {
    std::error_code e3;
    if (fs::remove_all(p, e3) > 0 && !e3) swept++;
  }
  return swept;
}

}  // namespace fw::project
