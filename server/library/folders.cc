// The library folders: records in studio.json that projects are filed in; nothing on disk moves.
#include <algorithm>
#include <set>

#include "library/library.h"
#include "library/library_internal.h"
#include "library/project_internal.h"

namespace fw::library {
using jsval::Value;

namespace {

// Used for a missing parent as well as for the folder being changed, so both answer 404.
Error noSuchFolder() { return projectError("no such folder", 404); }

// The index of the record with that id, or -1.
long findFolder(const std::vector<Value>& records, std::string_view id) {
  for (std::size_t i = 0; i < records.size(); i++) {
    if (records[i].Get("id").Str() == id) return static_cast<long>(i);
  }
  return -1;
}

}  // namespace

// Reads without the Studio lock, as nothing is written back.
std::vector<Value> Library::Folders() const { return readState(d_.Data).folders(); }

// An empty parent means the top level, and the record then gets no parentId at all. The parent is
// checked before the name, so a request wrong in both ways answers 404.
Result<std::string> Library::CreateFolder(std::string_view name, std::string_view parent) const {
  // Held from the read to the write: two changes that both started from the same state would
  // otherwise lose one of them.
  std::lock_guard<std::mutex> l(locks_->Studio);
  State st = readState(d_.Data);
  std::vector<Value> records = st.folders();
  if (!parent.empty() && findFolder(records, parent) < 0) return Fail(noSuchFolder());
  auto clean = listFolderName(name);
  if (!clean) return Fail(clean.error());
  auto id = newID();
  if (!id) return Fail(id.error());
  Value r = Value::NewObject();
  r.Set("id", Value::NewString(*id));
  r.Set("name", Value::NewString(*clean));
  r.Set("createdAt", Value::NewNumber(static_cast<double>(d_.NowMs())));
  if (!parent.empty()) r.Set("parentId", Value::NewString(std::string(parent)));
  records.push_back(r);
  st.saveFolders(records);
  if (auto w = writeState(d_.Data, st); !w) return Fail(w.error());
  return jsval::Stringify(r);
}

// Only the name of a cloned record is replaced, so its id, createdAt and parentId go back as they
// were.
Result<std::string> Library::RenameFolder(std::string_view id, std::string_view name) const {
  std::lock_guard<std::mutex> l(locks_->Studio);
  State st = readState(d_.Data);
  std::vector<Value> records = st.folders();
  long at = findFolder(records, id);
  if (at < 0) return Fail(noSuchFolder());
  auto clean = listFolderName(name);
  if (!clean) return Fail(clean.error());
  Value r = jsval::Clone(records[static_cast<std::size_t>(at)]);
  r.Set("name", Value::NewString(*clean));
  records[static_cast<std::size_t>(at)] = r;
  st.saveFolders(records);
  if (auto w = writeState(d_.Data, st); !w) return Fail(w.error());
  return jsval::Stringify(r);
}

// No parent moves the folder to the top level.
Result<std::string> Library::MoveFolder(std::string_view id, const std::optional<std::string>& parent) const {
  std::lock_guard<std::mutex> l(locks_->Studio);
  State st = readState(d_.Data);
  std::vector<Value> records = st.folders();
  long at = findFolder(records, id);
  if (at < 0) return Fail(noSuchFolder());
  if (parent) {
    if (findFolder(records, *parent) < 0) return Fail(noSuchFolder());
    // The tree includes the folder itself. With B in A and C in B, the tree of A is A, B, C, so
    // moving A into A, B or C is refused; such a loop would cut the folders off from the top
    // level.
    auto tree = folderTree(records, id);
    if (std::find(tree.begin(), tree.end(), *parent) != tree.end())
      return Fail(projectError("a folder cannot go inside itself", 400, "inside-itself"));
  }
  Value r = jsval::Clone(records[static_cast<std::size_t>(at)]);
  if (parent) {
    r.Set("parentId", Value::NewString(*parent));
  } else {
    r.Delete("parentId");
  }
  records[static_cast<std::size_t>(at)] = r;
  st.saveFolders(records);
  if (auto w = writeState(d_.Data, st); !w) return Fail(w.error());
  return jsval::Stringify(r);
}

// Deletes the folder with all folders below it, but no project: projects filed anywhere in that
// tree become unfiled, and their ids are returned.
Result<std::vector<std::string>> Library::DeleteFolder(std::string_view id) const {
  std::lock_guard<std::mutex> l(locks_->Studio);
  State st = readState(d_.Data);
  std::vector<Value> records = st.folders();
  if (findFolder(records, id) < 0) return Fail(noSuchFolder());
  auto list = folderTree(records, id);
  std::set<std::string> tree(list.begin(), list.end());
  // Records go by tree membership, so no subfolder is left pointing at a deleted parent.
  std::erase_if(records, [&](const Value& r) { return tree.count(r.Get("id").Str()) > 0; });
  st.saveFolders(records);
  std::vector<std::string> unfiled;
  for (Recent& e : st.entries) {
    if (e.FolderID.empty() || !tree.count(e.FolderID)) continue;
    unfiled.push_back(e.ID);
    // A failure here returns before the write, so studio.json keeps both the folders and the
    // filings.
    if (auto s = e.set("folderId", std::nullopt); !s) return Fail(s.error());
  }
  // One write carries both the removed folders and the unfiled projects, so a reader does not meet
  // one without the other.
  if (auto w = writeState(d_.Data, st); !w) return Fail(w.error());
  return unfiled;
}

// No folder given takes the project out of its folder. Only the entry's folderId changes; the
// project's path on disk stays the same.
Result<Project> Library::MoveProjectToFolder(std::string_view id,
                                             const std::optional<std::string>& folder) const {
  std::lock_guard<std::mutex> l(locks_->Studio);
  State st = readState(d_.Data);
  auto it = std::find_if(st.entries.begin(), st.entries.end(), [&](const Recent& e) { return e.ID == id; });
  if (it == st.entries.end()) return Fail(projectError("no such project", 404));
  if (folder && findFolder(st.folders(), *folder) < 0) return Fail(noSuchFolder());
  Status s = folder && !folder->empty() ? it->set("folderId", Value::NewString(*folder))
                                        : it->set("folderId", std::nullopt);
  if (!s) return Fail(s.error());
  if (auto w = writeState(d_.Data, st); !w) return Fail(w.error());
  return describe(*it);
}

}  // namespace fw::library
