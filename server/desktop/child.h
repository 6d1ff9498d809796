// The engine child of the desktop program, split as its supervision needs it: the handle kept in the
// studio record (its standard input and the means to stop it) and the output stream read by its
// supervisor (line events from both output pipes, then its termination). The process is ended only
// through a pidfd opened while it was certainly our unreaped child, so a stop that comes after the
// supervisor has reaped it can never reach another process that inherited its pid.
//   auto spawned = desktop::SpawnChild({.Program = engine, .Args = {"studio", "--port", "0"}});
//   auto ev = spawned->Output->Next(deadline);        // on the supervisor's thread
//   bool killed = spawned->Handle->Stop(std::chrono::seconds(10));  // on any other thread
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace fw::desktop {

struct SpawnSpec {
  std::filesystem::path Program;
  std::vector<std::string> Args;
  // Set (or, with an empty optional, removed) on top of the program's own environment.
  std::vector<std::pair<std::string, std::optional<std::string>>> Env;
};

// One event of the child's output stream, in the order they happened.
struct ChildEvent {
  enum class Kind { Line, ReadError, Terminated, Timeout };
  Kind What = Kind::Line;
  std::string Text;           // the line's bytes without its line break, or the read error
  std::optional<int> Code;    // Terminated: the exit code, when it exited
  std::optional<int> Signal;  // Terminated: the signal that ended it, when one did
};

struct ChildShared;

// Held by whoever owns the child for the moment. Dropping it closes the child's standard input and
// leaves the process running (the engine ends itself at end of input).
class ChildHandle {
 public:
  explicit ChildHandle(std::shared_ptr<ChildShared> shared);
  ~ChildHandle();
  ChildHandle(const ChildHandle&) = delete;
  ChildHandle& operator=(const ChildHandle&) = delete;

  pid_t Pid() const;
  // Whether a pidfd of the child is held (the means by which Terminate reaches it).
  bool Opened() const;
  // Closes standard input and waits up to `grace` for the child to end; true when it ended.
  bool CloseAndWait(std::chrono::milliseconds grace);
  // Ends the child with SIGKILL while it is still ours and unreaped; an error when the signal fails.
  Status Terminate();

 private:
  std::shared_ptr<ChildShared> shared_;
};

// The supervisor's side; used from one thread.
class ChildOutput {
 public:
  explicit ChildOutput(std::shared_ptr<ChildShared> shared);
  ~ChildOutput();
  ChildOutput(const ChildOutput&) = delete;
  ChildOutput& operator=(const ChildOutput&) = delete;

  // The next event, waiting at most until `deadline` (none: no limit), after which it answers
  // Timeout. After Terminated the stream is over and every call answers Terminated again.
  ChildEvent Next(std::optional<std::chrono::steady_clock::time_point> deadline);

 private:
  bool readSome(int idx, std::vector<ChildEvent>& out);
  void drainAll(std::vector<ChildEvent>& out);
  ChildEvent terminate();
  std::shared_ptr<ChildShared> shared_;
  int fds_[2] = {-1, -1};  // standard output, standard error
  std::string partial_[2];
  std::vector<ChildEvent> queue_;
  std::optional<ChildEvent> end_;
};

struct SpawnedChild {
  std::unique_ptr<ChildHandle> Handle;
  std::unique_ptr<ChildOutput> Output;
};

// Starts the program with all three standard streams piped, in the program's own working folder and
// environment (plus Env). Fails with the reason when the program cannot be started.
Result<SpawnedChild> SpawnChild(const SpawnSpec& spec);

}  // namespace fw::desktop
