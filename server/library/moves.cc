// Locating, renaming, deleting and forgetting projects, and carrying the library to another folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/files.h"
#include "base/format.h"
#include "base/utf16.h"
#include "library/internal.h"
#include "library/library.h"
#include "library/library_internal.h"
#include "library/project_internal.h"
#include "platform/desktop.h"
#include "project/project.h"
#include "trash/trash.h"

namespace fw::library {
namespace fs = std::filesystem;
using jsval::Value;

namespace {

std::vector<Recent>::iterator entryOf(State& st, std::string_view id) {
  return std::find_if(st.entries.begin(), st.entries.end(), [&](const Recent& e) { return e.ID == id; });
}

std::string noSlash(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// The first of "name", "name 2", "name 3" … that nothing in `folder` has.
fs::path freeName(const fs::path& folder, const std::string& name) {
  fs::path candidate = folder / name;
  for (int n = 2; entryExists(candidate); n++) candidate = folder / Sprintf("%s %d", name, n);
  return candidate;
}

Status errnoError(const std::string& what, const fs::path& p, int err) {
  return Fail(Sprintf("%s %s: %s", what, p.string(), std::strerror(err)));
}

}  // namespace

Status Library::refuseFolder(const fs::path& abs) const {
  fs::path p = abs.lexically_normal();
  if (p.parent_path() == p || noSlash(p.string()) == "/")
    return Fail(projectError("the root of a disk cannot be a project; make a folder for it", 400));
  if (!d_.HomeEnv.empty() && noSlash(p.string()) == noSlash(d_.HomeEnv.lexically_normal().string()))
    return Fail(projectError("your home folder cannot be a project; make a folder for it", 400));
  if (!d_.Data.empty()) {
    std::error_code ec;
    std::string data = noSlash(fs::absolute(d_.Data, ec).lexically_normal().string());
    std::string s = noSlash(p.string());
    if (s == data || s.starts_with(data + "/") || touchesDataFolder(p, d_.Data))
      return Fail(projectError("Studio keeps its own files there", 400));
  }
  return {};
}

// The person's own folders outside every project: deleting a "project" that is one of them, lies
// in one or holds one would send all it keeps to the trash, and opening one writes film.html and
// .film among what it keeps. The exports folder alone keeps what may be opened as projects (the
// folder copies a project export makes), so only it and what holds it are refused.
std::vector<Library::Kept> Library::keptFolders() const {
  std::vector<Kept> kept = {{SavedRoot(), "the Saved library", true},
                            {SkillsRoot(), "your skills folder", true},
                            {trash::HomeBin(d_.Trash), "the trash", true},
                            {d_.ExportsRoot, "the exports folder", false}};
  std::erase_if(kept, [](const Kept& k) { return k.folder.empty() || !k.folder.is_absolute(); });
  return kept;
}

namespace {

std::string inKeptText(const char* name) {
  return std::string("a folder in ") + name + " cannot be a project; make a folder for it elsewhere";
}

Error inKeptRefusal(const char* name) { return projectError(inKeptText(name), 400); }

}  // namespace

Status Library::refuseKept(const fs::path& p) const {
  for (const Kept& k : keptFolders()) {
    if (within(k.folder, p))
      return Fail(projectError(
          std::string(k.name) + " cannot be a project, nor can a folder that holds it; make a folder for it",
          400));
    if (k.inside && within(p, k.folder)) return Fail(inKeptRefusal(k.name));
  }
  return {};
}

// Every project made in such a library folder would be a folder in the kept one, or one on a hidden
// or system path, refused each time; refused before usableFolder makes the folder, so no empty
// folder is left there.
Result<std::string> Library::UsableLibraryFolder(const jsval::Value& v) const {
  if (std::string folder = chosenFolderOf(v); !folder.empty())
    for (const Kept& k : keptFolders())
      if (k.inside && within(folder, k.folder)) return Fail(Error(inKeptText(k.name), ErrFolder));
  project::Guarded g = guarded();
  return usableFolder(v, d_.Data, &g);
}

Status Library::refuseHolder(const fs::path& abs, const std::vector<Recent>& entries) const {
  fs::path p = abs.lexically_normal();
  if (project::SystemFolder(p))
    return Fail(projectError("a system folder cannot be a project; make a folder for it", 400));
  // The library folder, or one that holds it: deleting such a "project" would take every project
  // along to the trash.
  if (within(LibraryRoot(), p))
    return Fail(projectError("the projects library cannot be a project; make a folder in it", 400));
  if (auto r = refuseKept(p); !r) return r;
  for (const Recent& e : entries) {
    if (e.Path == p.string() || sameFolder(e.Path, p) || !entryExists(e.Path)) continue;
    if (within(e.Path, p)) {
      return Fail(projectError("this folder holds the project \u201c" + fs::path(e.Path).filename().string() +
                                   "\u201d, so it cannot be a project itself; make a folder for it",
                               400));
    }
  }
  return {};
}

Result<Project> Library::LocateProject(std::string_view id, const fs::path& folder) const {
  std::lock_guard<std::mutex> l(locks_->Studio);
  State st = readState(d_.Data);
  auto it = entryOf(st, id);
  if (it == st.entries.end()) return Fail(noSuchProject());
  std::error_code ec;
  fs::path abs = fs::absolute(folder, ec);
  if (ec) return Fail(Sprintf("%s: %s", folder.string(), ec.message()));
  if (auto r = refuseFolder(abs); !r) return Fail(r.error());
  if (!isDir(abs)) return Fail(projectError("That folder does not exist.", 404, "not-found"));
  fs::path real = fs::canonical(abs, ec);
  if (ec) return Fail(Sprintf("%s: %s", abs.string(), ec.message()));
  if (auto r = refuseFolder(real); !r) return Fail(r.error());
  if (auto r = refuseHolder(real, st.entries); !r) return Fail(r.error());
  if (!entryExists(real / "film.html"))
    return Fail(projectError("There is no film.html in that folder.", 409, "no-film"));
  for (const Recent& e : st.entries) {
    if (e.ID != id && (e.Path == real.string() || sameFolder(e.Path, real))) {
      return Fail(projectError(
          "That folder is already in the list, as \u201c" + fs::path(e.Path).filename().string() + "\u201d.",
          409, "listed"));
    }
  }
  if (auto m = markToolData(real); !m) return Fail(m.error());
  std::string have;
  if (auto text = ReadFile(real / ".film" / "id")) have = JSTrim(*text);
  if (have != id) {
    if (auto w = WriteFileAtomic(real / ".film" / "id", std::string(id) + "\n", 0644); !w)
      return Fail(w.error());
  }
  if (auto s = it->set("path", Value::NewString(real.string())); !s) return Fail(s.error());
  if (auto w = writeState(d_.Data, st); !w) return Fail(w.error());
  return describe(*it);
}

Result<Project> Library::RenameProject(std::string_view id, std::string_view name) const {
  std::lock_guard<std::mutex> l(locks_->Studio);
  State st = readState(d_.Data);
  auto it = entryOf(st, id);
  if (it == st.entries.end()) return Fail(noSuchProject());
  auto clean = folderName(name);
  if (!clean) return Fail(clean.error());
  fs::path current = it->Path;
  fs::path target = current.parent_path() / *clean;
  if (target.string() == current.string()) return describe(*it);
  if (entryExists(target) && !sameFolder(target, current)) {
    return Fail(projectError("the name \"" + target.filename().string() +
                                 "\" is taken: there is already a folder by that name beside this project",
                             409));
  }
  if (int err = d_.Rename(current, target)) return Fail(errnoError("rename", current, err).error());
  if (auto s = it->set("path", Value::NewString(target.string())); !s) return Fail(s.error());
  if (auto w = writeState(d_.Data, st); !w) {
    // The list would name a folder that is no longer there: put the folder back under its old name.
    if (int back = d_.Rename(target, current))
      d_.Log.Tell({.area = "library",
                   .step = "rename",
                   .what = Sprintf("%s could not be put back as %s: %s", target.string(), current.string(),
                                   std::strerror(back)),
                   .project = target.string()});
    return Fail(w.error());
  }
  return describe(*it);
}

Status Library::ForgetProject(std::string_view id) const {
  std::lock_guard<std::mutex> l(locks_->Studio);
  State st = readState(d_.Data);
  std::erase_if(st.entries, [&](const Recent& e) { return e.ID == id; });
  return writeState(d_.Data, st);
}

Result<Project> Library::DeleteProject(std::string_view id) const {
  // Under the lock from the read to the write: a rename in between would leave the folder it was
  // given at a path this delete no longer looks at, and the delete would forget a folder it never
  // moved.
  std::lock_guard<std::mutex> l(locks_->Studio);
  State st = readState(d_.Data);
  auto it = entryOf(st, id);
  if (it == st.entries.end()) return Fail(noSuchProject());
  Project gone = describe(*it);
  if (missingReason(it->Path).empty()) {
    // studio.json can be edited by hand: a listed home, data, system or library folder, or one that
    // holds other projects, must never go to the trash.
    if (auto r = refuseFolder(it->Path); !r) return Fail(r.error());
    if (auto r = refuseHolder(it->Path, st.entries); !r) return Fail(r.error());
    if (auto m = trash::Move(it->Path, d_.Trash); !m) return Fail(m.error());
  }
  std::erase_if(st.entries, [&](const Recent& e) { return e.ID == id; });
  if (auto w = writeState(d_.Data, st); !w) return Fail(w.error());
  return gone;
}

Status Library::moveFolder(const fs::path& from, const fs::path& to) const {
  int err = d_.Rename(from, to);
  if (err == 0) return {};
  if (err != EXDEV) return errnoError("rename", from, err);
  if (auto c = copyProjectTree(from, to); !c) {
    if (entryExists(to)) {
      if (!trash::Move(to, d_.Trash)) {
        std::error_code ec;
        fs::remove_all(to, ec);
      }
    }
    return c;
  }
  if (auto t = trash::Move(from, d_.Trash); !t) {
    std::error_code ec;
    fs::remove_all(to, ec);
    return t;
  }
  return {};
}

Result<Library::Moved> Library::MoveLibrary(const std::string& folder, bool carry) const {
  fs::path oldLib = LibraryRoot();
  fs::path newLib = folder.empty() ? libraryDefault() : fs::path(folder);
  Value patch = Value::NewObject();
  patch.Set("projectsFolder", folder.empty() ? Value::NewNull() : Value::NewString(folder));
  Moved out;
  bool same = noSlash(oldLib.lexically_normal().string()) == noSlash(newLib.lexically_normal().string());
  if (carry && !same && entryExists(oldLib)) {
    if (auto m = makeDir(newLib); !m) return Fail(m.error());
    auto moved = carryProjects(oldLib, newLib, &out);
    if (!moved) return Fail(moved.error());
  }
  // Only now: a library that could not be carried keeps pointing at where its projects are.
  if (auto w = WritePrefs(patch); !w) return Fail(w.error());
  return out;
}

Status Library::carryProjects(const fs::path& oldLib, const fs::path& newLib, Moved* out) const {
  std::lock_guard<std::mutex> l(locks_->Studio);
  State st = readState(d_.Data);
  std::error_code ec;
  fs::path oldReal = fs::canonical(oldLib, ec);
  if (ec) oldReal = oldLib;
  for (const fs::path& from : libraryProjects(oldReal)) {
    std::string name = from.filename().string();
    fs::path target = freeName(newLib, name);
    if (auto m = moveFolder(from, target); !m) {
      out->failed.emplace_back(name, m.error().text());
      continue;
    }
    out->moved++;
    fs::path real = fs::canonical(target, ec);
    if (ec) real = target;
    for (Recent& e : st.entries) {
      if (e.Path != from.string() && e.Path != (oldLib / name).string()) continue;
      if (auto s = e.set("path", Value::NewString(real.string())); !s) return s;
    }
  }
  return writeState(d_.Data, st);
}

namespace {

struct DirTime {
  fs::path path;
  struct timespec mod;
};

Status copyFile(const fs::path& from, const fs::path& to, const struct stat& st) {
  int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return errnoError("open", from, errno);
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 07777);
  if (out < 0) {
    int err = errno;
    ::close(in);
    return errnoError("create", to, err);
  }
  Status result;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = errnoError("read", from, errno);
      break;
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buf + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        result = errnoError("write", to, errno);
        break;
      }
      done += w;
    }
    if (!result) break;
  }
  ::close(in);
  if (result && ::fchmod(out, st.st_mode & 07777) != 0) result = errnoError("chmod", to, errno);
  struct timespec times[2] = {st.st_mtim, st.st_mtim};
  if (result && ::futimens(out, times) != 0) result = errnoError("set the times of", to, errno);
  if (::close(out) != 0 && result) result = errnoError("close", to, errno);
  return result;
}

Status copyEntry(const fs::path& from, const fs::path& to, std::vector<DirTime>* dirs) {
  struct stat st;
  if (::lstat(from.c_str(), &st) != 0) return errnoError("stat", from, errno);
  if (S_ISDIR(st.st_mode)) {
    if (::mkdir(to.c_str(), (st.st_mode & 07777) | 0700) != 0) return errnoError("mkdir", to, errno);
    ::chmod(to.c_str(), (st.st_mode & 07777) | 0700);
    dirs->push_back({to, st.st_mtim});
    return {};
  }
  if (S_ISLNK(st.st_mode)) {
    std::error_code ec;
    fs::path text = fs::read_symlink(from, ec);
    if (ec) return Fail(Sprintf("readlink %s: %s", from.string(), ec.message()));
    if (::symlink(text.c_str(), to.c_str()) != 0) return errnoError("symlink", to, errno);
    return {};
  }
  // Opening a pipe would wait for a writer that never comes.
  if (!S_ISREG(st.st_mode))
    return Fail(Sprintf("%s cannot be copied: it is not a file, folder or link", from.string()));
  return copyFile(from, to, st);
}

// The entries of a folder in lexical order, folders walked before their contents.
Status walk(const fs::path& from, const fs::path& to, std::vector<DirTime>* dirs) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  if (ec) return Fail(Sprintf("read %s: %s", from.string(), ec.message()));
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    if (auto c = copyEntry(from / n, to / n, dirs); !c) return c;
    struct stat st;
    if (::lstat((from / n).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      if (auto w = walk(from / n, to / n, dirs); !w) return w;
    }
  }
  return {};
}

}  // namespace

Status copyProjectTree(const fs::path& from, const fs::path& to) {
  std::vector<DirTime> dirs;
  if (auto c = copyEntry(from, to, &dirs); !c) return c;
  Status result = walk(from, to, &dirs);
  // Filling a folder changed its time: the times go back on last, deepest folders first.
  for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) {
    struct timespec times[2] = {it->mod, it->mod};
    (void)::utimensat(AT_FDCWD, it->path.c_str(), times, AT_SYMLINK_NOFOLLOW);  // a time is no content
  }
  return result;
}

Value Library::locationsValue() const {
  fs::path root = LibraryRoot();
  auto free = freeSpace(root);
  Value projects = Value::NewObject();
  projects.Set("path", Value::NewString(root.string()));
  projects.Set("default", Value::NewString(libraryDefault().string()));
  projects.Set("chosen", Value::NewBool(!ReadPrefs().ProjectsFolder.empty()));
  projects.Set("free", free ? Value::NewNumber(*free) : Value::NewNull());
  projects.Set("count", Value::NewNumber(static_cast<double>(libraryProjects(root).size())));
  Value out = Value::NewObject();
  out.Set("projects", projects);
  return out;
}

std::optional<double> freeSpace(const fs::path& path) {
  std::error_code ec;
  fs::path p = fs::absolute(path, ec);
  if (ec) p = path;
  p = p.lexically_normal();
  while (!entryExists(p) && p.parent_path() != p && !p.parent_path().empty()) p = p.parent_path();
  return platform::DiskFree(p);
}

}  // namespace fw::library
