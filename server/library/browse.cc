/*
 * Lists the sub-folders of one folder inside the home folder, and gathers the well-known places
 * and recent project folders beside it. A request passes through target, which resolves and checks
 * it, then readFolders, then sortByName; browseFolder cuts the sorted list and only then looks for
 * films. Containment is decided by underRoot, which compares path texts, so both sides must have
 * their links resolved before it is asked.
 */
#include "library/browse.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <system_error>

#include "library/internal.h"

namespace fw::library {
namespace fs = std::filesystem;

namespace {

bool denied(const std::error_code& ec) {
  return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted;
}

Error browseError(int status, std::string code, std::string message) {
  return Error(std::move(message), ErrBrowse, status, std::move(code));
}

Error notFound() { return browseError(404, "not-found", "That folder does not exist."); }
Error outside() { return browseError(403, "outside", "Only folders in your home folder are shown here."); }
Error notAFolder() { return browseError(400, "file", "That is a file, not a folder."); }
Error noPermission() { return browseError(403, "denied", "You do not have permission to open this folder."); }

// The path with its links resolved, or none.
std::optional<fs::path> resolved(const fs::path& p) {
  std::error_code ec;
  // canonical needs the whole path to exist, so a dangling link or a missing folder gives none.
  fs::path r = fs::canonical(p, ec);
  if (ec) return std::nullopt;
  return r;
}

// Keys that order names as people read them: language-neutral, case and accents aside, runs of
// digits by their number.
class NameOrder {
 public:
  // If ICU cannot make the collator, coll_ stays null and key falls back to plain byte order, so
  // sorting still works.
  NameOrder() {
    UErrorCode status = U_ZERO_ERROR;
    coll_.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) {
      coll_.reset();
      return;
    }
    // Primary strength compares base letters only: "Eclair" and "éclair" get equal keys.
    coll_->setStrength(icu::Collator::PRIMARY);
    coll_->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
  }
  // The sort key of a name; without a collator the name's own bytes.
  std::string key(const std::string& name) const {
    if (!coll_) return name;
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(name);
    // 64 bytes is a first try. getSortKey returns the length the key needs even when the buffer is
    // too small: for a 90-byte key the first call returns 90, the string grows to 90 and the
    // second call fills it.
    std::string k(64, '\0');
    auto* buf = reinterpret_cast<uint8_t*>(k.data());
    int32_t n = coll_->getSortKey(u, buf, static_cast<int32_t>(k.size()));
    if (n > static_cast<int32_t>(k.size())) {
      k.resize(static_cast<std::size_t>(n));
      n = coll_->getSortKey(u, reinterpret_cast<uint8_t*>(k.data()), n);
    }
    k.resize(static_cast<std::size_t>(n));
    return k;
  }

 private:
  std::unique_ptr<icu::Collator> coll_;
};

// Whether a directory entry is listed: a folder, or a link to a folder inside the home folder.
bool listed(const fs::directory_entry& e, const fs::path& root) {
  std::error_code ec;
  // The link test comes first because is_directory follows links and would accept one that leads
  // outside the home folder.
  if (e.is_symlink(ec)) {
    auto to = resolved(e.path());
    return to && underRoot(root, *to) && isDir(*to);
  }
  return e.is_directory(ec);
}

// The sub-folders of a folder, unsorted; a folder that cannot be read fails.
Result<std::vector<BrowseEntry>> readFolders(const fs::path& folder, const fs::path& root) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    if (denied(ec)) return Fail(noPermission());
    return Fail("open " + folder.string() + ": " + ec.message());
  }
  std::vector<BrowseEntry> out;
  // A failed increment makes the iterator equal to the end, so the loop stops there and the check
  // of ec after it tells a read error from a finished folder.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.starts_with(".") || !listed(*it, root)) continue;
    out.push_back(BrowseEntry{.name = name, .path = (folder / name).string()});
  }
  if (ec) return Fail("read " + folder.string() + ": " + ec.message());
  return out;
}

void sortByName(std::vector<BrowseEntry>& entries) {
  NameOrder order;
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(entries.size());
  // Each key is built once and paired with its entry's place, so comparisons during the sort never
  // call the collator. For "Take 10", "Take 2" the places come out as 1, 0.
  for (std::size_t i = 0; i < entries.size(); i++) keys.emplace_back(order.key(entries[i].name), i);
  // Strings compare as unsigned bytes, which is the order sort keys are made for. Names with equal
  // keys stay in the order they were read.
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<BrowseEntry> sorted;
  sorted.reserve(entries.size());
  for (const auto& k : keys) sorted.push_back(std::move(entries[k.second]));
  entries = std::move(sorted);
}

// The folder a request names, links resolved and checked to be a folder inside the root.
Result<fs::path> target(std::string_view requested, const fs::path& root) {
  // An absolute request has its ".." parts folded by text, before links are followed; in a
  // relative one they are left to canonical, which follows links first.
  fs::path asked = requested.empty()                   ? root
                   : fs::path(requested).is_absolute() ? fs::path(requested).lexically_normal()
                                                       : root / fs::path(requested);
  std::error_code ec;
  fs::path t = fs::canonical(asked, ec);
  // Apart from missing rights, whatever stops the path from resolving is answered as not found.
  if (ec) return Fail(denied(ec) ? noPermission() : notFound());
  // This comes before the test for a folder, so a file outside the home folder is answered
  // "outside", not "file".
  if (!underRoot(root, t)) return Fail(outside());
  fs::file_status st = fs::status(t, ec);
  if (ec) return Fail("stat " + t.string() + ": " + ec.message());
  if (!fs::is_directory(st)) return Fail(notAFolder());
  return t;
}

}  // namespace

bool underRoot(const fs::path& root, const fs::path& path) {
  // From /home/ann, the path /home/ann/x leaves "x", /home/ann leaves "." and /home/annie leaves
  // "../annie", so a shared text prefix is not enough. The remainder is empty when none can be
  // formed, as between an absolute and a relative path.
  fs::path rel = path.lexically_relative(root);
  if (rel.empty()) return false;
  if (rel == ".") return true;
  return !rel.string().starts_with("..") && !rel.is_absolute();
}

bool hasFilm(const fs::path& folder) {
  std::error_code ec;
  // An error while looking counts as no film.
  return fs::exists(folder / "film.html", ec);
}

Result<Listing> browseFolder(std::string_view requested, const fs::path& home) {
  std::error_code ec;
  fs::path root = fs::canonical(home, ec);
  if (ec) return Fail("the home folder " + home.string() + ": " + ec.message());
  auto t = target(requested, root);
  if (!t) return Fail(t.error());
  auto folders = readFolders(*t, root);
  if (!folders) return Fail(folders.error());
  // Sorting must come before the cut below, or the folders kept would be the first ones read
  // instead of the first by name.
  sortByName(*folders);
  Listing l{.path = t->string(), .root = root.string(), .name = t->filename().string(), .film = hasFilm(*t)};
  if (*t != root) l.parent = t->parent_path().string();
  l.more = folders->size() > kBrowseLimit;
  if (l.more) folders->resize(kBrowseLimit);
  // Looking for films after the cut keeps this to at most kBrowseLimit file checks.
  for (BrowseEntry& e : *folders) e.film = hasFilm(e.path);
  l.folders = std::move(*folders);
  return l;
}

Places browsePlaces(const fs::path& home, const fs::path& library,
                    const std::vector<std::string>& projectPaths) {
  Places out;
  auto h = resolved(home);
  if (!h) return out;
  out.places.push_back(Place{.id = "home", .path = h->string()});
  std::pair<const char*, fs::path> candidates[] = {
      {"library", library},
      {"desktop", home / "Desktop"},
      {"documents", home / "Documents"},
      {"downloads", home / "Downloads"},
      {"movies", home / "Movies"},
      {"videos", home / "Videos"},
  };
  for (const auto& [id, path] : candidates) {
    auto r = path.empty() ? std::nullopt : resolved(path);
    if (!r || !underRoot(*h, *r) || !isDir(*r)) continue;
    // Resolved paths are compared, so a link to a place already taken is dropped and the earlier
    // id wins; home is in the list from the start.
    bool seen = std::any_of(out.places.begin(), out.places.end(),
                            [&](const Place& p) { return p.path == r->string(); });
    if (!seen) out.places.push_back(Place{.id = id, .path = r->string()});
  }
  for (const std::string& project : projectPaths) {
    if (out.recent.size() >= 4) break;
    // Only the folder holding the project is resolved; the project itself need not exist.
    auto r = resolved(fs::path(project).parent_path());
    if (!r || !underRoot(*h, *r) || *r == *h) continue;
    if (std::find(out.recent.begin(), out.recent.end(), r->string()) == out.recent.end())
      out.recent.push_back(r->string());
  }
  return out;
}

}  // namespace fw::library
