// The soft-deleted versions of a project: `deleted-versions.json` in the store, which hides versions
// from the log and makes them refused by name until they are recovered. The versions stay in git.
//
//   auto list = history::readDeletedVersions(storeOf(root));
//   if (list && !list->has(id)) { list->add(id, nowMs, parents); writeDeletedVersions(store, *list); }
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace fw::history {

struct DeletedVersion {
  double at = 0;                     // when it was marked, milliseconds since 1970
  std::vector<std::string> parents;  // its parents when it was marked
};

struct DeletedVersions {
  std::vector<std::string> ids;  // in the order first marked
  std::map<std::string, DeletedVersion, std::less<>> m;

  bool has(std::string_view id) const { return m.find(id) != m.end(); }
  // Deletes the id and its first place in ids; an id not listed changes nothing.
  void remove(std::string_view id);
  // Appends the id with its entry; an id already listed takes the new entry and keeps its place.
  void put(const std::string& id, DeletedVersion v);
};

// The list of the store (an empty list when the file is missing). Errors: a read failure unchanged;
// 500 "the deleted-version list could not be read" when the file breaks its format.
Result<DeletedVersions> readDeletedVersions(const std::filesystem::path& store);
// Writes the whole list atomically (0644) in its one compact form.
Status writeDeletedVersions(const std::filesystem::path& store, const DeletedVersions& list);
// Fills the list from the file's bytes; false (the list then means nothing) when any rule is broken.
bool parseDeleted(std::string_view bytes, DeletedVersions& list);
// The browser's text of a finite number (1e21 is "1e+21", a millisecond time has all its digits).
std::string jsNumber(double x);

}  // namespace fw::history
