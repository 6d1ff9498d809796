// Where the two draft-based editors (Jianying and CapCut) keep their drafts on this computer: a
// custom folder named in the application's Qt-style settings file, else the application's default
// folder under the local application data folder. Reads only the settings file; writes nothing.
//
//   drafts::DraftsEnv env = drafts::HostDraftsEnv(dirs.HomeVar, dirs.LocalAppData);  // at start-up
//   std::string root = drafts::DraftsRoot("capcut", env);     // "" when there is none
//   drafts::DraftAppsFound found = drafts::DraftApps(env);    // what the export dialog shows
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace fw::drafts {

// The facts of the computer the search uses; tests hand in their own. Functions left empty take
// the file system's defaults.
struct DraftsEnv {
  std::string Platform = "win32";           // anything else finds nothing
  std::string Home;                         // the person's home folder; "" when unknown
  std::optional<std::string> LocalAppData;  // LOCALAPPDATA; set to "" still counts as set
  // Whether anything is at the path; default: its status can be read.
  std::function<bool(const std::string&)> Exists;
  // The whole file as it is; default: its bytes, or the error of reading them.
  std::function<Result<std::string>(const std::string&)> ReadFile;
  // The parts joined by the platform's rule; default: "/" between the non-empty parts, cleaned.
  std::function<std::string(const std::vector<std::string>&)> Join;
};

// The facts of this machine: Platform "win32" (the editors' own layout is looked for as it is; on a
// machine without it nothing is found), Home (HOME) and LocalAppData (LOCALAPPDATA) as the
// program's environment set them at its start.
DraftsEnv HostDraftsEnv(std::string home, std::optional<std::string> localAppData);

// The drafts folder of "jianying" or "capcut": the settings file's custom folder when it exists,
// else the default folder when it exists, else "". The custom folder is given as written. Never
// fails: unreadable settings and missing folders only move on to the next candidate.
std::string DraftsRoot(std::string_view app, const DraftsEnv& env);

// Which of the two applications has a drafts folder.
struct DraftAppsFound {
  bool Jianying = false, Capcut = false;
  bool operator==(const DraftAppsFound&) const = default;
};
DraftAppsFound DraftApps(const DraftsEnv& env);

}  // namespace fw::drafts
