// The desktop program's log: lines at level Info and above, each with its time, level and target
// (the module that writes it, "studio" for the engine's own output), to standard output and to a
// file that is rotated once it passes 40,000 bytes (the older part kept as one ".1" file).
//   desktop::Log log({.File = desktop::LogFolder() / "frindlewick_desktop.log", .Stdout = true});
//   log.Info(desktop::kSidecarTarget, Sprintf("Studio sidecar 已启动,pid %d", pid));
#pragma once

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace fw::desktop {

inline constexpr std::string_view kShellTarget = "frindlewick_desktop_lib::shell";
inline constexpr std::string_view kSidecarTarget = "frindlewick_desktop_lib::sidecar";
inline constexpr std::string_view kStudioTarget = "studio";

enum class Level { Debug, Info, Warn, Error };

struct LogOptions {
  std::filesystem::path File;  // empty: no file
  bool Stdout = false;
  std::size_t RotateAt = 40000;
};

class Log {
 public:
  explicit Log(LogOptions opts);
  ~Log();
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  // Writes one line; levels below Info are dropped. Safe from any thread.
  void Write(Level level, std::string_view target, std::string_view text);
  void Info(std::string_view target, std::string_view text) { Write(Level::Info, target, text); }
  void Warn(std::string_view target, std::string_view text) { Write(Level::Warn, target, text); }
  void Error(std::string_view target, std::string_view text) { Write(Level::Error, target, text); }
  // Whether a line at this level would be written.
  bool Enabled(Level level) const { return level >= Level::Info; }

 private:
  void rotateIfFull();
  LogOptions opts_;
  std::mutex mu_;              // guards file_ and written_, and keeps lines whole
  std::FILE* file_ = nullptr;  // null when there is no file or it cannot be opened
  std::size_t written_ = 0;
};

}  // namespace fw::desktop
