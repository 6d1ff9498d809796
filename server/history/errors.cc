#include "history/errors.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "base/format.h"

namespace fw::history {
namespace fs = std::filesystem;

fw::Error HistoryError(int status, std::string code, std::string message) {
  std::string text = message;
  return fw::Error::WithDetail(std::move(text), ErrHistory, status,
                               Error{std::move(message), status, std::move(code)});
}

const Error* AsError(const fw::Error& e) { return e.Detail<Error>(); }

fw::Error notThere(std::string_view path) {
  return HistoryError(404, "", std::string(path) + " is not there");
}

fs::path tempPath(const fs::path& path) {
  unsigned char b[6];
  if (RAND_bytes(b, sizeof b) != 1) {
    // The random source failing is nearly impossible; the address and clock still part writers.
    auto t =
        std::chrono::steady_clock::now().time_since_epoch().count() ^ reinterpret_cast<std::intptr_t>(&b);
    for (int i = 0; i < 6; ++i) b[i] = static_cast<unsigned char>(t >> (8 * i));
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s = path.string() + ".";
  for (unsigned char c : b) {
    s += kHex[c >> 4];
    s += kHex[c & 15];
  }
  return s + ".tmp";
}

Status replaceFile(const fs::path& tmp, const fs::path& target) {
  auto pause = std::chrono::milliseconds(20);
  for (int attempt = 1;; ++attempt) {
    if (::rename(tmp.c_str(), target.c_str()) == 0) return {};
    int e = errno;
    if (attempt == 9) return Fail(Sprintf("rename %s: %s", target.string(), std::strerror(e)));
    std::this_thread::sleep_for(pause);
    pause *= 2;
  }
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

}  // namespace

Status writeAtomic(const fs::path& path, std::string_view bytes, unsigned mode) {
  fs::path tmp = tempPath(path);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return Fail(Sprintf("create %s: %s", tmp.string(), std::strerror(errno)));
  Status st = writeAll(fd, bytes, tmp);
  if (st && ::fchmod(fd, mode) != 0) st = Fail(Sprintf("chmod %s: %s", tmp.string(), std::strerror(errno)));
  if (::close(fd) != 0 && st) st = Fail(Sprintf("close %s: %s", tmp.string(), std::strerror(errno)));
  if (st) st = replaceFile(tmp, path);
  if (!st) ::unlink(tmp.c_str());
  return st;
}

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
