/*
 * Turns a caller's path text into a checked absolute path, names the state of the file found there
 * by a short hash, and keeps files derived from it under the base folder. A path passes two
 * checks: first its text, cleaned into segments, then its place on disk with links resolved, where
 * a link rule may still admit one that leads out. The source lookup runs both checks before it
 * touches the file and makes the key from path text, size and time. A changed source therefore
 * gets a new key, and the files cached under the old one are simply no longer asked for. Cached
 * reads go straight to disk; misses for one file share a single make.
 */
#include "media/cache.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <optional>
#include <vector>

#include "base/ascii.h"
#include "base/digest.h"
#include "base/encode.h"
#include "base/files.h"
#include "jsval/value.h"
#include "media/internal.h"
#include "media/tool.h"
#include "medialinks/medialinks.h"

namespace fw::media {

namespace fs = std::filesystem;

fs::path CacheDir(const fs::path& base) { return base / ".film" / "cache"; }

// The order matters: the stream suffix goes first, because it can hide trailing dots and spaces.
// ".FILM. :x" becomes ".FILM. ", then ".FILM", then ".film".
bool isToolFolder(std::string_view seg) {
  auto colon = seg.find(':');
  if (colon != std::string_view::npos) seg = seg.substr(0, colon);
  while (!seg.empty() && (seg.back() == '.' || seg.back() == ' ')) seg.remove_suffix(1);
  std::string low = AsciiLower(seg);
  if (low == ".film") return true;
  // The short-name form needs at least one digit after the tilde and nothing else: "film~1"
  // matches, "film~" and "film~1a" do not.
  if (low.size() <= 5 || low.compare(0, 5, "film~") != 0) return false;
  for (std::size_t i = 5; i < low.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(low[i]))) return false;
  return true;
}

namespace {

Error outside(std::string_view rel) {
  return mediaErr(std::string(rel) + " is not a path inside the project", 400);
}

// The path's segments after turning "\" into "/" and folding ".", ".." and doubled separators;
// `rooted` tells whether it began with a separator.
std::vector<std::string> cleanSegments(std::string_view rel, bool* rooted) {
  std::string s(rel);
  for (char& c : s)
    if (c == '\\') c = '/';
  *rooted = !s.empty() && s[0] == '/';
  std::vector<std::string> out;
  // Normalising leaves ".." only at the front: "a/../.film/x" becomes ".film/x" and
  // "assets/../../x" becomes "../x". So a caller need look only at the first segment for either.
  for (const fs::path& seg : fs::path(s).lexically_normal().relative_path())
    if (!seg.empty() && seg != ".") out.push_back(seg.string());
  return out;
}

std::optional<fs::path> realPath(const fs::path& p) {
  char buf[PATH_MAX];
  if (!::realpath(p.c_str(), buf)) return std::nullopt;
  return fs::path(buf);
}

// Whether the joined path lies inside the base folder once links are resolved; a path that does not
// exist yet is judged by its nearest existing parent.
bool onDiskInside(const fs::path& base, const fs::path& joined) {
  auto rbase = realPath(base);
  if (!rbase) return true;
  fs::path p = joined;
  std::optional<fs::path> rp;
  // Climbs until something resolves: for a missing assets/new/a.png it tries the file, then
  // assets/new, then assets.
  for (;;) {
    rp = realPath(p);
    if (rp) break;
    struct stat st;
    if (::lstat(p.c_str(), &st) == 0) return false;  // there, but its link leads nowhere
    fs::path parent = p.parent_path();
    if (parent == p) return false;
    p = parent;
  }
  if (*rp == *rbase) return true;
  std::string b = rbase->string(), r = rp->string();
  // With the slash, /work/ab does not count as inside /work/a. A base of "/" already ends in one.
  if (b.back() != '/') b += '/';
  if (r.compare(0, b.size(), b) != 0) return false;
  std::string rest = r.substr(b.size());
  // Looked at again after resolving, since a link with a harmless name may lead into the tool
  // folder.
  return !isToolFolder(rest.substr(0, rest.find('/')));
}

}  // namespace

// The rule holds its own copy of `data`, so it may outlive the argument.
LinkRule AllowedLinks(const fs::path& data) {
  return [data](const fs::path& base, const fs::path& joined) {
    return medialinks::ReadableLink(data, base, joined);
  };
}

Result<fs::path> Readable(const fs::path& base, std::string_view rel, const LinkRule& links) {
  if (rel.empty() || rel.find('\0') != std::string_view::npos) return Fail(mediaErr("which file?", 400));
  bool rooted = false;
  std::vector<std::string> segs = cleanSegments(rel, &rooted);
  if (rooted || segs.empty() || segs[0] == ".." || isToolFolder(segs[0])) return Fail(outside(rel));
  if (segs[0].size() >= 2 && std::isalpha(static_cast<unsigned char>(segs[0][0])) && segs[0][1] == ':')
    return Fail(outside(rel));
  fs::path joined = base;
  for (const std::string& seg : segs) {
    if (seg.find(':') != std::string::npos) return Fail(outside(rel));
    joined /= seg;
  }
  // The link rule is asked only about a path that the disk check turned down; without a rule that
  // refusal stands.
  if (!onDiskInside(base, joined) && !(links && links(base, joined))) return Fail(outside(rel));
  return joined;
}

double mtimeMsOf(const struct stat& st) {
  return static_cast<double>(st.st_mtim.tv_sec) * 1000 + static_cast<double>(st.st_mtim.tv_nsec) / 1e6;
}

std::string sha1Hex(std::string_view bytes, std::size_t digits) { return Sha1Hex(bytes).substr(0, digits); }

// The NULs keep the parts apart: path "a1" with size 2 and path "a" with size 12 would otherwise
// run together as the same text. Times are rounded to whole milliseconds, so 1000.4 and 1000 give
// one key.
std::string sourceKey(std::string_view rel, double size, double mtimeMs) {
  std::string text(rel);
  text += '\0';
  text += jsval::FormatNumber(size);
  text += '\0';
  text += jsval::FormatNumber(jsval::Round(mtimeMs));
  return sha1Hex(text, 20);
}

// The key takes `rel` as it was spelled, so two spellings of one file get two keys. stat follows
// links, so size and time are those of the target.
Result<Source> source(const fs::path& base, std::string_view rel, const LinkRule& links) {
  auto abs = Readable(base, rel, links);
  if (!abs) return Fail(abs.error());
  struct stat st;
  if (::stat(abs->c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return Fail(mediaErr(std::string(rel) + " is not there", 404));
  return Source{*abs, sourceKey(rel, static_cast<double>(st.st_size), mtimeMsOf(st))};
}

Result<std::string> Cache::cached(const fs::path& base, std::string_view kind, std::string_view name,
                                  const Make& make) {
  fs::path file = CacheDir(base) / kind / name;
  std::error_code ec;
  // A hit is answered here without joining a flight, so readers of existing files do not wait for
  // each other.
  if (fs::exists(file, ec)) return ReadFile(file);
  // Keyed by the full path, so equal names in other kinds or base folders do not share a flight.
  return files_.Do(file.string(), [&]() -> Result<std::string> {
    std::error_code ec2;
    // Another caller may have made it between the look above and this flight.
    if (fs::exists(file, ec2)) return ReadFile(file);
    auto bytes = make();
    if (!bytes) return bytes;
    fs::create_directories(file.parent_path(), ec2);
    if (ec2) return Fail("media: make " + file.parent_path().string() + ": " + ec2.message());
    // The file appears whole or not at all, which the bare existence checks above rely on: a file
    // that is there is taken as complete.
    if (auto st = WriteFileAtomic(file, *bytes, CheckoutWrite(0644)); !st) return Fail(st.error());
    return bytes;
  });
}

}  // namespace fw::media
