// The studio's one way to tell a failure that nobody asked for (a merge that could not run, a file
// that could not be written in the background, a route that crashed): a line in the studio's log,
// its standard error, and an entry in the problem log of the data folder, which the doctor report
// and the diagnostics archive read.
//
//   problems::Log log = problems::StudioLog(data, dirs.HomeVar);
//   log.Tell({.area = "library", .step = "studio.json", .what = "studio.json could not be written: ..."});
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace fw::problems {

// One failure to tell. `what` is the sentence both the studio's log and the problem log show;
// `where` goes before it in the studio's log only (a route, say); `project` is the project's folder.
struct Told {
  std::string area;
  std::string step;
  std::string what;
  std::string where;
  std::string project;
};

// Where told failures go. Copies share the same sinks and the same hidden key; Tell and HideKey are
// safe to call from any thread at once.
class Log {
 public:
  struct Deps {
    std::filesystem::path ProblemFile;                  // the problem log; empty: no entry is made
    std::function<void(const std::string& line)> Line;  // the studio's log; empty: standard error
    std::function<std::int64_t()> Now;                  // milliseconds since 1970; empty: NowMs
    std::string UserHome;  // the user's home folder, masked in the problem log; "" when unknown
  };
  // Tells standard error only: for processes without a data folder of their own, and tests.
  Log();
  explicit Log(Deps d);

  // Writes "Studio: " + where + ": " + what (without where when it is empty) as one line to the
  // studio's log and the fields to the problem log (masked there, Record's rules, with the key that
  // HideKey gave). Never fails.
  void Tell(const Told& t) const;
  // From now on this log and every copy of it hide the launch key `key` by value in the problem log:
  // the studio learns its key only after the log was handed out. Another call replaces the key.
  void HideKey(std::string key) const;

 private:
  struct Shared {
    Deps d;
    std::mutex keyMu;  // guards key
    std::string key;
  };
  std::shared_ptr<Shared> s_;
};

// The log of a studio whose data folder is `dataDir`: its problem log and standard error; an empty
// folder makes no problem log entries. `userHome` (HOME) is masked in the entries.
Log StudioLog(const std::filesystem::path& dataDir, std::string userHome);

}  // namespace fw::problems
