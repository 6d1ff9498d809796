/*
 * Keeps the list of soft-deleted versions as JSON in the store. Reading is strict: one malformed
 * entry refuses the whole list, so a damaged file becomes an error instead of a shorter list that
 * would show hidden versions again. In memory, ids holds the order and m the entries, and put and
 * remove change both together.
 */
#include "history/deleted.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "base/files.h"
#include "history/errors.h"
#include "history/internal.h"
#include "history/tables.h"
#include "history/tables_internal.h"
#include "jsval/object.h"
#include "jsval/value.h"

namespace fw::history {
namespace fs = std::filesystem;
using jsval::Value;

namespace {

constexpr std::string_view kFile = "deleted-versions.json";

// An empty array passes, as a first commit has no parents. On false, out may already hold the ids
// before the bad one.
bool fullIds(const Value& list, std::vector<std::string>& out) {
  if (list.Kind() != jsval::kArray) return false;
  for (const Value& v : list.Items()) {
    if (v.Kind() != jsval::kString || !fullCommitId(v.Str())) return false;
    out.push_back(v.Str());
  }
  return true;
}

}  // namespace

// The id must not be a view of the map's own key, since it is used again after that entry is
// erased.
void DeletedVersions::remove(std::string_view id) {
  auto at = m.find(id);
  if (at == m.end()) return;
  m.erase(at);
  if (auto pos = std::find(ids.begin(), ids.end(), id); pos != ids.end()) ids.erase(pos);
}

void DeletedVersions::put(const std::string& id, DeletedVersion v) {
  // Must come before m[id], which creates the entry and would make has() true.
  if (!has(id)) ids.push_back(id);
  m[id] = std::move(v);
}

// On false the list may be partly filled, so the caller must drop it.
bool parseDeleted(std::string_view bytes, DeletedVersions& list) {
  auto top = jsval::Parse(bytes);
  if (!top || top->Kind() != jsval::kObject) return false;
  const Value* format = top->Member("format");
  if (!format || format->Kind() != jsval::kNumber || format->Num() != 1) return false;
  const Value* commits = top->Member("commits");
  if (!commits || commits->Kind() != jsval::kObject) return false;
  for (const auto& member : commits->Members()) {
    const Value& rec = member.val;
    if (!fullCommitId(member.key) || rec.Kind() != jsval::kObject) return false;
    const Value* at = rec.Member("at");
    const Value* parents = rec.Member("parents");
    // JSON has no form for an infinite number, so such a time could not be written back.
    if (!at || at->Kind() != jsval::kNumber || !std::isfinite(at->Num()) || !parents) return false;
    DeletedVersion v{at->Num(), {}};
    if (!fullIds(*parents, v.parents)) return false;
    list.put(member.key, std::move(v));
  }
  return true;
}

Result<DeletedVersions> readDeletedVersions(const fs::path& store) {
  DeletedVersions list;
  fs::path file = store / std::string(kFile);
  struct stat st;
  // Only a file that does not exist means an empty list. Any other stat failure goes on to
  // ReadFile, whose error is then reported.
  if (::stat(file.c_str(), &st) != 0 && errno == ENOENT) return list;
  auto bytes = ReadFile(file);
  if (!bytes) return Fail(bytes.error());
  if (!parseDeleted(*bytes, list))
    return Fail(HistoryError(500, "", "the deleted-version list could not be read"));
  return list;
}

Status writeDeletedVersions(const fs::path& store, const DeletedVersions& list) {
  Value commits = Value::NewObject();
  commits.Reserve(list.ids.size());
  for (const std::string& id : list.ids) {
    // Relies on each id in ids having an entry in m; the result of find is not checked.
    const DeletedVersion& v = list.m.find(id)->second;
    commits.Set(id, jsval::Object({{"at", v.at}, {"parents", v.parents}}));
  }
  // One version marked at 1000 with no parents gives
  // {"format":1,"commits":{"<id>":{"at":1000,"parents":[]}}} and a newline.
  std::string out = jsval::Stringify(jsval::Object({{"format", 1}, {"commits", commits}})) + "\n";
  return WriteFileAtomic(store / std::string(kFile), out, CheckoutWrite(0644));
}

std::string jsNumber(double x) { return jsval::FormatNumber(x); }

}  // namespace fw::history
