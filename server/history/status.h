// What the history panel shows: the project's current version, its branch and its uncommitted
// changes with a summary (StatusOf); the versions, newest first, a page at a time (LogOf); the files
// one version changed. It also decides which project files make up a version and turns the commit
// ids callers name into full ids.
//
//   auto st = history::StatusOf(root);          // {"head","branch","changes",...}
//   auto log = history::LogOf(root, 50, false, true);
//   reply(history::StatusValue(*st), history::VersionsValue(log->Versions));
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "history/store.h"
#include "history/stores.h"
#include "history/summary.h"
#include "jsval/value.h"

namespace fw::history {

struct Change {
  std::string Path;
  std::string Kind;  // "added", "modified" or "deleted" (JSON "change")
};

struct Changes {
  std::int64_t Count = 0;  // all uncommitted changes
  Summary summary;
  std::vector<Change> Files;  // the first 500, in path order
};

struct HistoryStatus {
  std::optional<std::string> Head, Branch;  // null: no version yet / not on a branch
  std::optional<Changes> changes;           // null when the folder equals the current version
  bool FilmMissing = false;
};

struct Version {
  std::string Commit;
  std::vector<std::string> Parents;
  std::int64_t At = 0;  // commit time, milliseconds since 1970
  std::string Kind;     // named, saved, auto or agent
  std::string Name;     // the person's name of a named version, else empty
};

struct Log {
  std::vector<Version> Versions;
  bool More = false;
  std::optional<std::int64_t> DeletedCount;
};

using FileSizes = std::map<std::string, std::int64_t>;

// The status under the history lock. Errors: those of ready, git, hashing and the summary.
Result<HistoryStatus> StatusOf(Stores& stores, const std::filesystem::path& root);
// A page of versions (0 or less: 50), or of the deleted ones. A store that is not the studio's own,
// or none, gives an empty log. Errors: git's, an unreadable deleted list (500).
Result<Log> LogOf(Stores& stores, const std::filesystem::path& root, int pageSize, bool deleted,
                  bool countDeleted);
// The files one version changed against its first parent (all added for the first version).
// Errors: those of resolveCommit and git.
Result<std::vector<Change>> VersionFilesChanged(Stores& stores, const std::filesystem::path& root,
                                                std::string_view commit);
// What a version of the folder would hold now: the film's closure, and the other small files that
// are no media and lie outside dot folders, node_modules, dist and build. Empty without a film.
FileSizes VersionFiles(const std::filesystem::path& root);

struct FolderChanges {
  std::vector<Change> changes;  // in UTF-16 path order
  FileSizes now;                // VersionFiles
};

jsval::Value ChangesValue(const std::vector<Change>& changes);
jsval::Value StatusValue(const HistoryStatus& s);
jsval::Value VersionsValue(const std::vector<Version>& versions);

}  // namespace fw::history
