#include "saved/store.h"

#include <sys/stat.h>

#include <chrono>
#include <cmath>

#include "base/files.h"
#include "base/format.h"
#include "base/times.h"
#include "base/utf16.h"
#include "filmwrite/locks.h"
#include "filmwrite/paths.h"
#include "jsval/indent.h"
#include "projectfiles/imports.h"
#include "projectfiles/outside.h"
#include "saved/store_internal.h"

namespace fw::saved {
namespace fs = std::filesystem;
using jsval::Value;

Error notAPlace() { return filmwrite::fileError("a place in Saved, please", 400); }

Result<fs::path> libraryRoot(const Store& s) {
  if (auto made = projectfiles::MakeParents(s.Root); !made) return Fail(made.error());
  return s.Root;
}

Result<std::string> libraryRel(const Value& v) {
  if (v.Kind() != jsval::kString) return Fail(notAPlace());
  const std::string& t = v.Str();
  if (t.empty() || t == "saved") return std::string();
  if (t.starts_with("saved/")) return t.substr(6);
  return Fail(notAPlace());
}

std::string libraryPath(std::string_view rel) {
  return rel.empty() ? std::string("saved") : "saved/" + std::string(rel);
}

Result<fs::path> placeInside(const fs::path& root, std::string_view rel) {
  return filmwrite::fileInside(root, rel, {});
}

Result<std::string> into(const SaveOptions& o) {
  if (o.Target.IsUndefined() || o.Target.Kind() == jsval::kNull) return std::string();
  return libraryRel(o.Target);
}

Value withSizes(Value item, const SaveOptions& o) {
  const std::pair<const char*, const Value*> sizes[] = {
      {"durationMs", &o.DurationMs}, {"w", &o.W}, {"h", &o.H}};
  for (const auto& [name, v] : sizes) {
    if (v->Kind() == jsval::kNumber && std::isfinite(v->Num()) && v->Num() > 0)
      item.Set(name, Value::NewNumber(jsval::Round(v->Num())));
  }
  return item;
}

std::string savedName(std::string_view wanted, std::string_view path, std::string_view fallback) {
  std::string trimmed = JSTrim(wanted);
  if (!trimmed.empty()) return trimmed;
  auto slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = last.rfind('.');
  if (dot != std::string_view::npos && dot + 1 != last.size()) last = last.substr(0, dot);
  return last.empty() ? std::string(fallback) : std::string(last);
}

std::string savedFreeName(const fs::path& folder, const std::string& name) {
  struct stat st;
  std::string candidate = name;
  for (int n = 2; ::lstat((folder / candidate).c_str(), &st) == 0; n++) candidate = Sprintf("%s %d", name, n);
  return candidate;
}

std::string recordText(const Value& record) { return jsval::Indent(jsval::Stringify(record)) + "\n"; }

namespace {

std::int64_t nowMs(const Store& s) {
  if (s.NowMs) return s.NowMs();
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Chooses and makes the bundle's folder (with files/) under the library's naming lock, so that a
// second save of the same name at the same moment takes the next free one. Gives its name.
Result<std::string> makeBundleFolder(filmwrite::Locks& locks, const fs::path& target, const std::string& name,
                                     const fs::path& root) {
  filmwrite::Release held = locks.Queue(std::string("saved") + '\0' + filmwrite::rootKey(root));
  std::string chosen = savedFreeName(target, name);
  if (auto made = projectfiles::MakeParents(target / chosen / "files"); !made) return Fail(made.error());
  return chosen;
}

// Copies each project file to the same project path under the bundle's files/ folder.
Status copyFiles(const fs::path& project, const fs::path& files, const std::vector<std::string>& paths) {
  for (const std::string& rel : paths) {
    fs::path from = project / rel;
    fs::path to = files / rel;
    if (auto made = projectfiles::MakeParents(to.parent_path()); !made) return made;
    struct stat st;
    if (::stat(from.c_str(), &st) != 0) return Fail(projectfiles::SysError("stat", from, errno));
    if (auto copied = projectfiles::copyPlain(from, to, st.st_mode & 07777); !copied) return copied;
  }
  return {};
}

// Writes poster.jpg when the poster function draws one; its failures only leave the bundle without.
Status writePoster(const fs::path& bundle, const PosterFn& poster) {
  if (!poster) return {};
  auto picture = poster();
  if (!picture || !*picture || (*picture)->empty()) return {};
  return WriteFileAtomic(bundle / "poster.jpg", **picture, 0644);
}

// Whether the record's kind and members make a bundle.
bool isBundleRecord(const Value& r) {
  Value kind = r.Get("kind");
  if (kind.Kind() != jsval::kString) return false;
  auto clipOK = [](const Value& clip) {
    return clip.Kind() == jsval::kObject && clip.Get("src").Kind() == jsval::kString;
  };
  if (kind.Str() == "clip") return clipOK(r.Get("clip"));
  if (kind.Str() == "page") return r.Get("path").Kind() == jsval::kString;
  if (kind.Str() != "group") return false;
  Value clips = r.Get("clips");
  if (clips.Kind() != jsval::kArray || clips.Len() == 0) return false;
  for (const Value& e : clips.Items())
    if (e.Kind() != jsval::kObject || !clipOK(e.Get("clip"))) return false;
  return true;
}

}  // namespace

Result<std::string> keep(const Store& s, const fs::path& project, const std::vector<std::string>& files,
                         std::string_view name, std::string_view rel, const Value& item,
                         const PosterFn& poster) {
  auto root = libraryRoot(s);
  if (!root) return Fail(root.error());
  fs::path target = *root;
  if (!rel.empty()) {
    auto in = placeInside(*root, rel);
    if (!in) return Fail(in.error());
    target = *in;
  }
  if (auto made = projectfiles::MakeParents(target); !made) return Fail(made.error());
  std::string cleaned = filmwrite::cleanName(name);
  if (cleaned.empty()) cleaned = "Saved";
  auto folder = makeBundleFolder(s.writes().locks(), target, cleaned, *root);
  if (!folder) return Fail(folder.error());
  fs::path bundle = target / *folder;
  if (auto copied = copyFiles(project, bundle / "files", files); !copied) return Fail(copied.error());
  if (auto wrote = writePoster(bundle, poster); !wrote) return Fail(wrote.error());
  Value record = Value::NewObject();
  record.Set("version", Value::NewNumber(2));
  for (const jsval::Member& m : item.Members()) record.Set(m.key, m.val);
  record.Set("savedAt", Value::NewString(FormatRFC3339(nowMs(s))));
  if (auto wrote = WriteFileAtomic(bundle / "saved.json", recordText(record), 0644); !wrote)
    return Fail(wrote.error());
  return rel.empty() ? libraryPath(*folder) : libraryPath(std::string(rel) + "/" + *folder);
}

Value readBundle(const fs::path& folder) {
  // A record is a few kilobytes; anything past a megabyte is no record of ours.
  auto text = ReadFileAtMost(folder / "saved.json", 1 << 20);
  if (!text || text->empty()) return Value();
  auto parsed = jsval::Parse(*text);
  if (!parsed || parsed->Kind() != jsval::kObject) return Value();
  Value record = *parsed;
  if (record.Get("kind").Kind() == jsval::kString && record.Get("kind").Str() == "file")
    record.Set("kind", Value::NewString("page"));
  return isBundleRecord(record) ? record : Value();
}

}  // namespace fw::saved
