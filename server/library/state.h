// studio.json, the library's state file in the data folder: the recent list of projects, the
// library folders and any other top-level keys, read leniently and replaced whole.
//   State st = readState(home);
//   st.entries.insert(st.entries.begin(), recent{.ID = id, .Path = root, .OpenedAt = now});
//   Status w = writeState(home, st);  // keys sorted, indented by two spaces, atomic
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "jsval/value.h"

namespace fw::library {

// One entry of the recent list. `raw` is the entry object as read from the file (undefined for an
// entry made in memory); changes through set() go through it, so unknown keys survive them.
struct Recent {
  std::string ID;
  std::string Path;
  std::int64_t OpenedAt = 0;
  std::string FolderID;
  jsval::Value raw;

  // Sets one key of the entry to the value (a new key goes last), or deletes it when no value is
  // given, then reads the four fields back from the result. Fails when the changed entry no longer
  // reads as an entry (an id or path that is not a non-empty text).
  Status set(std::string_view key, const std::optional<jsval::Value>& value);
  // The entry as it is written: its raw object, or the four fields in their order.
  jsval::Value value() const;
};

struct State {
  std::vector<Recent> entries;                 // file order
  std::map<std::string, jsval::Value> others;  // every other top-level key

  // The library folder records that count: objects with a text "id" and a text "name".
  std::vector<jsval::Value> folders() const;
  // Puts the records back as the state's "folders".
  void saveFolders(const std::vector<jsval::Value>& records);
};

// studio.json of the data folder `home`, read leniently: a missing, unreadable or non-object file
// reads as an empty state; a "recent" that is not a list reads as no entries; entries that do not
// decode are dropped. Never fails.
State readState(const std::filesystem::path& home);
// Writes the state: the top-level keys now on disk, the state's other keys over them, then
// "recent"; keys in ascending byte order, indented by two spaces, a newline at the end; the data
// folder made first (0755) and the file replaced atomically (0644). Fails with the file system's
// error, leaving the old file whole.
Status writeState(const std::filesystem::path& home, const State& st);

std::filesystem::path StatePath(const std::filesystem::path& home);

}  // namespace fw::library
