// Child processes (ffmpeg, ffprobe, git, Chromium): started in a process group of their own, killed
// with the engine, with pipes for their standard streams and time limits on waiting.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace fw {

// Ignores SIGPIPE for the whole process, so a write to a child that died gives EPIPE instead of
// ending the engine. Idempotent; Process::Start calls it too.
void IgnoreSigpipe();

// The path of an executable: a name with a slash is taken as it is, any other is looked up on PATH.
Result<std::filesystem::path> LookPath(std::string_view name);
// LookPath over the given search path (PATH's form: folders joined by ":", an empty one meaning the
// working folder) instead of the engine's own PATH.
Result<std::filesystem::path> LookPathIn(std::string_view name, std::string_view searchPath);

// Fd: a descriptor of the engine's (ProcessOptions' outFd or errFd), of which the child gets a copy.
enum class Stdio { Null, Pipe, Inherit, Fd };

struct ProcessOptions {
  std::vector<std::string> argv;  // argv[0] is looked up with LookPath
  std::filesystem::path cwd;      // empty: the engine's own working folder
  // Variables set (or, with an empty optional, removed) on top of the engine's environment.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  Stdio in = Stdio::Null;
  Stdio out = Stdio::Pipe;
  Stdio err = Stdio::Pipe;
  // Descriptors of the engine handed to the child as 3, 4, ... in this order (Chromium's
  // --remote-debugging-pipe reads 3 and writes 4). The engine keeps its own copies.
  std::vector<int> extraFds;
  // The descriptors of Stdio::Fd streams; the engine keeps its own and closes them when it likes.
  int outFd = -1;
  int errFd = -1;
  // The child may outlive the engine and leave programs of its own behind (an updater, a file
  // manager that an opener starts): it gets no parent-death signal, and its group is left alone
  // when it exits. A handle that goes while the child still runs ends it all the same.
  bool outlive = false;
  // The child's whole tree ends with it, also what leaves its group (setsid, a double fork): the
  // child runs below a reaper of its own, a forked copy of the engine that is made a child
  // subreaper and holds none of the child's streams. When the child exits the reaper waits up to
  // `reapGrace` for what it left running, then kills it; ending the handle's process (Kill, Stop,
  // or the engine's own end) has the reaper kill the whole tree at once. The reaper kills only its
  // own unreaped children, so a pid that was reused is never hit. The handle's pid is the
  // reaper's; its exit code is the child's (128 + 9 when the tree was killed before it ended).
  bool reapTree = false;
  std::chrono::milliseconds reapGrace{2000};
};

// The pipes of the child's streams could not be made (no descriptors left, most often).
inline constexpr ErrorId ErrPipe{"exec: pipe"};

class Process {
 public:
  // Errors: ErrPipe ("exec: pipe: <reason>"), and the fork's and the program's start.
  static Result<Process> Start(const ProcessOptions& opts);

  Process(Process&& o) noexcept;
  Process& operator=(Process&& o) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  // A process still running when its handle goes is killed with its group and reaped.
  ~Process();

  pid_t pid() const { return pid_; }
  int stdinFd() const { return in_; }
  int stdoutFd() const { return out_; }
  int stderrFd() const { return err_; }
  void CloseStdin();

  // Waits for the exit: the exit code, or 128 + the signal number when a signal ended it.
  int Wait();
  // Waits at most `limit`; nothing when the process still runs.
  std::optional<int> WaitFor(std::chrono::milliseconds limit);
  // Whether it has exited (reaps it when so).
  bool Exited();
  // Ends the whole process group: SIGTERM, then SIGKILL after `grace` when it has not exited.
  int Stop(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));
  // SIGKILL to the whole group, without waiting (for a reaped tree: the reaper is told to kill it).
  void Kill();

 private:
  Process() = default;
  void closeFds();
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::optional<int> status_;
  bool outlive_ = false;  // its group is left alone when it exits
  bool reaper_ = false;   // the pid is a tree reaper's (ProcessOptions::reapTree)
};

struct RunResult {
  int code = 0;           // exit code, or 128 + signal
  bool timedOut = false;  // the time limit ended it
  std::string out, err;
};

// Runs a child to its end with the given standard input, collecting both output streams.
// A zero `limit` waits without a limit; past the limit the group is killed and timedOut set.
Result<RunResult> Run(ProcessOptions opts, std::string_view input = {},
                      std::chrono::milliseconds limit = std::chrono::milliseconds(0));

// What RunWith hands over while the child runs, instead of collecting its output. Every hook is
// called on the caller's task, in the order the pieces arrive.
struct RunHooks {
  // Each piece of standard output; returning false ends the child's group at once.
  std::function<bool(std::string_view piece)> out;
  // Each piece of standard error.
  std::function<void(std::string_view piece)> err;
  // Ending this context ends the child's group; null: only the time limit does.
  const Context* stop = nullptr;
  // Once the child has exited or was ended, how long its streams may still take to close.
  std::chrono::milliseconds drain{5000};
};

// As Run, with the output streams handed to the hooks as they come (RunResult's out and err stay
// empty). A child ended by `stop` or by the out hook has its exit code as the signal gave it.
Result<RunResult> RunWith(ProcessOptions opts, std::string_view input, std::chrono::milliseconds limit,
                          const RunHooks& hooks);

}  // namespace fw
