/*
 * Runs a child process while threads drain its piped output, so that a full pipe cannot stall it.
 * Start launches the process and ties it to the context; the caller may then feed stdin and calls
 * Wait, which polls for the exit, joins the readers and stores the code. Two locks split the
 * shared state: one pairs Kill with the reaped flag, the other pairs Write with the closing of
 * stdin. The collected text is complete only once Wait has returned.
 */
#include "ffmpeg/child.h"

#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/ascii.h"
#include "base/format.h"

namespace fw::ffmpeg {

using namespace std::chrono_literals;

namespace {

std::string lowerFirst(std::string s) {
  if (!s.empty()) s[0] = AsciiLower(s[0]);
  return s;
}

void drain(int fd, std::string* into) {
  char buf[16384];
  for (;;) {
    ssize_t k = ::read(fd, buf, sizeof buf);
    if (k > 0) {
      if (into) into->append(buf, static_cast<size_t>(k));
    } else if (k == 0 || errno != EINTR) {
      return;
    }
  }
}

}  // namespace

// Codes above 128 are read as 128 plus a signal number: 137 gives signal 9 and "signal: killed",
// while 128 itself still prints as an exit status.
std::string ExitText(int code) {
  if (code < 0) return "wait: no child";
  if (code <= 128) return Sprintf("exit status %d", code);
  int sig = code - 128;
  switch (sig) {
    case SIGKILL:
      return "signal: killed";
    case SIGTERM:
      return "signal: terminated";
    case SIGPIPE:
      return "signal: broken pipe";
    case SIGSEGV:
      return "signal: segmentation fault";
    case SIGABRT:
      return "signal: aborted";
    case SIGINT:
      return "signal: interrupt";
  }
  const char* name = ::strsignal(sig);
  return "signal: " + lowerFirst(name ? name : Sprintf("%d", sig));
}

std::string_view TrimSpace(std::string_view s) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

Result<std::unique_ptr<Child>> Child::Start(const Context& ctx, const ProcessOptions& opts, bool collectOut) {
  if (ctx.Done()) return Fail(Error(ErrCancelled));
  auto p = Process::Start(opts);
  if (!p) return Fail(p.error());
  std::unique_ptr<Child> c(new Child(std::move(*p), ctx));
  c->inFd_ = c->proc_.stdinFd();
  c->outFd_ = c->proc_.stdoutFd();
  if (int fd = c->proc_.stderrFd(); fd >= 0) {
    c->errReader_ = std::thread([fd, s = &c->err_] { drain(fd, s); });
  }
  if (collectOut && c->outFd_ >= 0) {
    c->outReader_ = std::thread([fd = c->outFd_, s = &c->out_] { drain(fd, s); });
  }
  Child* raw = c.get();
  // The hook holds a bare pointer to the child, so the destructor has to release it before
  // anything else.
  c->hook_ = ctx.OnDone([raw] { raw->Kill(); });
  return c;
}

Child::~Child() {
  hook_.Release();
  if (!code_) {
    Kill();
    Wait();
  }
  if (errReader_.joinable()) errReader_.join();
  if (outReader_.joinable()) outReader_.join();
}

// The lock is held across blocking writes, so CloseStdin waits until a running Write returns.
// After a short write the sent bytes are dropped and the loop sends the rest.
Status Child::Write(std::string_view data) {
  std::lock_guard<std::mutex> l(inMu_);
  if (inFd_ < 0) return Fail("write |1: file already closed");
  while (!data.empty()) {
    ssize_t k = ::write(inFd_, data.data(), data.size());
    if (k < 0) {
      if (errno == EINTR) continue;
      return Fail("write |1: " + lowerFirst(std::strerror(errno)));
    }
    data.remove_prefix(static_cast<size_t>(k));
  }
  return {};
}

Status Child::CloseStdin() {
  std::lock_guard<std::mutex> l(inMu_);
  if (inFd_ < 0) return {};
  inFd_ = -1;
  proc_.CloseStdin();
  return {};
}

void Child::Kill() {
  std::lock_guard<std::mutex> l(mu_);
  // Once the child is reaped its process id may belong to another process, so a late kill must do
  // nothing.
  if (!reaped_) proc_.Kill();
}

int Child::Wait(std::chrono::milliseconds limit) {
  if (code_) return *code_;
  auto end = std::chrono::steady_clock::now() + limit;
  auto pause = 1ms;
  for (;;) {
    {
      std::lock_guard<std::mutex> l(mu_);
      if (proc_.Exited()) {
        // Set under the lock that Kill takes and before the final wait below, so no kill can come
        // after it.
        reaped_ = true;
        break;
      }
      if (ctx_.Done()) proc_.Kill();
      if (limit.count() > 0 && std::chrono::steady_clock::now() >= end) {
        timedOut_ = true;
        proc_.Kill();
      }
    }
    std::this_thread::sleep_for(pause);
    // The pauses double from 1 ms through 16 ms, then stay at 20 ms.
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
  hook_.Release();
  if (errReader_.joinable()) errReader_.join();
  if (outReader_.joinable()) outReader_.join();
  code_ = proc_.Wait();
  return *code_;
}

Result<ToolRun> RunCtx(const Context& ctx, ProcessOptions opts, std::chrono::milliseconds limit) {
  opts.in = Stdio::Null;
  auto c = Child::Start(ctx, opts, /*collectOut=*/true);
  if (!c) return Fail(c.error());
  ToolRun r;
  r.code = (*c)->Wait(limit);
  r.timedOut = (*c)->timedOut();
  r.out = (*c)->out();
  r.err = (*c)->err();
  return r;
}

}  // namespace fw::ffmpeg
