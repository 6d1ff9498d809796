/*
 * Keeps a long-running command up until it is told to stop, then takes it down in order. Signal
 * handlers, the parent watch, the standard input watch and direct calls all end in fire(), which
 * sets one flag and writes one byte to a pipe; waiters read the flag and sleep on the pipe.
 * RunStudio installs the handlers and starts the watches before the studio, then blocks until the
 * stop and closes the studio. Flag and pipe belong to the whole process and are never reset, so a
 * stop is final.
 */
#include "cmd/frindlewick/lifecycle.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "base/format.h"

namespace fw::cli {

namespace {

// Shared with the signal handler, so plain globals: set up once, never torn down.
std::atomic<bool> gStopped{false};
std::atomic<int> gSignal{0};
int gPipe[2] = {-1, -1};
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Async-signal-safe: only an atomic store, a write and sigaction.
void fire() {
  // The handler can interrupt code that is about to read errno, so the value is put back at the
  // end.
  int saved = errno;
  // The exchange lets only the first caller through, so the byte is written once however many
  // threads and signals arrive together.
  if (!gStopped.exchange(true)) {
    char b = 1;
    [[maybe_unused]] ssize_t n = ::write(gPipe[1], &b, 1);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int s : kSignals) ::sigaction(s, &dfl, nullptr);
  }
  errno = saved;
}

void onSignal(int sig) {
  int none = 0;
  // Replaces only 0, so the first signal's number stays. It is stored before fire() sets the flag,
  // so a waiter woken by that signal already finds it.
  gSignal.compare_exchange_strong(none, sig);
  fire();
}

}  // namespace

StopSignal& StopSignal::Install() {
  static StopSignal* signal = [] {
    // The pipe must exist before the handlers are set: fire() writes to it as soon as a signal
    // lands.
    if (::pipe2(gPipe, O_CLOEXEC) != 0) std::abort();
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    for (int s : kSignals) ::sigaction(s, &sa, nullptr);
    return new StopSignal();
  }();
  return *signal;
}

void StopSignal::Stop() { fire(); }

bool StopSignal::Stopped() const { return gStopped.load(); }

int StopSignal::Signal() const { return gSignal.load(); }

StopWatch::StopWatch() {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  ctx_ = ctx;
  cancel_ = cancel;
  StopSignal& stop = StopSignal::Install();
  watcher_ = std::thread([this, &stop] {
    // Waits in slices of 20 ms, because the destructor's done_ does not wake the pipe and is seen
    // only between slices.
    while (!done_.load()) {
      if (stop.WaitFor(std::chrono::milliseconds(20))) {
        cancel_();
        return;
      }
    }
  });
}

StopWatch::~StopWatch() {
  // The order matters: done_ ends the loop, join() ensures the thread no longer uses the members,
  // and only then is the context cancelled, signal or not.
  done_ = true;
  watcher_.join();
  cancel_();
}

int StopWatch::Signal() const { return StopSignal::Install().Stopped() ? StopSignal::Install().Signal() : 0; }

bool StopSignal::WaitFor(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // The pipe is never drained: once written it stays readable, so every waiter wakes.
  for (;;) {
    if (gStopped.load()) return true;
    // Worked out anew on each turn, since a handled signal can end poll early. The cast drops
    // fractions: 0.6 ms left counts as 0 and ends the wait.
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return gStopped.load();
    pollfd p{gPipe[0], POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(left.count()));
  }
}

void StopSignal::Wait() {
  while (!WaitFor(std::chrono::hours(24))) {
  }
}

ParentCheck::ParentCheck(int64_t pid) : pid_(pid) {
#ifdef SYS_pidfd_open
  long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0);
  // A pidfd stays tied to this one process, so a later process given the same pid is not mistaken
  // for the parent.
  if (fd >= 0) {
    fd_ = static_cast<int>(fd);
    ::fcntl(fd_, F_SETFD, FD_CLOEXEC);
    return;
  }
  // Only ENOSYS, a kernel without this call, goes on to the signal probe. Other errors are kept as
  // text for Check() to report.
  if (errno != ENOSYS) {
    openError_ = std::strerror(errno);
    return;
  }
#endif
  // Without pidfds: a process that signal 0 cannot reach does not exist.
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
    openError_ = std::strerror(ESRCH);
    return;
  }
  byKill_ = true;
}

ParentCheck::~ParentCheck() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> ParentCheck::Check() {
  if (!openError_.empty()) return Sprintf("打不开父进程 %d(已退出?):%v", pid_, openError_);
  if (byKill_) {
    // EPERM means the process exists but may not be signalled, so it counts as alive.
    if (::kill(static_cast<pid_t>(pid_), 0) == 0 || errno == EPERM) return std::nullopt;
    return Sprintf("父进程 %d 已退出", pid_);
  }
  // A pidfd becomes readable when its process exits; the zero timeout makes this a check that does
  // not block.
  pollfd p{fd_, POLLIN, 0};
  int n = ::poll(&p, 1, 0);
  if (n == 0) return std::nullopt;  // still running
  return Sprintf("父进程 %d 已退出", pid_);
}

void WatchParent(int64_t pid, StopSignal& stop, std::FILE* err) {
  // Opened here, before the studio starts and announces itself: a parent that is there when it
  // hears the announcement is being watched, whatever the watching thread's start waits for.
  auto check = std::make_shared<ParentCheck>(pid);
  std::thread([check, &stop, err] {
    auto next = std::chrono::steady_clock::now();
    for (;;) {
      // Counts from the previous target, not from now, so the time spent checking does not add up.
      // A late turn gives a negative wait, raised to 0 below.
      next += std::chrono::seconds(1);
      auto wait =
          std::chrono::duration_cast<std::chrono::milliseconds>(next - std::chrono::steady_clock::now());
      if (stop.WaitFor(std::max(wait, std::chrono::milliseconds(0)))) return;
      if (auto gone = check->Check()) {
        std::fprintf(err, "studio: %s,Studio 关闭\n", gone->c_str());
        std::fflush(err);
        stop.Stop();
        return;
      }
    }
  }).detach();
}

void WatchStdinEOF(StopSignal& stop, std::FILE* err) {
  std::thread([&stop, err] {
    char buf[256];
    for (;;) {
      ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      if (n > 0) continue;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return;  // a read error is not the parent leaving
      std::fprintf(err, "studio: 桌面壳关闭了标准输入,Studio 关闭\n");
      std::fflush(err);
      stop.Stop();
      return;
    }
  }).detach();
}

int RunStudio(const StudioOptions& opts, const StudioStarter& start, std::FILE* err) {
  StopSignal& stop = StopSignal::Install();
  if (opts.parentPid > 0) {
    WatchParent(opts.parentPid, stop, err);
    WatchStdinEOF(stop, err);
  }
  StudioSettings settings;
  settings.port = opts.port;
  settings.announce = true;
  settings.noFramed = opts.noFramed;
  settings.appsCard = opts.appsCard;
  auto studio = start(settings);
  if (!studio) {
    if (studio.error().Is(ErrAddressInUse)) {
      std::fprintf(err, "%s\n",
                   Sprintf("studio 启动失败:端口 %d 或 %d 已被占用(另一个 Studio 在跑?),用 --port 换一个:%v",
                           opts.port, opts.port + 1, studio.error())
                       .c_str());
    } else {
      std::fprintf(err, "%s\n", Sprintf("studio 启动失败:%v", studio.error()).c_str());
    }
    std::fflush(err);
    // Lets the parent watch's thread end, as it waits on the same signal.
    stop.Stop();
    return 1;
  }
  std::fprintf(err, "Studio films: %s\n", (*studio)->FilmOrigin().c_str());
  std::fprintf(err, "Studio: %s/?key=%s\n", (*studio)->Origin().c_str(), (*studio)->Key().c_str());
  std::fflush(err);
  stop.Wait();
  stop.Stop();
  // A failed close is only reported: the exit code stays 0, and 1 is kept for a failed start.
  if (auto closed = (*studio)->Close(); !closed) {
    std::fprintf(err, "%s\n", Sprintf("studio 关闭时出错:%v", closed.error()).c_str());
    std::fflush(err);
  }
  return 0;
}

}  // namespace fw::cli
