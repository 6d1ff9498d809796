/*
 * Reads the Saved library from disk and shapes it for the editor. walkFolder goes down from the
 * root and turns what it meets into file entries, bundle entries or folder names; a bundle's entry
 * comes from bundleEntry, which has summaryOf condense its record to JSON text. listLibrary sorts
 * the result once the walk is over, and listingObj lays it out as the reply. bundlePoster stands
 * apart and looks up one bundle's picture. Nothing is kept between calls, so each listing shows
 * the disk as it is then.
 */
#include "saved/listing.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <ctime>

#include "base/times.h"
#include "base/utf16.h"
#include "jsval/value.h"
#include "projectfiles/listing.h"
#include "saved/listing_internal.h"
#include "saved/store_internal.h"

namespace fw::saved {
namespace fs = std::filesystem;
using jsval::Value;
using route::JSONValue;
using route::Obj;
using route::RawJSON;

namespace {

// The root is depth 0. In a/b/c/d/e/f/g/h/i the folder h is read at depth 8, so i is still listed,
// but nothing inside i is.
constexpr int kMaxDepth = 8;

// `rel` is the "/"-separated path below the root, "" for the root itself; entries are appended in
// walking order and sorted later by listLibrary.
void walkFolder(LibListing& out, const fs::path& root, const std::string& rel, int depth) {
  fs::path dir = rel.empty() ? root : root / rel;
  for (const std::string& name : projectfiles::EntryNames(dir)) {
    // Dot names are left out, and for a folder so is everything below it.
    if (name.starts_with(".")) continue;
    std::string at = rel.empty() ? name : rel + "/" + name;
    struct stat st;
    // lstat does not follow links, so a link is neither folder nor file below and drops out. That
    // keeps the walk inside the root and free of loops. An entry that has vanished since it was
    // named is passed over.
    if (::lstat((dir / name).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      Value record = readBundle(dir / name);
      if (!record.IsUndefined()) {
        out.Files.push_back(bundleEntry(at, record));
        // A bundle is one entry: going on here keeps its inner files out of the listing and its
        // folder out of Folders.
        continue;
      }
      out.Folders.push_back(libraryPath(at));
      if (depth < kMaxDepth) walkFolder(out, root, at, depth + 1);
    } else if (S_ISREG(st.st_mode)) {
      std::int64_t ms = projectfiles::msOf(st.st_mtim);
      out.Files.push_back({.Path = libraryPath(at),
                           .Kind = std::string(projectfiles::kindOf(name)),
                           .Size = static_cast<std::int64_t>(st.st_size),
                           .Mtime = ms,
                           .Added = ms});
    }
  }
}

// A record's positive finite number rounded, as the summary carries it.
std::optional<double> positive(const Value& v) {
  if (v.Kind() != jsval::kNumber || !std::isfinite(v.Num()) || v.Num() <= 0) return std::nullopt;
  return jsval::Round(v.Num());
}

// NaN fails the comparison too. Unlike `positive`, this only tests, and the caller passes the
// value on unrounded.
bool positiveNumber(const Value& v) { return v.Kind() == jsval::kNumber && v.Num() > 0; }

// The number of props a page clip's data-props text holds, when it parses as a non-empty array.
std::optional<std::size_t> propsOf(const Value& clip) {
  // The attribute holds JSON as text, so it is parsed again here: "[1,2]" gives 2, while "[]",
  // "{}" and broken text give nothing.
  Value props = clip.Get("attrs").Get("data-props");
  if (props.Kind() != jsval::kString) return std::nullopt;
  auto parsed = jsval::Parse(props.Str());
  if (!parsed || parsed->Kind() != jsval::kArray || parsed->Len() == 0) return std::nullopt;
  return parsed->Len();
}

// One override with an "at" is enough, and summaryOf then carries the whole list. Entries that are
// not objects are ignored.
bool hasTimedOverride(const Value& overrides) {
  if (overrides.Kind() != jsval::kArray) return false;
  for (const Value& o : overrides.Items())
    if (o.Kind() == jsval::kObject && o.Has("at")) return true;
  return false;
}

std::string summaryOf(const std::string& rel, const Value& record, const std::string& main,
                      std::string_view mainKind) {
  std::string kind = record.Get("kind").Str();
  Obj sum{{"kind", kind}};
  Value clip = record.Get("clip");
  if (kind == "group") sum.Add("count", record.Get("clips").Len());
  if (kind == "clip")
    if (auto n = propsOf(clip)) sum.Add("props", *n);
  // A missing, zero, negative or non-number value leaves its member out instead of showing 0.
  for (const char* name : {"durationMs", "w", "h"})
    if (auto n = positive(record.Get(name))) sum.Add(name, *n);
  // For a bundle at Intros/Logo whose main file is a.html this gives "Intros/Logo/files/a.html":
  // below the root, without the step through libraryPath that the entry's own Path takes.
  if (mainKind == "page" && kind != "group") sum.Add("page", rel + "/files/" + main);
  if (kind == "clip" && mainKind == "page") {
    Value size = clip.Get("size");
    // Width and height go together: if either is unusable, no size is given at all.
    if (size.Kind() == jsval::kObject && positiveNumber(size.Get("w")) && positiveNumber(size.Get("h")))
      sum.Add("size", Obj{{"w", route::rawValue(size.Get("w"))}, {"h", route::rawValue(size.Get("h"))}});
    if (hasTimedOverride(clip.Get("overrides"))) sum.Add("overrides", route::rawValue(clip.Get("overrides")));
  }
  // Falling back to "{}" keeps Saved set, so the entry still counts as a bundle.
  return sum.Marshal().value_or("{}");
}

}  // namespace

// A kind that is missing, not text or neither "clip" nor "group" is read as a page, by its path.
std::string mainOf(const Value& record) {
  std::string kind = record.Get("kind").Kind() == jsval::kString ? record.Get("kind").Str() : "";
  Value main = kind == "clip"    ? record.Get("clip").Get("src")
               : kind == "group" ? record.Get("clips").Index(0).Get("clip").Get("src")
                                 : record.Get("path");
  return main.Kind() == jsval::kString ? main.Str() : "";
}

LibEntry bundleEntry(const std::string& rel, const Value& record) {
  std::string main = mainOf(record);
  std::string_view mainKind = projectfiles::kindOf(main);
  Value at = record.Get("savedAt");
  // A savedAt that is missing or cannot be parsed counts as 0, the start of 1970, so a bad date
  // does not cost the bundle its entry.
  std::int64_t ms = at.Kind() == jsval::kString ? ParseRFC3339(at.Str()).value_or(0) : 0;
  return {.Path = libraryPath(rel),
          .Kind = std::string(mainKind),
          .Size = 0,
          .Mtime = ms,
          .Added = ms,
          .Saved = summaryOf(rel, record, main, mainKind)};
}

Result<LibListing> listLibrary(const Store& s) {
  auto root = libraryRoot(s);
  if (!root) return Fail(root.error());
  LibListing out;
  walkFolder(out, *root, "", 0);
  // The stable sort leaves paths the collation holds equal in walking order.
  std::stable_sort(out.Files.begin(), out.Files.end(), [](const LibEntry& a, const LibEntry& b) {
    return projectfiles::CollateLess(a.Path, b.Path);
  });
  SortUTF16(out.Folders);
  return out;
}

Obj listingObj(const LibListing& l) {
  std::vector<JSONValue> files;
  for (const LibEntry& e : l.Files) {
    Obj o{{"path", e.Path}, {"kind", e.Kind}, {"size", e.Size}, {"mtime", e.Mtime}, {"added", e.Added}};
    // The summary is JSON text already; RawJSON puts it in as an object where a plain string would
    // be quoted. Plain files get no "saved" member, which tells them from bundles.
    if (e.Saved) o.Add("saved", RawJSON{*e.Saved});
    files.emplace_back(o);
  }
  return Obj{{"files", files},
             {"folders", l.Folders},
             {"made", l.Folders},
             {"pages", std::vector<JSONValue>{}},
             {"links", Obj{}}};
}

Result<std::string> bundlePoster(const Store& s, const Value& place) {
  auto root = libraryRoot(s);
  if (!root) return Fail(root.error());
  auto rel = libraryRel(place);
  if (!rel) return Fail(rel.error());
  auto folder = placeInside(*root, *rel);
  if (!folder) return Fail(folder.error());
  fs::path poster = *folder / "poster.jpg";
  struct stat st;
  // An empty path is a success that means "no poster", so callers must check for it. As lstat does
  // not follow links, a link named poster.jpg counts as none.
  if (::lstat(poster.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::string();
  return poster.string();
}

}  // namespace fw::saved
