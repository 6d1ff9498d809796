// The managed Chromium: the pinned snapshot build, fetched once into the user's cache folder when no
// other browser is found, and kept there.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <regex>
#include <utility>

#include "base/format.h"
#include "base/idle.h"
#include "base/leftovers.h"
#include "base/process.h"
#include "browser/browser.h"
#include "httpclient/http.h"

namespace fw::browser {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The snapshot is some 170 MB; an answer many times that is no browser.
constexpr std::uint64_t kArchiveMax = 2ull << 30;
// A download that moves no byte for this long has stalled.
constexpr auto kStallLimit = 120s;

// A fetch under way is a folder ".fetching-<pid>-XXXXXX" beside the kept copies: a killed process
// leaves it, and the next fetch removes it.
constexpr std::string_view kFetchingPrefix = ".fetching-";

Error failure(const Error& why) {
  return Errorf("browser: 获取受管 Chromium(revision %d)失败,可能是网络/磁盘不可用: %w", kChromiumRevision,
                why);
}

std::string errnoText(const std::string& what, const fs::path& p) {
  return Sprintf("%s %s: %s", what, p.string(), std::strerror(errno));
}

// The lock file shared by every process that may fetch: held while one fetches, so the others wait
// for its copy instead of fetching their own. Released when the descriptor closes.
class FetchLock {
 public:
  static Result<FetchLock> Take(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return Fail(errnoText("open", file));
    FetchLock l(fd);
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return l;
    if (errno != EWOULDBLOCK) return Fail(errnoText("flock", file));
    std::fprintf(stderr, "browser: 受管 Chromium(revision %d)正在别处下载,等它下完…\n", kChromiumRevision);
    while (::flock(fd, LOCK_EX) != 0)
      if (errno != EINTR) return Fail(errnoText("flock", file));
    return l;
  }
  FetchLock(FetchLock&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  FetchLock(const FetchLock&) = delete;
  FetchLock& operator=(const FetchLock&) = delete;
  ~FetchLock() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  explicit FetchLock(int fd) : fd_(fd) {}
  int fd_;
};

// Progress lines on standard error: every tenth of a known size, else every 20 MiB.
class ProgressLines {
 public:
  explicit ProgressLines(std::string url) : url_(std::move(url)) {}
  void Start(std::optional<std::uint64_t> total) {
    total_ = total;
    std::fprintf(stderr, "browser: 没有找到 Chromium,下载受管 Chromium(revision %d):%s%s\n",
                 kChromiumRevision, url_.c_str(), total ? Sprintf("(%.1f MB)", mb(*total)).c_str() : "");
  }
  void Got(std::uint64_t bytes) {
    int step = total_ && *total_ > 0 ? static_cast<int>(bytes * 10 / *total_) : static_cast<int>(bytes >> 24);
    if (step <= shown_) return;
    shown_ = step;
    if (total_ && *total_ > 0)
      std::fprintf(stderr, "browser: 已下载 %.1f / %.1f MB(%d%%)\n", mb(bytes), mb(*total_),
                   static_cast<int>(bytes * 100 / *total_));
    else
      std::fprintf(stderr, "browser: 已下载 %.1f MB\n", mb(bytes));
  }

 private:
  static double mb(std::uint64_t n) { return static_cast<double>(n) / 1e6; }
  std::string url_;
  std::optional<std::uint64_t> total_;
  int shown_ = 0;
};

// Fetches the archive at `url` into the file `to`.
Status download(const std::string& url, const fs::path& to) {
  int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Fail(errnoText("open", to));
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  std::atomic<bool> stalled{false};
  IdleTimer watch(std::chrono::duration_cast<std::chrono::milliseconds>(kStallLimit),
                  [&stalled, cancel = cancel] {
                    stalled = true;
                    cancel();
                  });
  int status = 0;
  std::uint64_t got = 0;
  ProgressLines lines(url);
  Status sent = httpclient::HttpGet(
      ctx, httpclient::HttpClient{}, url, {{"Accept", "application/zip, */*"}},
      [&](const httpclient::HttpHead& h) {
        status = h.Status;
        if (status != 200) return false;
        std::optional<std::uint64_t> total;
        std::string length = h.Header("Content-Length");
        if (!length.empty() && length.size() < 20 &&
            length.find_first_not_of("0123456789") == std::string::npos)
          total = std::stoull(length);
        lines.Start(total);
        return true;
      },
      [&](std::string_view piece) -> Status {
        watch.Touch();
        if (got + piece.size() > kArchiveMax)
          return Fail(Sprintf("%s: larger than %d MB", url, static_cast<int>(kArchiveMax >> 20)));
        for (std::size_t at = 0; at < piece.size();) {
          ssize_t n = ::write(fd, piece.data() + at, piece.size() - at);
          if (n < 0 && errno == EINTR) continue;
          if (n < 0) return Fail(errnoText("write", to));
          at += static_cast<std::size_t>(n);
        }
        got += piece.size();
        lines.Got(got);
        return {};
      });
  watch.Stop();
  bool closed = ::close(fd) == 0;
  if (stalled) return Fail(Sprintf("%s: nothing came for %d s", url, static_cast<int>(kStallLimit.count())));
  if (!sent) return sent;
  if (status != 200) return Fail(Sprintf("%s answered %d", url, status));
  if (!closed) return Fail(errnoText("close", to));
  return {};
}

// Unpacks the archive into `into` with unzip, which refuses members that climb out of it.
Status unpack(const fs::path& archive, const fs::path& into) {
  auto r = Run({.argv = {"unzip", "-q", "-o", archive.string(), "-d", into.string()}}, {}, 10min);
  if (!r) return Fail(Errorf("unzip could not start (Debian/Ubuntu: sudo apt install unzip): %w", r.error()));
  if (r->code != 0 || r->timedOut) {
    std::string err = r->err.empty() ? r->out : r->err;
    if (err.size() > 400) err = err.substr(0, 400);
    return Fail(Sprintf("unzip %s failed (exit %d): %s", archive.string(), r->code, err));
  }
  return {};
}

// The executable of a copy folder, when it is one.
std::optional<fs::path> executableIn(const fs::path& copy) {
  fs::path exe = copy / "chrome-linux" / "chrome";
  struct stat st;
  if (::stat(exe.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(exe.c_str(), X_OK) != 0)
    return std::nullopt;
  return exe;
}

// Fetches and unpacks into a fresh folder beside the kept copies, then renames it into place whole,
// under the lock.
Result<fs::path> fetchInto(const fs::path& copy, const std::string& url) {
  fs::path base = copy.parent_path();
  SweepLeftovers(base, std::regex("^" + std::string(kFetchingPrefix) + R"((\d{1,9})-)"));
  std::string tmpl =
      (base / (std::string(kFetchingPrefix) + std::to_string(::getpid()) + "-XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) return Fail(errnoText("mkdtemp", tmpl));
  fs::path tmp = tmpl;
  auto dropTmp = [&] {
    std::error_code ec;
    fs::remove_all(tmp, ec);
  };
  fs::path archive = tmp / "chrome-linux.zip";
  Status st = download(url, archive);
  if (st) st = unpack(archive, tmp);
  if (st) {
    std::error_code ec;
    fs::remove(archive, ec);
    if (!executableIn(tmp)) st = Fail(Sprintf("%s holds no executable chrome-linux/chrome", url));
  }
  if (st) {
    // A copy that is there but does not hold a browser makes way for the new one.
    std::error_code ec;
    if (fs::exists(fs::symlink_status(copy, ec))) {
      fs::path old = tmp.string() + ".old";
      if (::rename(copy.c_str(), old.c_str()) != 0) st = Fail(errnoText("rename", copy));
      fs::remove_all(old, ec);
    }
  }
  // mkdtemp made the folder for this user alone; the kept copy is read like any program's.
  if (st && ::chmod(tmp.c_str(), 0755) != 0) st = Fail(errnoText("chmod", tmp));
  if (st && ::rename(tmp.c_str(), copy.c_str()) != 0) st = Fail(errnoText("rename", tmp));
  if (!st) {
    dropTmp();
    return Fail(st.error());
  }
  std::fprintf(stderr, "browser: 受管 Chromium(revision %d)已放在 %s\n", kChromiumRevision, copy.c_str());
  return copy / "chrome-linux" / "chrome";
}

}  // namespace

Result<fs::path> FetchManagedChromium(const ToolPaths& tools) {
  fs::path copy = ManagedChromiumDir(tools);
  if (auto exe = executableIn(copy)) return *exe;
  std::error_code ec;
  fs::create_directories(copy.parent_path(), ec);
  if (ec) return Fail(failure(Error(Sprintf("make %s: %s", copy.parent_path().string(), ec.message()))));
  auto lock = FetchLock::Take(copy.parent_path() / (std::to_string(kChromiumRevision) + ".lock"));
  if (!lock) return Fail(failure(lock.error()));
  // Another process may have put it in place while this one waited for the lock.
  if (auto exe = executableIn(copy)) return *exe;
  auto exe =
      fetchInto(copy, tools.ChromiumArchive.empty() ? std::string(kChromiumArchive) : tools.ChromiumArchive);
  if (!exe) return Fail(failure(exe.error()));
  return exe;
}

}  // namespace fw::browser
