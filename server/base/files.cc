#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

#include "base/encode.h"
#include "base/format.h"
#include "base/internal.h"
#include "base/random.h"

namespace fw {
namespace fs = std::filesystem;

Result<std::string> ReadFile(const fs::path& path) { return ReadFileAtMost(path, UINTMAX_MAX); }

namespace {

// ReadFileAtMost of an open file, which it closes; `path` names it in errors.
Result<std::string> readOpenedAtMost(int fd, const fs::path& path, std::uintmax_t limit,
                                     std::uintmax_t* size) {
  struct stat st;
  std::uintmax_t known =
      ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::uintmax_t>(st.st_size) : 0;
  auto tooLarge = [&](std::uintmax_t seen) {
    ::close(fd);
    if (size) *size = seen;
    return Fail(
        Error(Sprintf("%s is %d bytes, more than the %d read", path.string(), seen, limit), ErrFileTooLarge));
  };
  if (known > limit) return tooLarge(known);
  std::string out;
  out.reserve(known);
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return Fail(Sprintf("read %s: %s", path.string(), std::strerror(e)));
    }
    if (n == 0) break;
    if (static_cast<std::uintmax_t>(n) > limit - out.size()) return tooLarge(out.size() + n);
    out.append(buf, n);
  }
  ::close(fd);
  return out;
}

Status writeAll(int fd, std::string_view bytes, const fs::path& path);

// Copies the open file `in` (named `src` in errors, closed at the end) into the target.
Status copyOpened(int in, const fs::path& src, const fs::path& dst) {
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

Error notReal(const fs::path& shown, std::string_view why) {
  return Error(Sprintf("%s %s", shown.string(), why), ErrNotReal);
}

// The failed open of `shown` with the system's error `e`; a missing one is ErrNoSuchFile.
Error openFailed(const fs::path& shown, int e) {
  std::string text = Sprintf("open %s: %s", shown.string(), std::strerror(e));
  return e == ENOENT ? Error(text, ErrNoSuchFile) : Error(text);
}

}  // namespace

Result<std::string> ReadFileAtMost(const fs::path& path, std::uintmax_t limit, std::uintmax_t* size) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(Sprintf("open %s: %s", path.string(), std::strerror(errno)));
  return readOpenedAtMost(fd, path, limit, size);
}

Result<int> OpenBeneath(const fs::path& dir, std::string_view rel) {
  int at = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (at < 0) return Fail(openFailed(dir, errno));
  fs::path shown = dir;
  for (std::size_t i = 0;;) {
    std::size_t slash = rel.find('/', i);
    bool last = slash == std::string_view::npos;
    std::string seg(rel.substr(i, last ? std::string_view::npos : slash - i));
    shown /= seg;
    if (seg.empty() || seg == "." || seg == ".." || seg.find('\0') != std::string::npos) {
      ::close(at);
      return Fail(notReal(shown, "is not a path inside its folder"));
    }
    // Not blocking on a pipe at the end: the kind of file is checked once it is open.
    int flags = last ? O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC
                     : O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(at, seg.c_str(), flags);
    int e = errno;
    ::close(at);
    if (fd < 0 && (e == ELOOP || (!last && e == ENOTDIR)))
      return Fail(notReal(shown, last ? "is a link" : "is a link or no folder"));
    if (fd < 0) return Fail(openFailed(shown, e));
    if (!last) {
      at = fd;
      i = slash + 1;
      continue;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return Fail(notReal(shown, "is no regular file"));
    }
    int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0) (void)::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
  }
}

Result<std::string> ReadBeneath(const fs::path& dir, std::string_view rel) {
  auto fd = OpenBeneath(dir, rel);
  if (!fd) return Fail(fd.error());
  return readOpenedAtMost(*fd, dir / fs::path(std::string(rel)), UINTMAX_MAX, nullptr);
}

Status ReadChunks(const fs::path& path, const std::function<void(std::string_view)>& each) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(Sprintf("open %s: %s", path.string(), std::strerror(errno)));
  // One buffer per thread: hashing a project's files reads many of them back to back.
  static thread_local std::string buf(1 << 20, '\0');
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return Fail(Sprintf("read %s: %s", path.string(), std::strerror(e)));
    }
    if (n == 0) break;
    each(std::string_view(buf.data(), static_cast<std::size_t>(n)));
  }
  ::close(fd);
  return {};
}

std::string RootKey(const fs::path& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  fs::path clean = (ec ? path : abs).lexically_normal();
  std::string s = clean.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  fs::path real = fs::canonical(s, ec);
  if (ec) return s;
  return real.string();
}

fs::path TempBeside(const fs::path& path) {
  return path.parent_path() / Sprintf(".%s.tmp-%d-%s", path.filename().string(), ::getpid(), RandomHex(6));
}

fs::path TempSuffixed(const fs::path& path) { return path.string() + "." + RandomHex(6) + ".tmp"; }

Status RenameRetrying(const fs::path& from, const fs::path& to, int tries) {
  auto pause = std::chrono::milliseconds(20);
  for (int attempt = 1;; ++attempt) {
    if (::rename(from.c_str(), to.c_str()) == 0) return {};
    int e = errno;
    if (attempt >= tries) return Fail(Sprintf("rename %s: %s", to.string(), std::strerror(e)));
    std::this_thread::sleep_for(pause);
    pause *= 2;
  }
}

namespace {

// Whether a refused chmod means the file system keeps no modes at all (FAT and exFAT sticks mounted
// through FUSE answer ENOSYS, network folders EPERM or EOPNOTSUPP).
bool noModes(int e) { return e == EPERM || e == ENOSYS || e == EOPNOTSUPP || e == ENOTSUP; }

// Writes `data` into the new file `tmp` with exactly `mode`, flushed when asked; on failure no file
// is left at `tmp`. A file everyone may read is also written where the file system keeps no modes
// (it has the file system's own then); a narrower mode (0600 for secrets) must hold or nothing is.
Status writeTemp(const fs::path& tmp, std::string_view data, unsigned mode, bool flush) {
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return Fail(Sprintf("create %s: %s", tmp.string(), std::strerror(errno)));
  auto drop = [&](const char* step, int e) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return Fail(Sprintf("%s %s: %s", step, tmp.string(), std::strerror(e)));
  };
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return drop("write", errno);
    }
    done += n;
  }
  // The mode passed to open is narrowed by the umask; set it exactly.
  const bool readableByAll = (mode & 0444) == 0444;
  if (::fchmod(fd, mode) != 0 && !(readableByAll && noModes(errno))) return drop("chmod", errno);
  if (flush && ::fsync(fd) != 0) return drop("flush", errno);
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return Fail(Sprintf("close %s: %s", tmp.string(), std::strerror(e)));
  }
  return {};
}

}  // namespace

Status WriteFileAtomic(const fs::path& path, std::string_view data, const AtomicWrite& how) {
  fs::path tmp = !how.Temp.empty() ? how.Temp : how.Suffixed ? TempSuffixed(path) : TempBeside(path);
  if (auto st = writeTemp(tmp, data, how.Mode, how.Flush); !st) return st;
  Status st = RenameRetrying(tmp, path, how.RenameTries);
  if (!st) ::unlink(tmp.c_str());
  return st;
}

Status WriteFileAtomic(const fs::path& path, std::string_view data, unsigned mode) {
  return WriteFileAtomic(path, data, AtomicWrite{.Mode = mode});
}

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

// Whether a link(2) failure means the file system has no hard links, rather than a refusal of this one.
bool noHardLinks(int e) {
  return e == EPERM || e == EOPNOTSUPP || e == ENOTSUP || e == ENOSYS || e == EMLINK;
}

// The exclusive create where hard links are refused: the file appears at once and is removed again
// when its bytes cannot all be written, so no partial file stays behind.
Result<bool> createInPlace(const fs::path& path, std::string_view data, unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    return Fail(Sprintf("create %s: %s", path.string(), std::strerror(errno)));
  }
  Status st = writeAll(fd, data, path);
  if (st && ::fchmod(fd, mode) != 0 && !noModes(errno))
    st = Fail(Sprintf("chmod %s: %s", path.string(), std::strerror(errno)));
  if (st && ::fsync(fd) != 0) st = Fail(Sprintf("flush %s: %s", path.string(), std::strerror(errno)));
  if (::close(fd) != 0 && st) st = Fail(Sprintf("close %s: %s", path.string(), std::strerror(errno)));
  if (!st) {
    ::unlink(path.c_str());
    return Fail(st.error());
  }
  return true;
}

}  // namespace

Result<bool> CreateFileExclusive(const fs::path& path, std::string_view data, unsigned mode,
                                 const LinkFunc& link) {
  fs::path tmp = TempBeside(path);
  if (auto st = writeTemp(tmp, data, mode, true); !st) return Fail(st.error());
  int rc = link ? link(tmp.c_str(), path.c_str()) : ::link(tmp.c_str(), path.c_str());
  int e = errno;
  ::unlink(tmp.c_str());
  if (rc == 0) return true;
  if (e == EEXIST) return false;
  if (noHardLinks(e)) return createInPlace(path, data, mode);
  return Fail(Sprintf("create %s: %s", path.string(), std::strerror(e)));
}

RemoveDeps MachineRemove() {
  return {[](const fs::path& p) {
            std::error_code ec;
            fs::remove_all(p, ec);
            return ec;
          },
          [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }};
}

bool removalRetryable(const std::error_code& ec) {
  return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted ||
         ec == std::errc::device_or_resource_busy || ec == std::errc::directory_not_empty;
}

Status removeAllRetry(const fs::path& path, int n, const RemoveDeps& deps) {
  std::error_code ec = deps.removeAll(path);
  for (int retry = 1; ec && removalRetryable(ec) && retry <= n; retry++) {
    deps.sleep(std::chrono::milliseconds(100 * retry));
    ec = deps.removeAll(path);
  }
  if (ec) return Fail(Sprintf("remove %s: %s", path.string(), ec.message()));
  return {};
}

Status CopyFile(const fs::path& src, const fs::path& dst) {
  int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Fail(Sprintf("open %s: %s", src.string(), std::strerror(errno)));
  return copyOpened(in, src, dst);
}

Status CopyFileBeneath(const fs::path& dir, std::string_view rel, const fs::path& dst, unsigned* mode) {
  auto in = OpenBeneath(dir, rel);
  if (!in) return Fail(in.error());
  struct stat st;
  if (mode && ::fstat(*in, &st) == 0) *mode = st.st_mode & 07777;
  return copyOpened(*in, dir / fs::path(std::string(rel)), dst);
}

Status CloneFile(const fs::path& src, const fs::path& dst) { return CopyFile(src, dst); }

}  // namespace fw
