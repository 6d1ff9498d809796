#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "base/format.h"

extern char** environ;

namespace fw {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

void IgnoreSigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

Result<fs::path> LookPath(std::string_view name) {
  const char* path = std::getenv("PATH");
  return LookPathIn(name, path ? path : "/usr/bin:/bin");
}

Result<fs::path> LookPathIn(std::string_view name, std::string_view searchPath) {
  auto executable = [](const fs::path& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
  };
  if (name.empty()) return Fail("exec: no command");
  if (name.find('/') != std::string_view::npos) {
    if (executable(fs::path(name))) return fs::path(name);
    return Fail(Sprintf("exec: %q: not found", name));
  }
  std::string_view rest = searchPath;
  while (true) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    fs::path cand = fs::path(dir.empty() ? "." : std::string(dir)) / std::string(name);
    if (executable(cand)) return cand;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return Fail(Sprintf("exec: %q: executable file not found in $PATH", name));
}

namespace {

// The parent-death signal fires when the thread that forked the child ends, not the process; so
// every child is forked by one thread that lives as long as the engine.
class Spawner {
 public:
  static Spawner& get() {
    static Spawner* s = new Spawner();
    return *s;
  }
  void run(std::function<void()> job) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    {
      std::lock_guard<std::mutex> l(mu_);
      jobs_.push_back([&] {
        job();
        std::lock_guard<std::mutex> l2(m);
        done = true;
        cv.notify_one();
      });
    }
    cv_.notify_one();
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [&] { return done; });
  }

 private:
  Spawner() {
    std::thread([this] {
      for (;;) {
        std::function<void()> job;
        {
          std::unique_lock<std::mutex> l(mu_);
          cv_.wait(l, [this] { return !jobs_.empty(); });
          job = std::move(jobs_.front());
          jobs_.erase(jobs_.begin());
        }
        job();
      }
    }).detach();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::function<void()>> jobs_;
};

int decodeStatus(int st) {
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
  return -1;
}

void closeIf(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// What a tree reaper runs: everything below is made of system calls only, since the reaper is a
// forked copy of a program with many threads.
namespace reaper {

long nowMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// Writes "/proc/self/task/<pid>/children" into buf.
void childrenPath(char* buf, std::size_t size) {
  const char head[] = "/proc/self/task/", tail[] = "/children";
  std::size_t at = 0;
  for (const char* c = head; *c && at + 1 < size; c++) buf[at++] = *c;
  char digits[24];
  int n = 0;
  for (long v = ::getpid(); v > 0 && n < 23; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
  while (n > 0 && at + 1 < size) buf[at++] = digits[--n];
  for (const char* c = tail; *c && at + 1 < size; c++) buf[at++] = *c;
  buf[at] = 0;
}

// SIGKILL to each child the reaper has not yet reaped; how many there were.
int killChildren() {
  char path[64];
  childrenPath(path, sizeof path);
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[4096];
  int killed = 0;
  long pid = 0;
  bool inNumber = false;
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; i++) {
      if (buf[i] >= '0' && buf[i] <= '9') {
        pid = pid * 10 + (buf[i] - '0');
        inNumber = true;
      } else if (inNumber) {
        ::kill(static_cast<pid_t>(pid), SIGKILL);
        killed++;
        pid = 0;
        inNumber = false;
      }
    }
  }
  if (inNumber) ::kill(static_cast<pid_t>(pid), SIGKILL), killed++;
  ::close(fd);
  return killed;
}

// Kills and reaps every process below the reaper: orphans of the killed ones become its children
// in turn, so it goes on until none is left.
void killTree() {
  for (;;) {
    killChildren();
    int st = 0;
    pid_t r = ::waitpid(-1, &st, 0);
    if (r < 0 && errno == ECHILD) return;
  }
}

// Reaps what has exited; whether any child is left. Sets `code` when it was the command.
bool reap(pid_t cmd, int* code, bool* cmdDone) {
  for (;;) {
    int st = 0;
    pid_t r = ::waitpid(-1, &st, WNOHANG);
    if (r == cmd) {
      *code = decodeStatus(st);
      *cmdDone = true;
    }
    if (r > 0) continue;
    return !(r < 0 && errno == ECHILD);
  }
}

[[noreturn]] void run(pid_t cmd, long graceMs) {
  sigset_t wanted;
  sigemptyset(&wanted);
  for (int sig : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaddset(&wanted, sig);
  int code = 128 + SIGKILL;
  bool cmdDone = false;
  long deadline = 0;
  for (;;) {
    bool left = reap(cmd, &code, &cmdDone);
    if (cmdDone && deadline == 0) deadline = nowMs() + graceMs;
    if (!left) ::_exit(code);
    siginfo_t si;
    int sig;
    if (cmdDone) {
      long wait = deadline - nowMs();
      if (wait <= 0) break;
      timespec ts{wait / 1000, (wait % 1000) * 1000000};
      sig = ::sigtimedwait(&wanted, &si, &ts);
      if (sig < 0 && errno == EAGAIN) break;
    } else {
      sig = ::sigwaitinfo(&wanted, &si);
    }
    if (sig == SIGTERM || sig == SIGINT || sig == SIGHUP) break;
  }
  killTree();
  ::_exit(code);
}

}  // namespace reaper

}  // namespace

Result<Process> Process::Start(const ProcessOptions& opts) {
  IgnoreSigpipe();
  if (opts.argv.empty()) return Fail("exec: no command");
  auto exe = LookPath(opts.argv[0]);
  if (!exe) return Fail(exe.error());

  // Everything the child needs is prepared before the fork: after it only system calls are made.
  std::vector<std::string> argvS = opts.argv;
  argvS[0] = exe->string();
  std::vector<char*> argv;
  for (auto& a : argvS) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::map<std::string, std::string> envMap;
  std::vector<std::string> envOrder;
  for (char** e = environ; e && *e; e++) {
    std::string kv(*e);
    auto eq = kv.find('=');
    if (eq == std::string::npos) continue;
    std::string k = kv.substr(0, eq);
    if (!envMap.count(k)) envOrder.push_back(k);
    envMap[k] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : opts.env) {
    if (v) {
      if (!envMap.count(k)) envOrder.push_back(k);
      envMap[k] = *v;
    } else {
      envMap.erase(k);
    }
  }
  std::vector<std::string> envS;
  for (const auto& k : envOrder)
    if (envMap.count(k)) envS.push_back(k + "=" + envMap[k]);
  std::vector<char*> envp;
  for (auto& e : envS) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string cwd = opts.cwd.string();

  int inP[2] = {-1, -1}, outP[2] = {-1, -1}, errP[2] = {-1, -1};
  auto mkpipe = [](int p[2]) { return ::pipe2(p, O_CLOEXEC) == 0; };
  if ((opts.in == Stdio::Pipe && !mkpipe(inP)) || (opts.out == Stdio::Pipe && !mkpipe(outP)) ||
      (opts.err == Stdio::Pipe && !mkpipe(errP))) {
    int e = errno;
    for (int* p : {inP, outP, errP}) {
      closeIf(p[0]);
      closeIf(p[1]);
    }
    return Fail(Error(Sprintf("exec: pipe: %s", std::strerror(e)), ErrPipe));
  }
  int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  // Extra descriptors are first copied above any number they must land on, so the mapping to
  // 3, 4, ... never overwrites a descriptor that is still to be copied.
  std::vector<int> extra;
  for (int fd : opts.extraFds) extra.push_back(::fcntl(fd, F_DUPFD_CLOEXEC, 100));

  pid_t pid = -1;
  int forkErr = 0;
  pid_t parentPid = ::getpid();
  Spawner::get().run([&] {
    pid = ::fork();
    if (pid == 0) {
      ::setpgid(0, 0);
      if (!opts.outlive) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parentPid) ::_exit(127);
      }
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::signal(SIGPIPE, SIG_DFL);
      int in = opts.in == Stdio::Pipe ? inP[0] : opts.in == Stdio::Null ? devnull : 0;
      auto sink = [&](Stdio how, int pipeEnd, int given, int own) {
        return how == Stdio::Pipe ? pipeEnd : how == Stdio::Null ? devnull : how == Stdio::Fd ? given : own;
      };
      int out = sink(opts.out, outP[1], opts.outFd, 1);
      int err = sink(opts.err, errP[1], opts.errFd, 2);
      if (in != 0) ::dup2(in, 0);
      if (out != 1) ::dup2(out, 1);
      if (err != 2) ::dup2(err, 2);
      for (size_t i = 0; i < extra.size(); i++) ::dup2(extra[i], 3 + static_cast<int>(i));
      // Descriptors opened without close-on-exec (Asio's sockets among them) would otherwise live on
      // in the child: a listening port held after the engine ends, a connection the engine closed
      // kept open to its peer.
      ::close_range(3 + static_cast<unsigned>(extra.size()), ~0U, 0);
      if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
      if (opts.reapTree) {
        // The reaper: its own end (the engine's too, through the parent-death signal) ends the tree.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        sigset_t wanted;
        sigemptyset(&wanted);
        for (int sig : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaddset(&wanted, sig);
        ::sigprocmask(SIG_BLOCK, &wanted, nullptr);
        pid_t cmd = ::_Fork();
        if (cmd == 0) {
          ::prctl(PR_SET_PDEATHSIG, SIGKILL);
          ::sigprocmask(SIG_SETMASK, &none, nullptr);
          ::execve(argv[0], argv.data(), envp.data());
          ::_exit(127);
        }
        // Holding none of the command's streams, the reaper never keeps them open.
        ::close_range(0, ~0U, 0);
        if (cmd < 0) ::_exit(127);
        reaper::run(cmd, static_cast<long>(opts.reapGrace.count()));
      }
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    forkErr = errno;
  });
  // The parent's copies of the child's ends.
  closeIf(inP[0]);
  closeIf(outP[1]);
  closeIf(errP[1]);
  closeIf(devnull);
  for (int& fd : extra) closeIf(fd);
  if (pid < 0) {
    closeIf(inP[1]);
    closeIf(outP[0]);
    closeIf(errP[0]);
    return Fail(Sprintf("exec: fork: %s", std::strerror(forkErr)));
  }
  ::setpgid(pid, pid);  // also from this side, so the group exists before we might signal it
  Process p;
  p.pid_ = pid;
  p.in_ = inP[1];
  p.out_ = outP[0];
  p.err_ = errP[0];
  p.outlive_ = opts.outlive;
  p.reaper_ = opts.reapTree;
  return p;
}

Process::Process(Process&& o) noexcept { *this = std::move(o); }

Process& Process::operator=(Process&& o) noexcept {
  if (this != &o) {
    if (pid_ > 0 && !status_) {
      Kill();
      Wait();
    }
    closeFds();
    pid_ = std::exchange(o.pid_, -1);
    in_ = std::exchange(o.in_, -1);
    out_ = std::exchange(o.out_, -1);
    err_ = std::exchange(o.err_, -1);
    status_ = std::exchange(o.status_, std::nullopt);
    outlive_ = o.outlive_;
    reaper_ = o.reaper_;
  }
  return *this;
}

Process::~Process() {
  if (pid_ > 0 && !status_) {
    Kill();
    Wait();
  }
  closeFds();
}

void Process::closeFds() {
  closeIf(in_);
  closeIf(out_);
  closeIf(err_);
}

void Process::CloseStdin() { closeIf(in_); }

int Process::Wait() {
  if (status_) return *status_;
  int st = 0;
  while (::waitpid(pid_, &st, 0) < 0) {
    if (errno != EINTR) {
      status_ = -1;
      return -1;
    }
  }
  status_ = decodeStatus(st);
  // Whatever the child left in its group goes with it, unless it was started to outlive us.
  if (!outlive_) ::kill(-pid_, SIGKILL);
  return *status_;
}

bool Process::Exited() {
  if (status_) return true;
  int st = 0;
  pid_t r = ::waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    status_ = decodeStatus(st);
    if (!outlive_) ::kill(-pid_, SIGKILL);
    return true;
  }
  return r < 0;
}

std::optional<int> Process::WaitFor(std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  auto pause = 1ms;
  while (!Exited()) {
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
  return status_.value_or(-1);
}

void Process::Kill() {
  if (pid_ > 0 && !status_ && reaper_) {
    // The reaper kills the tree, what left the group included; killed itself, it could not.
    ::kill(pid_, SIGTERM);
    return;
  }
  if (pid_ > 0 && !status_) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
  }
}

int Process::Stop(std::chrono::milliseconds grace) {
  if (pid_ <= 0) return -1;
  if (!status_) {
    ::kill(-pid_, SIGTERM);
    if (!WaitFor(grace)) Kill();
  }
  return Wait();
}

namespace {

// The feeding and draining of a running child: standard input written as the pipe takes it, both
// output streams read as they come.
class Pump {
 public:
  Pump(Process& p, std::string_view input, const RunHooks& hooks) : p_(p), input_(input), hooks_(hooks) {
    if (input_.empty()) p_.CloseStdin();
    fds_[0] = p_.stdoutFd();
    fds_[1] = p_.stderrFd();
    fds_[2] = p_.stdinFd();
  }
  // Waits up to `wait` ms (-1: without a limit) and moves what is ready; false when every stream
  // has closed or polling failed.
  bool step(int wait) {
    pollfd pfd[3];
    int which[3];
    int n = 0;
    for (int i = 0; i < 2; i++)
      if (fds_[i] >= 0) {
        pfd[n] = {fds_[i], POLLIN, 0};
        which[n++] = i;
      }
    if (fds_[2] >= 0 && p_.stdinFd() >= 0) {
      pfd[n] = {p_.stdinFd(), POLLOUT, 0};
      which[n++] = 2;
    }
    if (n == 0) return false;
    int rc = ::poll(pfd, n, wait);
    if (rc < 0) return errno == EINTR;
    for (int i = 0; i < n; i++)
      if (pfd[i].revents) move(which[i]);
    return true;
  }
  bool refused() const { return refused_; }

 private:
  void move(int w) {
    if (w == 2) {
      ssize_t k =
          ::write(p_.stdinFd(), input_.data() + written_, std::min<size_t>(input_.size() - written_, 65536));
      if (k > 0) written_ += k;
      if (k < 0 || written_ == input_.size()) {
        p_.CloseStdin();
        fds_[2] = -1;
      }
      return;
    }
    char buf[65536];
    ssize_t k = ::read(fds_[w], buf, sizeof buf);
    if (k > 0) {
      std::string_view piece(buf, k);
      if (w == 1) {
        if (hooks_.err) hooks_.err(piece);
      } else if (hooks_.out && !hooks_.out(piece)) {
        refused_ = true;
      }
    } else if (k == 0 || (errno != EINTR && errno != EAGAIN)) {
      fds_[w] = -1;
    }
  }
  Process& p_;
  std::string_view input_;
  const RunHooks& hooks_;
  int fds_[3];
  size_t written_ = 0;
  bool refused_ = false;
};

}  // namespace

Result<RunResult> RunWith(ProcessOptions opts, std::string_view input, std::chrono::milliseconds limit,
                          const RunHooks& hooks) {
  using Clock = std::chrono::steady_clock;
  if (!input.empty()) opts.in = Stdio::Pipe;
  auto started = Process::Start(opts);
  if (!started) return Fail(started.error());
  Process& p = *started;
  RunResult r;
  auto end = Clock::now() + limit;
  std::optional<Clock::time_point> drainEnd;  // set once the child exited or was ended
  bool watch = hooks.stop != nullptr;
  Pump pump(p, input, hooks);
  for (;;) {
    int wait = watch || drainEnd ? 50 : -1;
    if (limit.count() > 0 && !drainEnd) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      if (left.count() <= 0) {
        r.timedOut = true;
        p.Kill();
        drainEnd = Clock::now() + hooks.drain;
      }
      wait = wait < 0 ? static_cast<int>(left.count()) : std::min<int>(wait, left.count());
    }
    if (!pump.step(std::max(wait, -1))) break;
    if (!drainEnd && (pump.refused() || (watch && hooks.stop->Done()))) {
      p.Kill();
      drainEnd = Clock::now() + hooks.drain;
    }
    if (!drainEnd && watch && p.Exited()) drainEnd = Clock::now() + hooks.drain;
    if (drainEnd && Clock::now() >= *drainEnd) break;
  }
  // A child that is still running here was ended, or left its streams to others past the drain time.
  if (drainEnd) p.Kill();
  r.code = p.Wait();
  return r;
}

Result<RunResult> Run(ProcessOptions opts, std::string_view input, std::chrono::milliseconds limit) {
  RunResult collected;
  RunHooks hooks{
      .out =
          [&](std::string_view piece) {
            collected.out.append(piece);
            return true;
          },
      .err = [&](std::string_view piece) { collected.err.append(piece); },
  };
  auto r = RunWith(std::move(opts), input, limit, hooks);
  if (!r) return r;
  r->out = std::move(collected.out);
  r->err = std::move(collected.err);
  return r;
}

}  // namespace fw
