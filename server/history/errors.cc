#include "history/errors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/format.h"

namespace fw::history {
namespace fs = std::filesystem;

fw::Error HistoryError(int status, std::string code, std::string message) {
  return fw::Error(std::move(message), ErrHistory, status, std::move(code));
}

fw::Error notThere(std::string_view path) {
  return HistoryError(404, "", std::string(path) + " is not there");
}

fw::Error damagedStore() {
  return HistoryError(500, "damaged",
                      "this project's version store is damaged, so Studio cannot read its versions; the project's "
                      "files are untouched");
}

bool damagedText(std::string_view gitErr) {
  static constexpr std::string_view kSigns[] = {
      "is corrupt",         "unable to unpack",   "inflate:",         "is empty",
      "not a tree object",  "unable to read tree", "bad object HEAD",  "not a git repository",
      "could not parse",    "invalid object",     "missing blob",     "missing tree",
      "Failed to traverse", "broken link",        "packfile",         "bad tree object",
  };
  for (std::string_view sign : kSigns)
    if (gitErr.find(sign) != std::string_view::npos) return true;
  return false;
}

bool isDamaged(const fw::Error& e) { return e.Is(ErrHistory) && e.Code() == "damaged"; }

namespace {

Status writeAll(int fd, std::string_view bytes, const fs::path& path) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(Sprintf("write %s: %s", path.string(), std::strerror(errno)));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

Status copyFile(const fs::path& src, const fs::path& dst) {
  int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Fail(Sprintf("open %s: %s", src.string(), std::strerror(errno)));
  int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    int e = errno;
    ::close(in);
    return Fail(Sprintf("create %s: %s", dst.string(), std::strerror(e)));
  }
  Status st;
  static thread_local std::string buf(1 << 20, '\0');
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      st = Fail(Sprintf("read %s: %s", src.string(), std::strerror(errno)));
      break;
    }
    if (n == 0) break;
    st = writeAll(out, std::string_view(buf.data(), static_cast<std::size_t>(n)), dst);
    if (!st) break;
  }
  ::close(in);
  if (::close(out) != 0 && st) st = Fail(Sprintf("close %s: %s", dst.string(), std::strerror(errno)));
  return st;
}

Status cloneFile(const fs::path& src, const fs::path& dst) { return copyFile(src, dst); }

}  // namespace fw::history
