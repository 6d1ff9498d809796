// How a long-running command (the studio) stays up and goes down: the stop signal that interrupts and
// termination requests fire, and the two watches a parent program relies on when it starts the
// studio as its child: the parent watch and the end of standard input.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/context.h"
#include "base/error.h"
#include "route/server.h"

namespace fw::cli {

// The process-wide stop signal: fires on SIGINT, SIGTERM and SIGHUP, or when Stop is called. Once it
// has fired, those signals get their default handling again, so a second interrupt ends the process.
class StopSignal {
 public:
  // Installs the signal handlers (once per process) and returns the signal.
  static StopSignal& Install();
  // Fires the signal; any thread, any number of times.
  void Stop();
  bool Stopped() const;
  // The signal that fired it: SIGINT, SIGTERM or SIGHUP, or 0 when Stop fired it or nothing has.
  int Signal() const;
  // Waits until the signal fires.
  void Wait();
  // Waits at most `limit`; whether the signal has fired.
  bool WaitFor(std::chrono::milliseconds limit);

 private:
  StopSignal() = default;
};

// A context that an interrupt or a termination request ends, for as long as it is held. Its watcher
// task cancels the context from its own thread.
class StopWatch {
 public:
  StopWatch();
  ~StopWatch();
  StopWatch(const StopWatch&) = delete;
  StopWatch& operator=(const StopWatch&) = delete;
  const Context& ctx() const { return ctx_; }
  // The signal that ended the context, 0 when none did.
  int Signal() const;

 private:
  Context ctx_;
  CancelFunc cancel_;
  std::atomic<bool> done_{false};
  std::thread watcher_;
};

// Checks a parent process: none while it lives, else the reason it counts as gone.
class ParentCheck {
 public:
  explicit ParentCheck(int64_t pid);
  ~ParentCheck();
  ParentCheck(const ParentCheck&) = delete;
  ParentCheck& operator=(const ParentCheck&) = delete;
  std::optional<std::string> Check();

 private:
  int64_t pid_;
  int fd_ = -1;            // a pidfd of the parent, when it could be opened
  bool byKill_ = false;    // no pidfds on this system: probe with signal 0
  std::string openError_;  // why the parent could not be opened
};

// Opens the watch on the parent before it returns, then checks the parent once a second (the first
// check a second from now) until the stop signal fires; when the parent is gone prints "studio:
// <reason>,Studio 关闭" on `err` and fires the signal.
void WatchParent(int64_t pid, StopSignal& stop, std::FILE* err);

// Reads standard input to its end and throws it away; at the end prints the shell's closing line on
// `err` and fires the signal. The reading task is never stopped.
void WatchStdinEOF(StopSignal& stop, std::FILE* err);

// Failure to listen because the address is taken: the studio wraps this identity around it.
using fw::route::ErrAddressInUse;

// The studio's start settings that the command line decides.
struct StudioSettings {
  int64_t port = 4747;
  bool announce = true;
  std::string editorDir;  // empty: the built-in editor
  bool noFramed = false;
  bool appsCard = false;  // write the app-hub card; offer sign-in from sibling programs
};

// A started studio, as the command line uses it.
class RunningStudio {
 public:
  virtual ~RunningStudio() = default;
  virtual std::string Origin() const = 0;
  virtual std::string FilmOrigin() const = 0;
  virtual std::string Key() const = 0;
  // Closes everything once; later calls return the same result.
  virtual Status Close() = 0;
};

using StudioStarter = std::function<Result<std::unique_ptr<RunningStudio>>(const StudioSettings&)>;

struct StudioOptions {
  int64_t port = 4747;
  int64_t parentPid = 0;
  bool noFramed = false;
  bool appsCard = false;
};

// Runs a studio in the foreground from options already checked: watches, start, the two announcement
// lines, the wait for the stop signal and the close. Returns the exit code.
int RunStudio(const StudioOptions& opts, const StudioStarter& start, std::FILE* err);

}  // namespace fw::cli
