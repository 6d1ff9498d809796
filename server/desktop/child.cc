/*
 * Starts a child process with piped streams and splits it into a handle that can stop it and an
 * output stream that reports its lines and its end. Both halves share one ChildShared, which lives
 * until the last of them is gone. Only the output side reaps the child, under `mu`, and Terminate
 * takes the same lock, so a signal cannot follow the reaping. Where no pidfd could be opened, the
 * code falls back to the process id and to end of file on the pipes.
 */
#include "desktop/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/format.h"
#include "base/process.h"

namespace fw::desktop {

struct ChildShared {
  explicit ChildShared(Process p) : proc(std::move(p)) {}
  ~ChildShared() {
    if (pidfd >= 0) ::close(pidfd);
    if (stdinFd >= 0) ::close(stdinFd);
  }
  Process proc;
  pid_t pid = -1;
  int pidfd = -1;      // opened right after the start, before anyone could have reaped the child
  std::mutex stdinMu;  // guards stdinFd
  int stdinFd = -1;
  std::mutex mu;  // guards reaped and the reaping itself, so a kill by pid never follows a reap
  bool reaped = false;
};

namespace {

// Debian 12's <sys/pidfd.h> declares these without C linkage, so they are called directly.
int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int pidfdSignal(int fd, int sig) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0));
}

// Whether the child has ended, without reaping it.
bool endedNoReap(pid_t pid) {
  // With WNOHANG, waitid also succeeds while the child is still running and then leaves si_pid
  // zero, which is why the struct starts zeroed. A failing call, as for a child already reaped,
  // counts as ended.
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
  return info.si_pid == pid;
}

}  // namespace

ChildHandle::ChildHandle(std::shared_ptr<ChildShared> shared) : shared_(std::move(shared)) {}

ChildHandle::~ChildHandle() {
  std::lock_guard lock(shared_->stdinMu);
  if (shared_->stdinFd >= 0) ::close(shared_->stdinFd);
  // The output side may keep the shared state alive, so the -1 stops its destructor from closing a
  // number that may by then belong to another file.
  shared_->stdinFd = -1;
}

pid_t ChildHandle::Pid() const { return shared_->pid; }

bool ChildHandle::Opened() const { return shared_->pidfd >= 0; }

bool ChildHandle::CloseAndWait(std::chrono::milliseconds grace) {
  {
    std::lock_guard lock(shared_->stdinMu);
    if (shared_->stdinFd >= 0) ::close(shared_->stdinFd);
    shared_->stdinFd = -1;
  }
  // A pidfd becomes readable when the process ends, whether or not it has been reaped, so this
  // wait needs no lock. After an interrupted poll the time left is worked out again, so signals do
  // not lengthen the grace.
  if (shared_->pidfd >= 0) {
    auto end = std::chrono::steady_clock::now() + grace;
    for (;;) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd p{shared_->pidfd, POLLIN, 0};
      int r = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count())));
      if (r > 0) return true;
      if (r == 0) return false;
      if (errno != EINTR) return false;
    }
  }
  auto end = std::chrono::steady_clock::now() + grace;
  for (;;) {
    {
      std::lock_guard lock(shared_->mu);
      // `reaped` is checked first and under the lock, because after the reaping the process id may
      // belong to another process.
      if (shared_->reaped || endedNoReap(shared_->pid)) return true;
    }
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

Status ChildHandle::Terminate() {
  std::lock_guard lock(shared_->mu);
  if (shared_->reaped) return {};
  int r = shared_->pidfd >= 0 ? pidfdSignal(shared_->pidfd, SIGKILL)
                              : ::kill(shared_->pid, SIGKILL);  // still unreaped: the pid is ours
  // ESRCH means that the process is already gone, which is what the caller wanted, so it counts as
  // success.
  if (r != 0 && errno != ESRCH) return Fail(std::strerror(errno));
  return {};
}

ChildOutput::ChildOutput(std::shared_ptr<ChildShared> shared) : shared_(std::move(shared)) {
  fds_[0] = shared_->proc.stdoutFd();
  fds_[1] = shared_->proc.stderrFd();
  // readSome reads until nothing is left, which would block on a quiet pipe if the descriptors
  // were not non-blocking.
  for (int fd : fds_)
    if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

ChildOutput::~ChildOutput() = default;

// Reads what is there; false at end of file or on a read error (the stream is then done).
bool ChildOutput::readSome(int idx, std::vector<ChildEvent>& out) {
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fds_[idx], buf, sizeof buf);
    if (n > 0) {
      std::string& part = partial_[idx];
      part.append(buf, static_cast<std::size_t>(n));
      std::size_t at;
      // A read can end in the middle of a line: "ab\ncd" gives the line "ab" and keeps "cd" until
      // more bytes or the end of the stream arrive.
      while ((at = part.find('\n')) != std::string::npos) {
        out.push_back({ChildEvent::Kind::Line, part.substr(0, at)});
        part.erase(0, at + 1);
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n < 0) out.push_back({ChildEvent::Kind::ReadError, std::strerror(errno)});
    // A last line without a line break is still delivered, after the read error if there was one.
    if (!partial_[idx].empty()) out.push_back({ChildEvent::Kind::Line, std::move(partial_[idx])});
    partial_[idx].clear();
    fds_[idx] = -1;  // the Process keeps and closes the descriptor itself
    return false;
  }
}

void ChildOutput::drainAll(std::vector<ChildEvent>& out) {
  for (int i = 0; i < 2; ++i)
    if (fds_[i] >= 0) {
      readSome(i, out);
      // If another process holds the pipe open, readSome stops without reaching end of file, so
      // the unfinished line is handed out here and the stream given up.
      if (!partial_[i].empty()) out.push_back({ChildEvent::Kind::Line, std::move(partial_[i])});
      partial_[i].clear();
      fds_[i] = -1;
    }
}

ChildEvent ChildOutput::terminate() {
  siginfo_t info{};
  // WNOWAIT gets the exit status but leaves the child unreaped. This wait may block, so it runs
  // without the lock, and Terminate can still get in; the reaping afterwards then returns at once.
  while (::waitid(P_PID, static_cast<id_t>(shared_->pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  ChildEvent ev{ChildEvent::Kind::Terminated};
  if (info.si_code == CLD_EXITED)
    ev.Code = info.si_status;
  else if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED)
    ev.Signal = info.si_status;
  std::lock_guard lock(shared_->mu);
  shared_->proc.Wait();
  shared_->reaped = true;
  return ev;
}

ChildEvent ChildOutput::Next(std::optional<std::chrono::steady_clock::time_point> deadline) {
  // Queued lines go out before the stored end, so Terminated comes after the last line.
  while (queue_.empty() && !end_) {
    pollfd p[3];
    int idx[3];
    int n = 0;
    for (int i = 0; i < 2; ++i)
      if (fds_[i] >= 0) {
        p[n] = {fds_[i], POLLIN, 0};
        idx[n++] = i;
      }
    // With a pidfd, closed pipes do not count as the end, since a child can close its output and
    // run on. Without one, the end of both pipes is the sign to wait for the exit.
    if (shared_->pidfd >= 0) {
      p[n] = {shared_->pidfd, POLLIN, 0};
      idx[n++] = 2;
    } else if (n == 0) {
      end_ = terminate();
      break;
    }
    int timeout = -1;
    if (deadline) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      // A deadline already past gives a timeout of zero, so events that are ready are still
      // returned before Timeout is.
      timeout = static_cast<int>(std::max<long long>(0, left.count()));
    }
    int r = ::poll(p, static_cast<nfds_t>(n), timeout);
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) return {ChildEvent::Kind::Timeout};
    bool exited = false;
    for (int k = 0; k < n; ++k) {
      if (!p[k].revents) continue;
      if (idx[k] == 2)
        exited = true;
      else
        readSome(idx[k], queue_);
    }
    // The engine has ended: what it wrote before is read now, even if a program it left behind keeps
    // the pipes open.
    if (exited) {
      drainAll(queue_);
      end_ = terminate();
    }
  }
  if (!queue_.empty()) {
    ChildEvent ev = std::move(queue_.front());
    queue_.erase(queue_.begin());
    return ev;
  }
  return *end_;
}

Result<SpawnedChild> SpawnChild(const SpawnSpec& spec) {
  ProcessOptions opts;
  opts.argv.push_back(spec.Program.string());
  for (const auto& a : spec.Args) opts.argv.push_back(a);
  opts.env = spec.Env;
  opts.in = Stdio::Pipe;
  opts.out = Stdio::Pipe;
  opts.err = Stdio::Pipe;
  // It must live on when the thread that started it ends; it ends itself at end of input.
  opts.outlive = true;
  auto p = Process::Start(opts);
  if (!p) return Fail(p.error());
  auto shared = std::make_shared<ChildShared>(std::move(*p));
  shared->pid = shared->proc.pid();
  shared->pidfd = pidfdOpen(shared->pid);
  // The shared state gets its own copy, which the handle can close under its lock, and the Process
  // then closes the original. Close-on-exec matters: a copy inherited by another program would
  // keep the pipe open, and the child would not see the end of its input.
  shared->stdinFd = ::fcntl(shared->proc.stdinFd(), F_DUPFD_CLOEXEC, 3);
  shared->proc.CloseStdin();
  SpawnedChild out;
  out.Handle = std::make_unique<ChildHandle>(shared);
  out.Output = std::make_unique<ChildOutput>(shared);
  return out;
}

}  // namespace fw::desktop
