/*
 * Walks a project folder on disk and turns what it finds into a Listing, then into the JSON text
 * of a reply. ListFiles builds a one-shot walker whose run goes through assets/ first, when that
 * folder may be served, and then looks for pages from the root down; both walks append to the same
 * Listing, which is sorted at the end. Links under assets/ are resolved and checked before they
 * are followed, while the page walk passes links by. Files and pages are ordered by a numeric
 * collation through precomputed sort keys, and CollateLess gives other code the same order for
 * single comparisons.
 */
#include "projectfiles/listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <numeric>
#include <set>
#include <unordered_set>

#include "base/ascii.h"
#include "base/utf16.h"
#include "filmdoc/markup.h"
#include "filmorigin/origin.h"
#include "jsval/value.h"
#include "medialinks/medialinks.h"
#include "projectfiles/internal.h"
#include "route/reply.h"
#include "runinfo/runinfo.h"

namespace fw::projectfiles {
namespace fs = std::filesystem;

std::string_view kindOf(std::string_view name) {
  std::string_view k = filmdoc::ClipKind(name);
  if (k == "page") return "page";
  if (k == "still") return "image";
  if (k == "video") return "video";
  if (k == "sound") return "audio";
  return "other";
}

// Half a millisecond rounds up: 1 s and 499999 ns is 1000.499999 ms and gives 1000, one nanosecond
// more is 1000.5 and gives 1001.
std::int64_t msOf(const struct timespec& t) {
  double ns = static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
  return static_cast<std::int64_t>(jsval::Round(ns / 1e6));
}

std::string posixRel(const fs::path& root, const fs::path& path) {
  // The comparison is lexical and touches no disk. It comes back empty when one path is absolute
  // and the other is not, and then the path is kept whole: "rel\x" against "/a/b" gives "rel/x".
  fs::path rel = path.lexically_relative(root);
  std::string s = rel.empty() ? path.string() : rel.generic_string();
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

namespace {

// The collator the listing orders names with; each thread compares with a copy of its own, since
// one ICU collator must not be used by two threads at once.
const icu::Collator& masterCollator() {
  // Built once, on first use, and left alive until the process ends, so a thread that starts late
  // can still clone it. Numeric collation is what puts "clip 2" before "clip 10".
  static const icu::Collator* c = [] {
    UErrorCode st = U_ZERO_ERROR;
    icu::Collator* made = icu::Collator::createInstance(icu::Locale::getRoot(), st);
    made->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, st);
    return made;
  }();
  return *c;
}

icu::Collator& threadCollator() {
  thread_local std::unique_ptr<icu::Collator> own(masterCollator().clone());
  return *own;
}

// Makes the bytes whose plain comparison gives the collation order, so a sort need not go back to
// ICU for each pair.
std::string sortKey(std::string_view s) {
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  icu::Collator& c = threadCollator();
  std::string key(64, '\0');
  int32_t n = c.getSortKey(u, reinterpret_cast<uint8_t*>(key.data()), static_cast<int32_t>(key.size()));
  // getSortKey returns the length it needs even when the buffer is too short, and the buffer is
  // then not a usable key. A key of 90 bytes therefore fails the first try at 64 and is made again
  // in a buffer of exactly 90.
  if (n > static_cast<int32_t>(key.size())) {
    key.resize(static_cast<std::size_t>(n));
    n = c.getSortKey(u, reinterpret_cast<uint8_t*>(key.data()), n);
  }
  key.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return key;
}

// Stable sort of the records by the collation of their paths, each path's sort key made once.
template <class T>
void sortCollated(std::vector<T>& items) {
  std::vector<std::string> keys;
  keys.reserve(items.size());
  for (const T& it : items) keys.push_back(sortKey(it.path));
  // Indices are sorted instead of records, so that keys[i] goes on belonging to items[i] during
  // the sort. Equal keys keep the order of the walk.
  std::vector<std::size_t> order(items.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  std::vector<T> sorted;
  sorted.reserve(items.size());
  // The order is a permutation, so no record is moved from twice.
  for (std::size_t i : order) sorted.push_back(std::move(items[i]));
  items = std::move(sorted);
}

bool isPageName(std::string_view name) {
  std::string l = AsciiLower(name);
  return l.ends_with(".html") || l.ends_with(".htm");
}

// Folder names the page walk does not enter, at whatever depth they stand. The match is exact and
// minds letter case: "dist" is left out, "Dist" is walked.
bool leftOut(std::string_view name) {
  static const std::set<std::string, std::less<>> kLeftOut = {"node_modules", "dist",   "build", "lib",
                                                              "vendor",       "skills", "assets"};
  return kLeftOut.contains(name);
}

std::optional<std::string> realOf(const fs::path& p) {
  char buf[PATH_MAX];
  if (!::realpath(p.c_str(), buf)) return std::nullopt;
  return std::string(buf);
}

std::string joinRel(const std::string& dir, const std::string& name) {
  return dir.empty() ? name : dir + "/" + name;
}

// Holds the state of one walk. walked_ collects the real path of each asset folder entered so far,
// path_ just those on the way from assets/ to the current folder. The first stops links from
// repeating a folder, the second stops loops.
class walker {
 public:
  walker(fs::path root, fs::path home) : root_(std::move(root)), home_(std::move(home)) {}

  Listing run() {
    if (filmorigin::servable(home_, root_, "assets")) {
      fs::path assets = root_ / "assets";
      struct stat st;
      if (::stat(assets.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        if (auto real = realOf(assets)) {
          // assets/ does not pass through enter, so it is registered by hand. Without this a link
          // inside it that points back to it would be walked as a new folder.
          walked_.insert(*real);
          path_.insert(*real);
        }
        walkAssets(assets, "assets", 0);
      }
    }
    walkPages(root_, "", 0);
    sortCollated(out_.files);
    sortCollated(out_.pages);
    SortUTF16(out_.folders);
    SortUTF16(out_.made);
    // Moves the result out, so a walker is good for one run.
    return std::move(out_);
  }

 private:
  void walkAssets(const fs::path& dir, const std::string& rel, int depth) {
    for (const std::string& name : EntryNames(dir)) {
      fs::path abs = dir / name;
      struct stat ls;
      bool haveL = ::lstat(abs.c_str(), &ls) == 0;
      // This has to come before the dot-name skip below, which would hide the marker. The folder
      // is recorded, not the marker itself.
      if (name == ".gitkeep" && haveL && S_ISREG(ls.st_mode)) out_.made.push_back(rel);
      if (name.starts_with(".")) continue;
      if (!haveL) continue;
      std::string childRel = joinRel(rel, name);
      if (S_ISLNK(ls.st_mode)) {
        assetLink(dir, abs, childRel, name, ls, depth);
      } else if (S_ISDIR(ls.st_mode)) {
        // The folder is listed before enter decides whether to go in, so one just below the depth
        // limit still appears, without its contents.
        out_.folders.push_back(childRel);
        enter(abs, childRel, depth, false);
      } else if (S_ISREG(ls.st_mode)) {
        out_.files.push_back(fileOf(childRel, name, ls.st_size, msOf(ls.st_mtim), msOf(ls.st_mtim)));
      }
    }
  }

  void assetLink(const fs::path& dir, const fs::path& abs, const std::string& rel, const std::string& name,
                 const struct stat& own, int depth) {
    std::error_code ec;
    fs::path target = fs::read_symlink(abs, ec);
    // A relative target is joined to the folder the link was met in: "../sub" inside assets/sub
    // becomes assets/sub. An unreadable link gives an empty target.
    std::string to = ec ? "" : (target.is_absolute() ? target : (dir / target).lexically_normal()).string();
    bool readable = filmorigin::servable(home_, root_, rel) ||
                    (!home_.empty() && medialinks::ReadableLink(home_, root_, abs));
    struct stat ts;
    // The target is looked at only after the link was found readable, so a link to an outside
    // place that is not allowed is reported just like a dangling one.
    bool haveT = readable && ::stat(abs.c_str(), &ts) == 0;
    out_.links.push_back({rel, to, !haveT});
    if (haveT && S_ISDIR(ts.st_mode)) {
      out_.folders.push_back(rel);
      enter(abs, rel, depth, true);
      return;
    }
    std::int64_t ownMs = msOf(own.st_mtim);
    // Without a reachable target the link still counts as a file, with size 0 and its own time in
    // both time fields.
    out_.files.push_back(fileOf(rel, name, haveT ? ts.st_size : 0, haveT ? msOf(ts.st_mtim) : ownMs, ownMs));
  }

  void enter(const fs::path& abs, const std::string& rel, int depth, bool asLink) {
    // The depth is that of the folder holding this one, 0 for assets/ itself. With depth 7 the
    // eighth level is still walked; its subfolders arrive with 8 and stop here.
    if (depth > 7) return;
    auto real = realOf(abs);
    if (!real || path_.contains(*real)) return;
    // Just links are turned away here. A real folder that a link reached earlier is walked again,
    // so that its files also appear under their own path.
    if (asLink && walked_.contains(*real)) return;
    walked_.insert(*real);
    path_.insert(*real);
    walkAssets(abs, rel, depth + 1);
    // Leaving the folder takes it off the current chain; walked_ keeps it.
    path_.erase(*real);
  }

  void walkPages(const fs::path& dir, const std::string& rel, int depth) {
    for (const std::string& name : EntryNames(dir)) {
      if (name.starts_with(".")) continue;
      fs::path abs = dir / name;
      struct stat ls;
      if (::lstat(abs.c_str(), &ls) != 0) continue;
      std::string childRel = joinRel(rel, name);
      if (S_ISDIR(ls.st_mode)) {
        // Root is depth 0, so a/b/c is entered from depth 2 and its pages are listed, while
        // a/b/c/d is not entered.
        if (leftOut(name) || depth > 2) continue;
        walkPages(abs, childRel, depth + 1);
      } else if (S_ISREG(ls.st_mode) && isPageName(name) && !(depth == 0 && name == "film.html")) {
        out_.pages.push_back({childRel, ls.st_size, msOf(ls.st_mtim)});
      }
    }
  }

  static ListedFile fileOf(const std::string& rel, const std::string& name, std::int64_t size,
                           std::int64_t mtime, std::int64_t added) {
    return ListedFile{rel, std::string(kindOf(name)), size, mtime, added};
  }

  fs::path root_;
  fs::path home_;
  std::unordered_set<std::string> walked_, path_;
  Listing out_;
};

}  // namespace

std::vector<std::string> EntryNames(const fs::path& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return names;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    names.emplace_back(n);
  }
  ::closedir(d);
  // readdir gives no fixed order; sorting makes the walks, and with them the order of the links,
  // repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

bool CollateLess(std::string_view a, std::string_view b) {
  UErrorCode st = U_ZERO_ERROR;
  return threadCollator().compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                      icu::StringPiece(b.data(), static_cast<int32_t>(b.size())),
                                      st) == UCOL_LESS;
}

Listing ListFiles(const fs::path& data, const fs::path& root) { return walker(root, data).run(); }

std::string ListingJSON(const Listing& l) {
  using route::JSONValue;
  using route::Obj;
  std::vector<JSONValue> files, pages;
  files.reserve(l.files.size());
  for (const ListedFile& f : l.files)
    files.emplace_back(
        Obj{{"path", f.path}, {"kind", f.kind}, {"size", f.size}, {"mtime", f.mtime}, {"added", f.added}});
  for (const ListedPage& p : l.pages)
    pages.emplace_back(Obj{{"path", p.path}, {"size", p.size}, {"mtime", p.mtime}});
  // Links go out as an object keyed by the link's path, and "missing" is written just for those
  // that are.
  Obj links;
  for (const ListedLink& k : l.links) {
    Obj e{{"to", k.to}};
    if (k.missing) e.Add("missing", true);
    links.Add(k.path, e);
  }
  Obj reply{{"files", files}, {"folders", l.folders}, {"made", l.made}, {"pages", pages}, {"links", links}};
  auto text = reply.Marshal();
  return text ? *text : "{}";
}

}  // namespace fw::projectfiles
