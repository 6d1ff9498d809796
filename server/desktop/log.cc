/*
 * Formats each accepted message into one line and appends it to standard output, to a file, or to
 * both. The constructor opens the file and takes over its size, and Write then rotates before a
 * line when the count has reached the limit.
 */
#include "desktop/log.h"

#include <ctime>
#include <system_error>

namespace fw::desktop {
namespace {

std::string_view levelName(Level l) {
  switch (l) {
    case Level::Debug:
      return "DEBUG";
    case Level::Info:
      return "INFO";
    case Level::Warn:
      return "WARN";
    case Level::Error:
      return "ERROR";
  }
  return "INFO";
}

std::string stamp() {
  std::timespec ts{};
  std::timespec_get(&ts, TIME_UTC);
  std::tm tm{};
  gmtime_r(&ts.tv_sec, &tm);
  char buf[40];
  // The outer brackets are missing on purpose: Write adds them, which gives "[date][time]" in UTC.
  std::strftime(buf, sizeof buf, "%Y-%m-%d][%H:%M:%S", &tm);
  return buf;
}

}  // namespace

Log::Log(LogOptions opts) : opts_(std::move(opts)) {
  if (opts_.File.empty()) return;
  std::error_code ec;
  std::filesystem::create_directories(opts_.File.parent_path(), ec);
  // "a" keeps what earlier runs wrote; "e" closes the file in programs started from this one.
  file_ = std::fopen(opts_.File.c_str(), "ae");
  if (file_) written_ = static_cast<std::size_t>(std::filesystem::file_size(opts_.File, ec));
}

Log::~Log() {
  if (file_) std::fclose(file_);
}

void Log::rotateIfFull() {
  // Needs mu_ held. The test comes before the write, so with a limit of 40000 a file of 39990
  // bytes still takes one whole line and the next one rotates it.
  if (!file_ || written_ < opts_.RotateAt) return;
  std::fclose(file_);
  std::error_code ec;
  auto old = opts_.File;
  old += ".1";
  std::filesystem::rename(opts_.File, old, ec);
  file_ = std::fopen(opts_.File.c_str(), "ae");
  written_ = 0;
}

void Log::Write(Level level, std::string_view target, std::string_view text) {
  if (!Enabled(level)) return;
  std::string line = "[" + stamp() + "][" + std::string(target) + "][" + std::string(levelName(level)) + "] ";
  line.append(text);
  line += '\n';
  std::lock_guard lock(mu_);
  if (opts_.Stdout) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
  if (file_) {
    rotateIfFull();
    // Rotation leaves file_ null when the new file cannot be opened.
    if (file_) {
      std::fwrite(line.data(), 1, line.size(), file_);
      std::fflush(file_);
      written_ += line.size();
    }
  }
}

}  // namespace fw::desktop
