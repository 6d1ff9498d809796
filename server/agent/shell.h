// The runner of the assistant's shell tool: one command line, approved by the person, run by `sh`
// in the project folder with the folder of the engine's ffmpeg first on its search path. Its whole
// process tree ends with it, background and setsid children included. What happened comes back as
// the tool's result text: the end of the combined output, or a line saying that the command was
// stopped, timed out, failed with an exit code or could not start.
//
//   agent::ToolResult r = agent::RunShell(turnCtx, root, "ffprobe -v error clip.mp4", 30s, toolsDir);
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "agent/tools.h"
#include "base/context.h"

namespace fw::agent {

// The time limit of a command given none, and the longest one allowed.
inline constexpr std::chrono::milliseconds kShellDefaultLimit{120000};
inline constexpr std::chrono::milliseconds kShellMaxLimit{1800000};
// What the result shows of the output at most.
inline constexpr std::size_t kShellTailLines = 2000;
inline constexpr std::size_t kShellTailBytes = 51200;
// How long the output may stay open after the command's own process exited.
inline constexpr std::chrono::milliseconds kShellDrain{2000};

// Keeps the end of a command's combined output: past 2 MiB the front is thrown away so that the
// last 1 MiB stays. Used from one task.
class TailBuffer {
 public:
  void Write(std::string_view bytes);
  // The bytes kept, at most the last 1 MiB (the rest counted as dropped).
  std::string Bytes();
  std::size_t Dropped() const { return dropped_; }

 private:
  std::string buf_;
  std::size_t dropped_ = 0;
};

// Runs the command and gives its result; never fails. A limit of 0 or less is 120 s, one above
// 1,800 s is 1,800 s. An empty `toolsDir` leaves the search path as it is. Ending `ctx` stops the
// command ("Stopped by the person."). IsError is false only for a command that ran to its end with
// exit code 0.
ToolResult RunShell(const Context& ctx, const std::filesystem::path& dir, std::string_view command,
                    std::chrono::milliseconds limit, const std::filesystem::path& toolsDir);

}  // namespace fw::agent
