// The tool runs of this package: ffmpeg and ffprobe through fw::Process, with the whole process
// group ended when a context ends and the output streams collected on tasks of their own.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/context.h"
#include "base/error.h"
#include "base/process.h"

namespace fw::ffmpeg {

// The text of a failed wait: "exit status N", or "signal: killed" and the like for 128 + N.
std::string ExitText(int code);

class Child {
 public:
  // Starts the child; the standard streams set to Pipe in `opts` are: stdin written with Write,
  // stdout read by the caller through stdoutFd (or collected when `collectOut`), stderr collected.
  static Result<std::unique_ptr<Child>> Start(const Context& ctx, const ProcessOptions& opts,
                                              bool collectOut = false);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Writes all of `data` to standard input; the error of the first failed write.
  Status Write(std::string_view data);
  // Closes standard input once; later calls do nothing.
  Status CloseStdin();
  int stdoutFd() const { return outFd_; }
  // Kills the whole group unless the child has been reaped. Safe from any task.
  void Kill();
  // Waits for the end (killing the group when the context ends meanwhile, or when `limit` passes,
  // zero meaning none), then for the collectors. The exit code, or 128 + signal.
  int Wait(std::chrono::milliseconds limit = std::chrono::milliseconds(0));
  bool timedOut() const { return timedOut_; }
  // After Wait: what the child wrote to its error output (and its standard output when collected).
  const std::string& err() const { return err_; }
  const std::string& out() const { return out_; }

 private:
  Child(Process p, Context ctx) : proc_(std::move(p)), ctx_(std::move(ctx)) {}
  Process proc_;
  Context ctx_;
  DoneHook hook_;
  std::mutex mu_;  // guards the reaping against Kill
  bool reaped_ = false;
  std::optional<int> code_;
  bool timedOut_ = false;
  std::mutex inMu_;
  int inFd_ = -1, outFd_ = -1;
  std::thread errReader_, outReader_;
  std::string err_, out_;
};

struct ToolRun {
  int code = 0;
  bool timedOut = false;
  std::string out, err;
};

// Runs a child to its end with its outputs collected; the group is ended when `ctx` ends or
// `limit` passes (zero: no limit). Only a failed start is an error.
Result<ToolRun> RunCtx(const Context& ctx, ProcessOptions opts,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(0));

// `s` without ASCII white space at either end.
std::string_view TrimSpace(std::string_view s);

}  // namespace fw::ffmpeg
