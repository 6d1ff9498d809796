/*
 * Gives the library its project record as JSON, its project errors, and answers about folders on
 * disk: whether a film is there, how long it is, which cover it has, and whether one path lies
 * inside another. The path questions build on each other: within walks ancestors and falls back on
 * realish, and touchesDataFolder asks within both ways round. Apart from filmDurationOf's cache
 * file, which must match the film, nothing is remembered between calls, so an answer holds only
 * for the moment it was asked.
 */
#include "library/project.h"

#include <sys/stat.h>

#include <cmath>

#include "base/files.h"
#include "jsval/value.h"
#include "library/internal.h"
#include "library/project_internal.h"
#include "project/project.h"

namespace fw::library {
namespace fs = std::filesystem;
using jsval::Value;

// Optional members are left out when unset, not written as null.
std::string MarshalJSON(const Project& p) {
  Value o = Value::NewObject();
  o.Set("id", Value::NewString(p.ID));
  o.Set("path", Value::NewString(p.Path));
  o.Set("name", Value::NewString(p.Name));
  o.Set("openedAt", Value::NewNumber(static_cast<double>(p.OpenedAt)));
  o.Set("missing", Value::NewBool(p.Missing));
  if (!p.MissingReason.empty()) o.Set("missingReason", Value::NewString(p.MissingReason));
  o.Set("createdAt", Value::NewNumber(static_cast<double>(p.CreatedAt)));
  if (p.Duration) o.Set("duration", Value::NewNumber(*p.Duration));
  if (!p.FolderID.empty()) o.Set("folderId", Value::NewString(p.FolderID));
  if (p.Cover) o.Set("cover", Value::NewNumber(static_cast<double>(*p.Cover)));
  return jsval::Stringify(o);
}

// A status of 0 stands for 400.
Error projectError(std::string message, int status, std::string code) {
  return Error(std::move(message), ErrProject, status ? status : 400, std::move(code));
}

// Has an error id of its own, so a caller can tell it from other project errors; IsProjectError
// accepts both.
Error noSuchProject() { return Error(std::string(ErrNoSuchProject.text), ErrNoSuchProject, 404); }

bool IsProjectError(const Error& e) { return e.Is(ErrProject) || e.Is(ErrNoSuchProject); }

// The folder is checked first, so "film" implies that the folder itself is there. An empty text
// means nothing is missing.
std::string missingReason(const fs::path& folder) {
  struct stat st;
  if (folder.empty() || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "folder";
  // A link is the film when it leads to a regular file inside the project; one that leads out is
  // never read, so the project has no film.
  auto film = project::FilmTarget(folder);
  if (!film || ::stat(film->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "film";
  return "";
}

// Resolves links in the part of the path that exists and puts the rest back as text. If /a/link
// leads to /b and "new" does not exist, /a/link/new/x becomes /b/new/x.
fs::path realish(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  if (ec) return p;
  abs = abs.lexically_normal();
  fs::path head = abs, tail;
  while (true) {
    fs::path r = fs::canonical(head, ec);
    // Joining an empty tail would add a trailing slash, so a path that resolves whole is returned
    // as it is.
    if (!ec) return tail.empty() ? r : (r / tail).lexically_normal();
    // At the root nothing is left to strip and parent_path would return the same path, so this
    // ends the loop.
    if (!head.has_relative_path()) return abs;
    tail = tail.empty() ? head.filename() : head.filename() / tail;
    head = head.parent_path();
  }
}

// Starts with the path itself: /a/b gives /a/b, /a and /.
std::vector<fs::path> ancestors(const fs::path& p) {
  std::vector<fs::path> out;
  fs::path cur = p;
  for (;;) {
    out.push_back(cur);
    fs::path parent = cur.parent_path();
    if (parent == cur || parent.empty()) return out;
    cur = parent;
  }
}

// Device and inode together identify a folder however it is spelled. Two equal paths that do not
// exist give false.
bool sameFolder(const fs::path& a, const fs::path& b) {
  struct stat sa, sb;
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// A folder counts as within itself.
bool within(const fs::path& path, const fs::path& folder) {
  if (path.empty() || folder.empty()) return false;
  std::error_code ec;
  fs::path p = fs::absolute(path, ec).lexically_normal();
  if (ec) return false;
  fs::path f = fs::absolute(folder, ec).lexically_normal();
  if (ec) return false;
  struct stat sf;
  if (::stat(f.c_str(), &sf) != 0) {
    // A folder that does not exist has no inode to compare, so text decides. The added slash keeps
    // /w/Saved2 from passing as inside /w/Saved.
    std::string rp = realish(p).string(), rf = realish(f).string();
    while (rf.size() > 1 && rf.back() == '/') rf.pop_back();
    return rp == rf || rp.starts_with(rf + "/");
  }
  // The film origin asks this on every file it serves: the folder is looked at once, each ancestor
  // once, and the resolved spelling only when it differs.
  auto under = [&](const fs::path& form) {
    for (const fs::path& a : ancestors(form)) {
      struct stat sa;
      // Ancestors that do not exist are passed over, so a path still to be made is judged by the
      // parents it has.
      if (::stat(a.c_str(), &sa) == 0 && sa.st_dev == sf.st_dev && sa.st_ino == sf.st_ino) return true;
    }
    return false;
  };
  if (under(p)) return true;
  // Needed when a link leads below the folder: if /x/link points to /f/sub, no ancestor of
  // /x/link/a is /f, but the resolved /f/sub/a has it.
  fs::path real = realish(p);
  return real != p && under(real);
}

bool touchesDataFolder(const fs::path& path, const fs::path& data) {
  if (data.empty()) return false;
  return within(path, data) || within(data, path);
}

std::int64_t msOf(const struct timespec& t) {
  return static_cast<std::int64_t>(jsval::Round(static_cast<double>(t.tv_sec) * 1000.0 + t.tv_nsec / 1e6));
}

double nodeMtimeMs(const struct timespec& t) {
  return static_cast<double>(t.tv_sec) * 1000.0 + t.tv_nsec / 1e6;
}

std::optional<double> filmDurationOf(const fs::path& root) {
  struct stat st;
  if (::stat((root / "film.html").c_str(), &st) != 0) return std::nullopt;
  auto text = ReadFile(root / ".film" / "cache" / "film-duration.json");
  if (!text) return std::nullopt;
  auto v = jsval::Parse(*text);
  if (!v) return std::nullopt;
  // The cached length counts only for the very film it was measured on. Modified at 1.5 s with
  // 2048 bytes, the stamp is "1500.5:2048"; the fraction matters, so msOf, which rounds, would not
  // match.
  std::string stamp = jsval::FormatNumber(nodeMtimeMs(st.st_mtim)) + ":" + std::to_string(st.st_size);
  Value film = v->Get("film"), d = v->Get("duration");
  if (film.Kind() != jsval::kString || film.Str() != stamp) return std::nullopt;
  if (d.Kind() != jsval::kNumber || !std::isfinite(d.Num())) return std::nullopt;
  return d.Num();
}

std::optional<CoverFile> readCover(const fs::path& root) {
  static const std::pair<const char*, const char*> kinds[] = {
      {"jpg", "image/jpeg"}, {"png", "image/png"}, {"webp", "image/webp"}, {"gif", "image/gif"}};
  for (const auto& [ext, type] : kinds) {
    fs::path p = root / ".film" / (std::string("cover.") + ext);
    struct stat st;
    // lstat does not follow links, so a linked cover is passed over. With several covers the first
    // in the order of the table wins.
    if (::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return CoverFile{p, type, msOf(st.st_mtim)};
  }
  return std::nullopt;
}

}  // namespace fw::library
