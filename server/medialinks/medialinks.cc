/*
 * Keeps the list of outside places in links.json and decides whether a path may be reached through
 * it. Places and Add work under one mutex and share a cached copy of the list, which is read again
 * when the file's modification time changes. ReadableLink checks where a path stands in the
 * project, resolves it and passes the real location to Allowed, which consults the list. GuardOf
 * does not use the list; it compares a path with the system folders and the data folder.
 */
#include "medialinks/medialinks.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <set>

#include "base/ascii.h"
#include "base/files.h"
#include "base/format.h"
#include "jsval/indent.h"
#include "jsval/object.h"
#include "jsval/value.h"

namespace fw::medialinks {
namespace fs = std::filesystem;

namespace {

// mtime is -1 when the file is absent, so ok is needed to tell a remembered absence from an empty
// cache.
struct Kept {
  fs::path at;
  std::int64_t mtime = -1;
  std::vector<std::string> places;
  bool ok = false;
};

std::mutex mu;
// Holds the list of one data folder at a time; asking for another replaces it. Guarded by `mu`.
Kept kept;

std::int64_t mtimeNs(const fs::path& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// Text that is not an object with an array of places gives an empty list, and entries that are not
// absolute paths are dropped.
std::vector<std::string> decode(const std::string& text) {
  std::vector<std::string> out;
  auto v = jsval::Parse(text);
  if (!v || v->Kind() != jsval::kObject) return out;
  jsval::Value list;
  // The member name is matched without regard to letter case; the last match wins as a decoder would.
  for (const auto& k : v->Keys())
    if (AsciiLower(k) == "places") list = v->Get(k);
  if (list.Kind() != jsval::kArray) return out;
  for (const auto& item : list.Items()) {
    if (item.Kind() == jsval::kString && !item.Str().empty() && item.Str()[0] == '/')
      out.push_back(item.Str());
  }
  return out;
}

// Always called under `mu`.
const std::vector<std::string>& readList(const fs::path& dataDir) {
  fs::path file = dataDir / "links.json";
  // The time is taken before the content. If the file changes in between, the older time is kept
  // and the next call reads again.
  std::int64_t t = mtimeNs(file);
  if (kept.ok && kept.at == file && kept.mtime == t) return kept.places;
  std::vector<std::string> places;
  if (t >= 0) {
    if (auto text = ReadFile(file)) places = decode(*text);
  }
  kept = Kept{file, t, std::move(places), true};
  // The reference points into the cache and holds only until the lock is released or the cache
  // replaced, so callers copy the list.
  return kept.places;
}

std::string encode(const std::vector<std::string>& places) {
  return jsval::Indent(jsval::Stringify(jsval::Object({{"places", places}}))) + "\n";
}

}  // namespace

std::vector<std::string> Places(const fs::path& dataDir) {
  std::lock_guard<std::mutex> l(mu);
  return readList(dataDir);
}

Status Add(const fs::path& dataDir, const std::vector<fs::path>& paths) {
  std::lock_guard<std::mutex> l(mu);
  std::vector<std::string> cur = readList(dataDir);
  std::set<std::string> all(cur.begin(), cur.end());
  for (const auto& p : paths) {
    std::error_code ec;
    // Links are resolved now, because Allowed later compares real paths with these entries.
    fs::path real = fs::canonical(fs::absolute(p, ec), ec);
    if (ec) continue;
    all.insert(real.string());
  }
  std::vector<std::string> sorted(all.begin(), all.end());  // std::set of strings sorts by bytes
  std::string text = encode(sorted);
  fs::path file = dataDir / "links.json";
  std::error_code ec;
  fs::create_directories(dataDir, ec);
  if (ec) return Fail(Sprintf("medialinks: %s", ec.message()));
  if (auto wrote = WriteFileAtomic(file, text, 0600); !wrote) return Fail(wrote.error().Wrap("medialinks: "));
  // The cache is dropped rather than left to the time check, which would miss a rewrite that kept
  // the same modification time.
  kept = Kept{};
  return {};
}

bool InsidePlace(const fs::path& path, const fs::path& place) {
  auto p = path.lexically_normal(), q = place.lexically_normal();
  auto pi = p.begin(), qi = q.begin();
  for (; qi != q.end(); ++qi, ++pi) {
    if (qi->empty()) continue;  // a trailing separator
    // Whole elements are compared, so "/a/media2/x" is not inside "/a/media", while "/a/media" is
    // inside itself.
    if (pi == p.end() || *pi != *qi) return false;
  }
  return true;
}

Guard GuardOf(const fs::path& dataDir, const fs::path& real) {
  // Only paths below /dev/shm are exempt; /dev/shm itself still counts as part of /dev.
  bool scratch = real.string().starts_with("/dev/shm/");
  for (const char* sys : {"/proc", "/sys", "/dev"}) {
    if (!scratch && (real == fs::path(sys) || real.string().starts_with(std::string(sys) + "/")))
      return Guard::kSystem;
  }
  if (dataDir.empty()) return Guard::kFree;
  std::error_code ec;
  fs::path realData = fs::weakly_canonical(fs::absolute(dataDir), ec);
  if (ec) realData = fs::absolute(dataDir).lexically_normal();
  // The order matters for the data folder itself, which passes both tests. With data in /srv/data,
  // both /srv and /srv/data give kHoldsData, and /srv/data/x gives kInData.
  if (InsidePlace(realData, real)) return Guard::kHoldsData;
  if (InsidePlace(real, realData)) return Guard::kInData;
  return Guard::kFree;
}

bool Allowed(const fs::path& dataDir, const fs::path& realPath) {
  // Whatever the list holds (a home folder or a volume root recorded long ago), the data folder with
  // its launch key is never read through a link.
  std::error_code ec;
  fs::path realData = fs::weakly_canonical(fs::absolute(dataDir), ec);
  if (!dataDir.empty() && !ec && InsidePlace(realPath, realData)) return false;
  // With an empty list the loop finds nothing and the answer is no.
  std::vector<std::string> places = Places(dataDir);
  for (const auto& place : places)
    if (InsidePlace(realPath, place)) return true;
  return false;
}

bool ReadableLink(const fs::path& dataDir, const fs::path& project, const fs::path& path) {
  // Both sides cleaned first: "assets/../media/f.mp4" is media/f.mp4, not a file under assets/.
  fs::path rel = path.lexically_normal().lexically_relative(project.lexically_normal());
  // The first element must be exactly "assets", which turns away "assets2/f.mp4" as well as paths
  // that start with "..".
  if (rel.empty() || rel.begin() == rel.end() || *rel.begin() != "assets") return false;
  std::error_code ec;
  // The decision rests on where the link finally leads; a broken link cannot be resolved and is
  // refused.
  fs::path real = fs::canonical(path, ec);
  if (ec) return false;
  return Allowed(dataDir, real);
}

}  // namespace fw::medialinks
