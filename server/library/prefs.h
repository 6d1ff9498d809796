// The person's preferences, prefs.json in the data folder: read afresh by every reader, cleaned
// into a typed record, and changed only by merging a patch under the prefs lock.
//   Prefs p = ReadPrefs(home);                       // defaults when there is no file
//   auto next = WritePrefs(home, *jsval::Parse(R"({"proxies":{"height":1080}})"));
//   std::string json = MarshalJSON(*next);
#pragma once

#include <filesystem>
#include <mutex>
#include <string>

#include "base/error.h"
#include "jsval/value.h"
#include "project/project.h"

namespace fw::library {

struct Prefs {
  bool ProxiesOn = true;
  int ProxiesHeight = 720;     // 540, 720 or 1080
  std::string SeenVersion;     // "" when unset
  std::string ProjectsFolder;  // absolute and cleaned; "" when unset
  jsval::Value Keys;           // the cleaned shortcut preferences; undefined when unset
  bool AutoVersions = false;
  bool ShowAutoVersions = false;
};

std::string MarshalJSON(const Prefs& p);

// The file read and cleaned; a missing or broken file gives the defaults. Never fails.
Prefs ReadPrefs(const std::filesystem::path& home);
// Merges the patch into the file and gives the new record (the caller holds the library's prefs
// lock, DataLocks::Prefs); fails with the error
// of making the data folder or writing the file (the old file then stays whole).
Result<Prefs> WritePrefs(const std::filesystem::path& home, const jsval::Value& patch);
// The file's raw value (undefined when missing or not JSON), and writing one (re-indented by two
// spaces, a newline at the end, atomic, 0644). Callers hold DataLocks::Prefs.
jsval::Value readPrefsFile(const std::filesystem::path& home);
Status writePrefsFile(const std::filesystem::path& home, const jsval::Value& v);

// A folder refused for the library: the text is for the person (answered 400).
inline constexpr ErrorId ErrFolder{"library folder refused"};
// The folder cleaned, made (0755, with its parents) and proved writable, or an ErrFolder: a path
// the system cannot hold (Unholdable; nothing is made), not an absolute path, the root of its
// volume, the data folder `home` or inside it, with `guarded` given a folder in which every new
// project would be refused (project::CheckHolder's text; nothing is made), or not writable.
Result<std::string> usableFolder(const jsval::Value& v, const std::filesystem::path& home,
                                 const project::Guarded* guarded = nullptr);

}  // namespace fw::library
