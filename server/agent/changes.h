// What a turn of the assistant changed in the project folder: a snapshot of the folder before the
// turn, compared with the folder after it, gives the files added, changed and removed with their
// line counts and unified-diff hunks. The record is kept in .film/chat/changes/<turn>.json, and a
// film.html that the turn deleted is kept beside it so that the person can put it back.
//
//   auto before = agent::TakeSnapshot(root);                 // before the turn
//   ... the turn runs ...
//   agent::RecordTurnChanges(store, "local:abc", before);   // after it, failed or not
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jsval/value.h"

namespace fw::agent {

class Store;

inline constexpr std::size_t kSnapshotFiles = 5000;
inline constexpr int kSnapshotDepth = 8;
inline constexpr std::uintmax_t kTextMax = 1048576;       // a text read for the diff
inline constexpr std::uintmax_t kTextsMax = 50331648;     // all texts of a snapshot
inline constexpr std::uintmax_t kFilmTextMax = 33554432;  // the project's film.html
inline constexpr std::size_t kDiffLines = 200000;         // both sides of one file together
inline constexpr std::uint64_t kDiffCells = 16000000;     // the table of one file's diff
inline constexpr std::chrono::milliseconds kDiffDeadline{1500};
inline constexpr int kFileHunkLines = 400;
inline constexpr int kTurnHunkLines = 2000;
inline constexpr std::size_t kHunkLineRunes = 1001;
inline constexpr int kKeptFilms = 8;

struct Hunk {
  int OldStart = 0, OldLines = 0, NewStart = 0, NewLines = 0;
  std::vector<std::string> Lines;  // the mark, then the line without its line feed
};

struct FileChange {
  std::string Path;                   // project-relative, "/"-separated
  std::string Change;                 // "added", "changed" or "removed"
  std::optional<int> Added, Removed;  // text files only
  std::vector<Hunk> Hunks;
  bool Cut = false;  // hunks or lines shortened, or no line diff made
};

struct Changes {
  std::vector<FileChange> Files;  // ordered by path
  bool Cut = false;               // a snapshot was cut or missing: the list may be incomplete
  bool FilmLost = false;          // the turn deleted film.html; its text is kept
};

struct SeenFile {
  std::int64_t Size = 0;
  std::int64_t MTime = 0;  // nanoseconds since 1970
  std::string Text;
  bool Kept = false;  // Text was read
};

struct Snapshot {
  std::map<std::string, SeenFile> Files;  // by project-relative path
  bool Cut = false;                       // the walk stopped early or left a folder out
};

// The project's plain files below hidden entries and node_modules, down to depth 8 and at most
// 5,000, with the texts of film.html and of small text files; nothing when the root cannot be listed.
std::optional<Snapshot> TakeSnapshot(const std::filesystem::path& root);
// The changes from `before` to the folder as it is now.
Changes Diff(const Snapshot& before, const std::filesystem::path& root);

struct EditOp {
  char Kind;         // ' ', '-' or '+'
  std::string Line;  // with its line feed
};
using Clock = std::chrono::steady_clock;

// The record as JSON: {files:[{path, change, added, removed, hunks, cut}], cut, filmLost}.
jsval::Value ChangesValue(const Changes& c);
// The record from its JSON; an absent list is empty.
Changes ChangesFromValue(const jsval::Value& v);

// Compares the folder with `before` (none: an empty record marked cut), keeps a lost film.html and
// saves the record; store failures are noted in the turn's log as "changes-error".
void RecordTurnChanges(Store& store, std::string_view turn, const std::optional<Snapshot>& before);

}  // namespace fw::agent
