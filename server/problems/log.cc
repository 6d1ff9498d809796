#include "problems/log.h"

#include <cstdio>
#include <utility>

#include "problems/problems.h"

namespace fw::problems {

Log::Log() : d_(std::make_shared<const Deps>()) {}

Log::Log(Deps d) : d_(std::make_shared<const Deps>(std::move(d))) {}

void Log::Tell(const Told& t) const {
  std::string line = "Studio: " + (t.where.empty() ? t.what : t.where + ": " + t.what);
  if (d_->Line) {
    d_->Line(line);
  } else {
    // One write call per line, so lines told from several threads at once do not mix.
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
  if (d_->ProblemFile.empty()) return;
  Record({{"area", t.area}, {"step", t.step}, {"what", t.what}, {"project", t.project}}, d_->ProblemFile,
         d_->Now ? d_->Now() : NowMs(), d_->UserHome);
}

Log StudioLog(const std::filesystem::path& dataDir, std::string userHome) {
  Log::Deps d;
  d.UserHome = std::move(userHome);
  if (!dataDir.empty()) d.ProblemFile = File(dataDir);
  return Log(std::move(d));
}

}  // namespace fw::problems
