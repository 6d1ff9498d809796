/*
 * Sends each told failure to two places: unmasked as a line to the studio's log, then through
 * Record to the problem log, where masking happens.
 */
#include "problems/log.h"

#include <cstdio>
#include <utility>

#include "problems/problems.h"

namespace fw::problems {

Log::Log() : s_(std::make_shared<Shared>()) {}

// The sinks are set only here, before any copy exists, so Tell reads them without a lock.
Log::Log(Deps d) : s_(std::make_shared<Shared>()) { s_->d = std::move(d); }

void Log::HideKey(std::string key) const {
  std::lock_guard<std::mutex> l(s_->keyMu);
  s_->key = std::move(key);
}

void Log::Tell(const Told& t) const {
  std::string line = "Studio: " + (t.where.empty() ? t.what : t.where + ": " + t.what);
  const Deps& d = s_->d;
  if (d.Line) {
    d.Line(line);
  } else {
    // One write call per line, so lines told from several threads at once do not mix.
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
  if (d.ProblemFile.empty()) return;
  std::string key;
  {
    // Copying the key keeps the lock short: HideKey never waits for Record's file work.
    std::lock_guard<std::mutex> l(s_->keyMu);
    key = s_->key;
  }
  Record({{"area", t.area}, {"step", t.step}, {"what", t.what}, {"project", t.project}}, d.ProblemFile,
         d.Now ? d.Now() : NowMs(), d.UserHome, key);
}

Log StudioLog(const std::filesystem::path& dataDir, std::string userHome) {
  Log::Deps d;
  d.UserHome = std::move(userHome);
  // File("") would be a relative path, putting a log under the working directory.
  if (!dataDir.empty()) d.ProblemFile = File(dataDir);
  return Log(std::move(d));
}

}  // namespace fw::problems
