/*
 * Keeps the list of known projects in studio.json in step with the folders on disk. A change to
 * the list takes the Studio lock, reads the whole state, edits it and writes it back before
 * unlocking; the lock is not recursive, so a method holding it must not call another that takes
 * it. A folder is identified by the id in its .film/id, which lets an entry follow a folder that
 * has moved. Opening first checks and prepares the folder without the lock, then lists it; listing
 * first reconciles the entries with the library folder.
 */
#include "library/library.h"

#include <fcntl.h>
#include <re2/re2.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "base/encode.h"
#include "base/files.h"
#include "base/format.h"
#include "base/paths.h"
#include "base/random.h"
#include "base/utf16.h"
#include "library/internal.h"
#include "library/library_internal.h"
#include "library/project_internal.h"
#include "project/project.h"

namespace fw::library {
namespace fs = std::filesystem;
using jsval::Value;

// Birth times and the clock are reached through function members, so a LibraryDeps filled
// differently changes them without touching Library's methods.
LibraryDeps FromDirs(const runinfo::Dirs& dirs) {
  LibraryDeps d;
  d.Data = dirs.Data;
  d.LibraryEnv = dirs.Library;
  d.HomeEnv = dirs.HomeVar;
  d.UserHome = dirs.UserHome;
  d.SkillsEnv = dirs.Skills;
  d.SavedEnv = dirs.Saved;
  d.ExportsRoot = runinfo::ExportsRoot(dirs.Exports, dirs.DataVar, dirs.HomeVar);
  d.Trash = trash::PlacesIn(dirs.Trash, dirs.XdgDataHome, dirs.HomeVar);
  d.BirthMs = statxBirthMs;
  // Gives 0 on success and the errno otherwise, so the caller can tell one cause from another.
  d.Rename = [](const fs::path& from, const fs::path& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  };
  d.Log = problems::StudioLog(d.Data, dirs.HomeVar);
  d.NowMs = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  return d;
}

std::optional<double> statxBirthMs(const fs::path& path) {
  struct statx sx;
  // The call can succeed on a file system that records no birth time; the mask tells whether the
  // field was really filled.
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &sx) != 0 || !(sx.stx_mask & STATX_BTIME))
    return std::nullopt;
  // Seconds and nanoseconds both become milliseconds: 5 s and 250000000 ns give 5250.
  return static_cast<double>(sx.stx_btime.tv_sec) * 1000.0 + sx.stx_btime.tv_nsec / 1e6;
}

Error dataFolderRefusal() {
  return Error(
      std::string(project::ErrUnsafeRoot.text) + ":Studio 自己的数据目录不能当作项目,也不能放在项目里",
      Error(project::ErrUnsafeRoot));
}

// The base64url alphabet is letters, digits, minus and underscore, the characters validID accepts,
// so a written id is taken again when read back.
Result<std::string> newID() { return RandomBase64URL(9); }

bool validID(std::string_view id) {
  // Compiled once, on first use. An empty or damaged id file fails the length of 6 to 40 and so
  // leads to a new id.
  static const RE2 re(R"(^[\w-]{6,40}$)");
  return RE2::FullMatch(id, re);
}

bool entryExists(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

bool isDir(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Status makeDir(const fs::path& p) {
  std::error_code ec;
  // A folder that is already there is no error, so callers need not check first.
  fs::create_directories(p, ec);
  if (ec) return Fail(Sprintf("mkdir %s: %s", p.string(), ec.message()));
  return {};
}

// The .film folder with the file that keeps version-control tools out of it.
Status markToolData(const fs::path& root) {
  if (auto m = makeDir(root / ".film"); !m) return m;
  // The pattern matches everything in .film, including this file itself.
  return WriteFileAtomic(root / ".film" / ".gitignore", "*\n", 0644);
}

namespace {

bool forbiddenInFolderName(std::uint32_t r) {
  return r == '/' || r == '\\' || r == ':' || r == '*' || r == '?' || r == '"' || r == '<' || r == '>' ||
         r == '|' || r < 0x20 || r == 0x7F;
}

// Removes white space from the end of `s`, but not below byte `floor`.
void trimEndFrom(std::string& s, std::size_t floor) {
  // The floor must not be past the end of the string, or substr throws; folderName keeps to this
  // by taking it from the string's own size.
  s.resize(floor + JSTrimEndView(std::string_view(s).substr(floor)).size());
}

// Dots and white space may alternate: ". .film" becomes "film". A leading dot has to go because
// libraryProjects skips such names, and the project would not be found in the library.
std::string stripLeadingDotsAndSpace(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '.') {
      i++;
      continue;
    }
    std::size_t n = JSSpaceAt(s, i);
    if (n == 0) break;
    i += n;
  }
  return std::string(s.substr(i));
}

std::int64_t wholeMs(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

}  // namespace

// Turns a typed name into one usable as a single folder name. Each run of forbidden characters,
// with the white space around it, becomes one space: "a : b" gives "a b". In "a: :b" the white
// space splits two runs, and the floor keeps both spaces.
Result<std::string> folderName(std::string_view name) {
  std::string out;
  std::size_t kept = 0;  // bytes of `out` that a later run must not eat: up to the last replacement
  for (std::size_t i = 0; i < name.size();) {
    std::size_t len;
    std::uint32_t r = DecodeRune(name, i, &len);
    if (!forbiddenInFolderName(r)) {
      out.append(name.substr(i, len));
      i += len;
      continue;
    }
    trimEndFrom(out, kept);
    while (i < name.size() && forbiddenInFolderName(DecodeRune(name, i, &len))) i += len;
    while (i < name.size() && IsJSSpace(DecodeRune(name, i, &len))) i += len;
    out += ' ';
    kept = out.size();
  }
  // Stripping comes before the emptiness check, so ".." ends as a refused empty name and cannot
  // name the parent folder.
  std::string cleaned = stripLeadingDotsAndSpace(JSTrim(out));
  cleaned.resize(Utf16PrefixBytes(cleaned, 120));
  // 120 characters of most scripts are past the file systems' 255 bytes of one name.
  cleaned.resize(Utf8PrefixBytes(cleaned, kNameBytes));
  // Either cut can end just after a space, so the end is trimmed once more.
  trimEndFrom(cleaned, 0);
  if (cleaned.empty()) return Fail(projectError("a project needs a name", 400));
  return cleaned;
}

// Cleans the name of a library folder, which lives only in a record, so slashes and leading dots
// may stay. Runs of white space and control characters become one space: two tabs between "My" and
// "films" give "My films". The result is cut to 40 UTF-16 units.
Result<std::string> listFolderName(std::string_view name) {
  std::string out;
  bool blank = false;
  for (std::size_t i = 0; i < name.size();) {
    std::size_t len;
    std::uint32_t r = DecodeRune(name, i, &len);
    if (r < 0x20 || IsJSSpace(r)) {
      blank = true;
    } else {
      if (blank) out += ' ';
      blank = false;
      out.append(name.substr(i, len));
    }
    i += len;
  }
  if (blank) out += ' ';
  std::string cleaned = JSTrim(out);
  cleaned.resize(Utf16PrefixBytes(cleaned, 40));
  if (cleaned.empty()) return Fail(projectError("a folder needs a name", 400));
  return cleaned;
}

std::vector<fs::path> libraryProjects(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // An unreadable or missing folder ends the loop without an error, and what was found so far is
  // returned.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string n = it->path().filename().string();
    if (n.empty() || n[0] == '.') continue;
    fs::path p = it->path();
    // The id file is enough on its own, so a project whose film.html has gone still counts.
    if (!isDir(p) || !(entryExists(p / "film.html") || entryExists(p / ".film" / "id"))) continue;
    names.push_back(n);
  }
  // Directory order is unspecified; sorting makes the order of newly found projects repeatable.
  std::sort(names.begin(), names.end());
  std::vector<fs::path> out;
  for (const auto& n : names) out.push_back(folder / n);
  return out;
}

// Collects a folder and everything below it, passing over the records until a pass adds nothing.
// With C in B listed before B in A, the first pass from A adds B, the second adds C and the third
// ends it. The set keeps a loop of parents from running forever. The id itself is in the result
// even when no record has it.
std::vector<std::string> folderTree(const std::vector<Value>& records, std::string_view id) {
  std::vector<std::string> tree{std::string(id)};
  std::set<std::string> in{std::string(id)};
  for (bool grew = true; grew;) {
    grew = false;
    for (const Value& r : records) {
      Value parent = r.Get("parentId");
      std::string rid = r.Get("id").Str();
      if (parent.Kind() == jsval::kString && !parent.Str().empty() && in.count(parent.Str()) &&
          !in.count(rid)) {
        in.insert(rid);
        tree.push_back(rid);
        grew = true;
      }
    }
  }
  return tree;
}

namespace {

// The folder that holds a folder, however its path is spelled: "Work/Projects/" is in Work as
// surely as "Work/Projects" is.
fs::path holderOf(const fs::path& folder) {
  // std::filesystem takes "Work/Projects" as the parent of "Work/Projects/", so trailing slashes
  // go first; a lone "/" is kept.
  std::string path = folder.string();
  while (path.size() > 1 && path.ends_with('/')) path.pop_back();
  return fs::path(path).parent_path();
}

}  // namespace

// The environment's folder wins; without a home folder the path becomes relative to the working
// directory.
fs::path Library::libraryDefault() const {
  if (!d_.LibraryEnv.empty()) return d_.LibraryEnv;
  fs::path home = d_.HomeEnv.empty() ? fs::path(".") : d_.HomeEnv;
  return home / "Videos" / "Frindlewick" / "Projects";
}

// Built on the default library, not on LibraryRoot, so choosing another projects folder in the
// preferences does not move the saved items.
fs::path Library::SavedRoot() const {
  if (!d_.SavedEnv.empty()) return d_.SavedEnv;
  return holderOf(libraryDefault()) / "Saved";
}

fs::path Library::SkillsRoot() const {
  if (!d_.SkillsEnv.empty()) return d_.SkillsEnv;
  return holderOf(libraryDefault()) / "Skills";
}

// The preferences are asked on every call, and a folder chosen there wins even over the
// environment's.
fs::path Library::LibraryRoot() const {
  Prefs p = ReadPrefs();
  if (!p.ProjectsFolder.empty()) return p.ProjectsFolder;
  return libraryDefault();
}

// The fallback serves only a folder that cannot be read. A birth time that is unknown or rounds to
// 0 gives way to the modification time.
std::int64_t Library::createdMsOf(const fs::path& folder, std::int64_t fallback) const {
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) return fallback;
  if (d_.BirthMs) {
    if (auto b = d_.BirthMs(folder)) {
      double r = jsval::Round(*b);
      if (r != 0) return static_cast<std::int64_t>(r);
    }
  }
  return msOf(st.st_mtim);
}

// Builds the answer from the entry and a fresh look at the disk. A missing folder is still
// described, with its reason, and its creation time falls back to openedAt. The folder id is
// passed on unchecked; ListProjects clears one that no longer exists.
Project Library::describe(const Recent& e) const {
  Project p;
  p.ID = e.ID;
  p.Path = e.Path;
  p.Name = fs::path(e.Path).filename().string();
  p.OpenedAt = e.OpenedAt;
  p.MissingReason = missingReason(e.Path);
  p.Missing = !p.MissingReason.empty();
  p.CreatedAt = createdMsOf(e.Path, e.OpenedAt);
  p.Duration = filmDurationOf(e.Path);
  p.FolderID = e.FolderID;
  if (auto c = readCover(e.Path)) p.Cover = c->At;
  return p;
}

// Gives the id kept in the folder, or writes a new one when it is absent, malformed or taken. If a
// listed project is copied, both folders carry the same id and the copy gets a new one; if it is
// moved, the old place has no id file and the id stays. The entries must be current, so callers
// hold the Studio lock.
Result<std::string> Library::folderID(const fs::path& root, const std::vector<Recent>& entries) const {
  std::string id;
  if (auto text = ReadFile(root / ".film" / "id")) id = JSTrim(*text);
  bool taken = false;
  if (!id.empty()) {
    for (const Recent& e : entries) {
      // sameFolder is asked as well because one folder can be listed under another spelling of its
      // path, which is no copy.
      if (e.ID == id && e.Path != root.string() && !sameFolder(e.Path, root) &&
          entryExists(fs::path(e.Path) / ".film" / "id")) {
        taken = true;  // this folder is a copy of a listed project whose source is still there
        break;
      }
    }
  }
  if (validID(id) && !taken) return id;
  auto fresh = newID();
  if (!fresh) return Fail(fresh.error());
  if (auto m = makeDir(root / ".film"); !m) return Fail(m.error());
  if (auto w = WriteFileAtomic(root / ".film" / "id", *fresh + "\n", 0644); !w) return Fail(w.error());
  return *fresh;
}

// Checks run from the path as given to the folder as it resolves, and refusals that need no folder
// come before anything is written. Returns the canonical root, the spelling that goes into
// studio.json.
Result<fs::path> Library::openFolder(const fs::path& path, bool create) const {
  // The system would read the path only up to a NUL, and open another folder than the one named.
  if (auto why = Unholdable(path.native()); !why.empty())
    return Fail(projectError("a folder's path " + std::string(why), 400, "not-absolute"));
  if (!path.is_absolute()) {
    return Fail(projectError(Sprintf("%s is not a full path: give the folder's whole path", path.string()),
                             400, "not-absolute"));
  }
  if (touchesDataFolder(path, d_.Data)) return Fail(dataFolderRefusal());
  fs::path abs = path.lexically_normal();
  // A dangling link lands here too: something is at the path, but it leads to no folder.
  if (entryExists(abs) && !isDir(abs)) {
    return Fail(projectError(abs.string() + " is a file; a project is a folder", 400));
  }
  if (!create) {
    if (!entryExists(abs)) return Fail(projectError("That folder does not exist.", 404, "not-found"));
    if (!entryExists(abs / "film.html"))
      return Fail(projectError("There is no film.html in that folder.", 409, "no-film"));
  }
  // Before anything is made: a film.html written into the library folder would make it a project.
  if (auto safe = project::CheckSafe(path, guarded()); !safe) return Fail(safe.error());
  // A snapshot taken without the lock, used only for the holder checks; OpenProject reads the
  // state again before changing it.
  std::vector<Recent> entries = readState(d_.Data).entries;
  if (auto r = refuseHolder(realish(abs), entries); !r) return Fail(r.error());
  auto opened = project::Open(path, guarded());
  if (!opened) return Fail(opened.error());
  if (auto m = makeDir(opened->root / ".film"); !m) return Fail(m.error());
  std::error_code ec;
  // canonical needs an existing path, so it can only follow the opening.
  fs::path root = fs::canonical(opened->root, ec);
  if (ec) return Fail(Sprintf("%s: %s", opened->root.string(), ec.message()));
  // Asked again of the resolved root, since a link can lead into the data folder though its own
  // path does not show it.
  if (touchesDataFolder(root, d_.Data)) return Fail(dataFolderRefusal());
  if (auto r = refuseHolder(root, entries); !r) return Fail(r.error());
  if (auto w = WriteFileAtomic(root / ".film" / ".gitignore", "*\n", 0644); !w) return Fail(w.error());
  return root;
}

// Puts the project at the front of the list with the current time.
Result<Project> Library::OpenProject(const fs::path& path, bool create) const {
  // Done before locking, so slow disk work here does not hold up other changes to the list.
  auto root = openFolder(path, create);
  if (!root) return Fail(root.error());
  std::lock_guard<std::mutex> l(locks_->Studio);
  State st = readState(d_.Data);
  auto id = folderID(*root, st.entries);
  if (!id) return Fail(id.error());
  Recent fresh{.ID = *id, .Path = root->string(), .OpenedAt = d_.NowMs()};
  for (const Recent& e : st.entries) {
    if (e.ID == *id) {
      fresh.FolderID = e.FolderID;  // the project stays in its library folder
      break;
    }
  }
  std::vector<Recent> list{fresh};
  for (Recent& e : st.entries) {
    // Drops an older entry with the same id, as after a move, and one with the same path, as when
    // the folder there now has another id. Neither an id nor a path of the opened project is then
    // listed twice.
    if (e.ID != fresh.ID && e.Path != fresh.Path) list.push_back(std::move(e));
  }
  st.entries = std::move(list);
  if (auto w = writeState(d_.Data, st); !w) return Fail(w.error());
  return describe(fresh);
}

// Takes the first free name: if "Film" and "Film 2" exist, the new project is "Film 3". A plain
// file or dangling link also counts as taken. The lock is not held here, because OpenProject takes
// it.
Result<Project> Library::CreateProject(std::string_view name) const {
  auto clean = folderName(name);
  if (!clean) return Fail(clean.error());
  fs::path lib = LibraryRoot();
  if (auto m = makeDir(lib); !m) return Fail(m.error());
  fs::path candidate = lib / *clean;
  for (int n = 2; entryExists(candidate); n++) candidate = lib / Sprintf("%s %d", *clean, n);
  return OpenProject(candidate, true);
}

// Brings the entries in line with the library folder and tells whether anything changed. It edits
// only the state in memory; the caller holds the Studio lock and does the writing.
Result<bool> Library::followLibrary(State& st) const {
  fs::path lib = LibraryRoot();
  // With the library folder itself absent, as on an unmounted disk, its entries stay; otherwise
  // each of them would look deleted.
  if (!entryExists(lib)) return false;
  std::error_code ec;
  fs::path resolved = fs::canonical(lib, ec);
  if (ec) return Fail(Sprintf("%s: %s", lib.string(), ec.message()));
  // Entries may carry the library's path as configured or as resolved through links, so both
  // spellings are compared, without trailing slashes.
  std::string given = lib.lexically_normal().string();
  while (given.size() > 1 && given.back() == '/') given.pop_back();
  bool changed = false;
  std::erase_if(st.entries, [&](const Recent& e) {
    std::string parent = fs::path(e.Path).parent_path().string();
    // Only direct children of the library are dropped; a vanished project elsewhere stays listed
    // and is shown as missing.
    bool gone = (parent == given || parent == resolved.string()) && !entryExists(e.Path);
    changed = changed || gone;
    return gone;
  });
  for (const fs::path& folder : libraryProjects(resolved)) {
    if (std::any_of(st.entries.begin(), st.entries.end(),
                    [&](const Recent& e) { return e.Path == folder.string(); }))
      continue;
    if (auto m = markToolData(folder); !m) return Fail(m.error());
    auto id = folderID(folder, st.entries);
    if (!id) return Fail(id.error());
    auto same =
        std::find_if(st.entries.begin(), st.entries.end(), [&](const Recent& e) { return e.ID == *id; });
    // folderID has ruled out a copy, so an id already listed means that project now stands here:
    // its entry gets the new path and keeps its other members.
    if (same != st.entries.end()) {
      if (auto s = same->set("path", Value::NewString(folder.string())); !s) return Fail(s.error());
    } else {
      struct stat sb;
      std::int64_t at = 0;
      // A project found on disk has no opening time, so film.html's modification time stands in,
      // then the folder's, then 0, which sorts last.
      if (::stat((folder / "film.html").c_str(), &sb) == 0 || ::stat(folder.c_str(), &sb) == 0)
        at = wholeMs(sb.st_mtim);
      st.entries.push_back(Recent{.ID = *id, .Path = folder.string(), .OpenedAt = at});
    }
    changed = true;
  }
  if (changed) {
    // Newest first; the stable sort leaves entries with equal times in their earlier order.
    std::stable_sort(st.entries.begin(), st.entries.end(),
                     [](const Recent& a, const Recent& b) { return a.OpenedAt > b.OpenedAt; });
  }
  return changed;
}

// Answers the entries after followLibrary has added and removed projects, so a listing can itself
// change studio.json.
Result<std::vector<Project>> Library::ListProjects() const {
  std::lock_guard<std::mutex> l(locks_->Studio);
  State st = readState(d_.Data);
  auto changed = followLibrary(st);
  if (!changed) return Fail(changed.error());
  if (*changed) {
    // The listing answers what is on disk even when the file cannot take it: a folder that vanished
    // from the library is never answered again because the write failed.
    if (auto w = writeState(d_.Data, st); !w)
      d_.Log.Tell({.area = "library",
                   .step = "studio.json",
                   .what = "studio.json could not be written: " + w.error().text()});
  }
  std::set<std::string> folders;
  for (const Value& r : st.folders()) folders.insert(r.Get("id").Str());
  std::vector<Project> out;
  out.reserve(st.entries.size());
  for (const Recent& e : st.entries) {
    Project p = describe(e);
    // Clears a folder id without a record in the answer only; studio.json keeps it.
    if (!p.FolderID.empty() && !folders.count(p.FolderID)) p.FolderID.clear();
    out.push_back(std::move(p));
  }
  return out;
}

// The first look takes no lock, so finding a project that is present does not wait for a running
// change.
Result<Project> Library::ProjectByID(std::string_view id) const {
  auto lookUp = [&]() -> Result<Project> {
    State st = readState(d_.Data);
    for (const Recent& e : st.entries) {
      if (e.ID == id) return describe(e);
    }
    return Fail(noSuchProject());
  };
  auto p = lookUp();
  if (!p || !p->Missing) return p;
  // A rename moves the folder before studio.json names its new place: a folder found missing is
  // looked up again once no change of the list is under way.
  std::lock_guard<std::mutex> l(locks_->Studio);
  // Reads the state afresh under the lock, so a move that has just ended is seen; a folder still
  // missing now is answered as missing.
  return lookUp();
}

// Stamps the entry with the current time and moves it to the front, which matches the newest-first
// order of the list.
Result<Project> Library::MarkOpened(std::string_view id) const {
  std::lock_guard<std::mutex> l(locks_->Studio);
  State st = readState(d_.Data);
  auto it = std::find_if(st.entries.begin(), st.entries.end(), [&](const Recent& e) { return e.ID == id; });
  if (it == st.entries.end()) return Fail(noSuchProject());
  // Copied first, because erasing invalidates the iterator and the entry is needed for both the
  // insert and the answer.
  Recent e = *it;
  if (auto s = e.set("openedAt", Value::NewNumber(static_cast<double>(d_.NowMs()))); !s)
    return Fail(s.error());
  st.entries.erase(it);
  st.entries.insert(st.entries.begin(), e);
  if (auto w = writeState(d_.Data, st); !w) return Fail(w.error());
  return describe(e);
}

}  // namespace fw::library
