// The soft-deleted versions of a project: `deleted-versions.json` in the store, which hides versions
// from the log and makes them refused by name until they are recovered. The versions stay in git.
//
//   auto list = history::readDeletedVersions(StoreOf(root));
//   if (list && !list->has(id)) { list->add(id, nowMs, parents); writeDeletedVersions(store, *list); }
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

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

}  // namespace fw::history
