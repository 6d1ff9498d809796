/*
 * Loads and saves studio.json while keeping the keys it has no use for. readState splits the
 * top-level object into decoded recent entries and a map of the other values; an entry then
 * changes through Recent::set and the folder list through saveFolders, both in memory, until
 * writeState merges the state over what the disk holds by then. Trouble in reading gives an empty
 * or shorter state, whereas set and writeState report failure as a Status.
 */
#include "library/state.h"

#include <sys/stat.h>

#include <cmath>

#include "base/files.h"
#include "base/format.h"
#include "jsval/indent.h"
#include "jsval/object.h"
#include "jsval/raw.h"
#include "library/internal.h"

namespace fw::library {
namespace fs = std::filesystem;
using jsval::Value;

fs::path StatePath(const fs::path& home) { return home / "studio.json"; }

// An absent or null openedAt or folderId leaves 0 or the empty text, but one of the wrong type
// rejects the whole entry.
std::optional<Recent> decodeEntry(const Value& v) {
  if (v.Kind() != jsval::kObject) return std::nullopt;
  Recent e;
  Value id = v.Get("id"), path = v.Get("path"), at = v.Get("openedAt"), folder = v.Get("folderId");
  if (id.Kind() != jsval::kString || path.Kind() != jsval::kString) return std::nullopt;
  e.ID = id.Str();
  e.Path = path.Str();
  if (e.ID.empty() || e.Path.empty()) return std::nullopt;
  if (at.Kind() == jsval::kNumber) {
    double n = at.Num();
    // Checked before the cast, which is undefined outside the int64 range: 9.2e18 lies just under
    // 2^63, about 9.223e18. Both 1e19 and 1.5 reject the entry.
    if (!std::isfinite(n) || n != std::floor(n) || std::fabs(n) > 9.2e18) return std::nullopt;
    e.OpenedAt = static_cast<std::int64_t>(n);
  } else if (!at.IsUndefined() && at.Kind() != jsval::kNull) {
    return std::nullopt;
  }
  if (folder.Kind() == jsval::kString) {
    e.FolderID = folder.Str();
  } else if (!folder.IsUndefined() && folder.Kind() != jsval::kNull) {
    return std::nullopt;
  }
  e.raw = v;
  return e;
}

// raw wins over the four fields, so assigning OpenedAt directly on an entry that was read does not
// reach the file; set() does.
Value Recent::value() const {
  if (!raw.IsUndefined()) return raw;
  Value o = Value::NewObject();
  o.Set("id", Value::NewString(ID));
  o.Set("path", Value::NewString(Path));
  o.Set("openedAt", Value::NewNumber(static_cast<double>(OpenedAt)));
  if (!FolderID.empty()) o.Set("folderId", Value::NewString(FolderID));
  return o;
}

// Edits a clone and assigns *this only once the result has decoded, so a failure leaves the entry
// as it was. An entry made in memory gains its raw object with its first successful change.
Status Recent::set(std::string_view key, const std::optional<Value>& v) {
  Value o = jsval::Clone(value());
  if (o.Kind() != jsval::kObject) o = Value::NewObject();
  if (v) {
    // Through its text, so the entry shares nothing with the caller's value.
    auto copy = jsval::Parse(jsval::Stringify(*v));
    if (!copy) return Fail(copy.error());
    o.Set(key, *copy);
  } else {
    o.Delete(key);
  }
  auto back = decodeEntry(o);
  if (!back) return Fail(Sprintf("studio.json: the entry of %s no longer reads as a project", ID));
  *this = std::move(*back);
  return {};
}

std::vector<Value> State::folders() const {
  std::vector<Value> out;
  auto it = others.find("folders");
  if (it == others.end() || it->second.Kind() != jsval::kArray) return out;
  for (const Value& r : it->second.Items()) {
    if (r.Kind() == jsval::kObject && r.Get("id").Kind() == jsval::kString &&
        r.Get("name").Kind() == jsval::kString) {
      out.push_back(r);
    }
  }
  return out;
}

void State::saveFolders(const std::vector<Value>& records) { others["folders"] = Value::NewArray(records); }

namespace {

std::optional<Value> readObject(const fs::path& file) {
  auto text = ReadFile(file);
  if (!text) return std::nullopt;
  auto v = jsval::Parse(*text);
  if (!v || v->Kind() != jsval::kObject) return std::nullopt;
  return *v;
}

}  // namespace

State readState(const fs::path& home) {
  State st;
  // Without this, StatePath would give a relative studio.json in the working directory.
  if (home.empty()) return st;
  auto root = readObject(StatePath(home));
  if (!root) return st;
  for (const auto& m : root->Members()) {
    if (m.key == "recent") {
      if (m.val.Kind() != jsval::kArray) continue;
      for (const Value& item : m.val.Items()) {
        if (auto e = decodeEntry(item)) st.entries.push_back(std::move(*e));
      }
    } else {
      st.others[m.key] = m.val;
    }
  }
  return st;
}

Status writeState(const fs::path& home, const State& st) {
  if (home.empty()) return Fail("studio.json: there is no data folder");
  std::error_code ec;
  fs::create_directories(home, ec);
  if (ec) return Fail(Sprintf("mkdir %s: %s", home.string(), ec.message()));
  ::chmod(home.c_str(), 0755);
  std::map<std::string, Value> table;  // std::less on std::string is byte order
  // Keys the state lacks stay as on disk, so erasing one from others does not remove it from the
  // file. With a and b on disk and only b in others, a is kept and b replaced.
  if (auto disk = readObject(StatePath(home))) {
    for (const auto& m : disk->Members()) table[m.key] = m.val;
  }
  for (const auto& [k, v] : st.others) table[k] = v;
  Value list = Value::NewArray();
  for (const Recent& e : st.entries) list.Append(e.value());
  // Set after both merges, so the entries replace the list on disk and any "recent" placed in
  // others.
  table["recent"] = list;
  for (auto& [k, v] : table) v = jsval::OrNull(std::move(v));  // kept, where Stringify would leave it out
  return WriteFileAtomic(StatePath(home), jsval::Indent(jsval::StringifyInByteOrder(table)) + "\n", 0644);
}

}  // namespace fw::library
