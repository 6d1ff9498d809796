#include "projectfiles/outside.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

#include "base/format.h"
#include "base/utf16.h"
#include "filmwrite/locks.h"
#include "filmwrite/paths.h"
#include "medialinks/medialinks.h"
#include "projectfiles/imports.h"
#include "projectfiles/imports_internal.h"
#include "projectfiles/internal.h"
#include "projectfiles/listing.h"
#include "projectfiles/outside_internal.h"
#include "runinfo/runinfo.h"

namespace fw::projectfiles {
namespace fs = std::filesystem;

namespace {

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& s : items) out += (out.empty() ? "" : ", ") + s;
  return out;
}

Error partly(const Error& cause, const std::vector<std::string>& landed) {
  std::string text = cause.text() + " (brought in before it: " + joined(landed) + ")";
  return Error::WithDetail(std::move(text), ErrBroughtPartly, failStatus(cause), landed);
}

Result<fs::path> resolved(const std::string& path) {
  char buf[PATH_MAX];
  if (!::realpath(path.c_str(), buf)) return Fail(SysError("resolve", path, errno));
  return fs::path(buf);
}

// A link to a place that holds the data folder (the home folder, a volume root) would let the film
// server hand out the launch key through the project; so would a link into the data folder itself,
// and a copy of either would carry the key into the project. The system's own places (devices,
// processes' environments) are no media either way. `verb` says what would have been done.
Status notAGuardedPlace(const fs::path& home, const fs::path& real, const std::string& asked,
                        std::string_view verb) {
  std::string v(verb);
  switch (medialinks::GuardOf(home, real)) {
    case medialinks::Guard::kSystem:
      return Fail(filmwrite::fileError(asked + " is one of the system's own places, so it can't be " + v));
    case medialinks::Guard::kHoldsData:
      return Fail(filmwrite::fileError(asked + " holds Studio's own data folder, so it can't be " + v + ": " +
                                       (v == "linked" ? "link" : "copy") +
                                       " the folder that holds the media instead"));
    case medialinks::Guard::kInData:
      return Fail(filmwrite::fileError(asked + " is in Studio's own data folder, so it can't be " + v));
    case medialinks::Guard::kFree:
      break;
  }
  return {};
}

// The bytes a bring-in copy of the entry writes, walked as bringCopy walks it.
std::uint64_t copySize(const fs::path& source, const struct stat& facts) {
  if (!S_ISDIR(facts.st_mode)) return static_cast<std::uint64_t>(facts.st_size);
  std::uint64_t total = 0;
  for (const std::string& name : EntryNames(source)) {
    struct stat st;
    if (name.starts_with(".") || ::lstat((source / name).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) total += copySize(source / name, st);
  }
  return total;
}

Status copyTree(const fs::path& source, const fs::path& target, const struct stat& facts, CopyGuard* guard) {
  unsigned mode = (facts.st_mode & 07777) | 0700;
  if (::mkdir(target.c_str(), mode) != 0) return Fail(SysError("mkdir", target, errno));
  if (::chmod(target.c_str(), mode) != 0) return Fail(SysError("chmod", target, errno));
  for (const std::string& name : EntryNames(source)) {
    if (name.starts_with(".")) continue;
    fs::path from = source / name, to = target / name;
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0) return Fail(SysError("stat", from, errno));
    if (S_ISLNK(st.st_mode)) {
      std::error_code ec;
      fs::path text = fs::read_symlink(from, ec);
      if (ec) return Fail(filmwrite::fileError(Sprintf("readlink %s: %s", from.string(), ec.message()), 500));
      if (::symlink(text.c_str(), to.c_str()) != 0) return Fail(SysError("symlink", to, errno));
    } else if (S_ISDIR(st.st_mode)) {
      if (auto s = copyTree(from, to, st, guard); !s) return s;
    } else if (S_ISREG(st.st_mode)) {
      if (auto s = copyPlain(from, to, st.st_mode & 07777, guard); !s) return s;
    }
  }
  return {};
}

void removeTree(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

// Makes the link under the folder's import lock, unless one there already leads to the same place.
Result<fs::path> landLink(filmwrite::Pipeline& w, const fs::path& dest, const std::string& name,
                          const fs::path& real) {
  filmwrite::Release unlock = w.locks().Queue(importKey(dest));
  if (auto same = linkTo(dest, real)) return dest / *same;
  fs::path at = dest / freeIn(dest, name);
  if (::symlink(real.c_str(), at.c_str()) != 0) return Fail(SysError("symlink", at, errno));
  return at;
}

// Copies outside the lock, then names the copy under it; the copy never survives a failure. Only
// files and folders are copied, and only when they fit.
Result<fs::path> landCopy(filmwrite::Pipeline& w, const fs::path& dest, const std::string& name,
                          const fs::path& real, const std::string& asked, const UploadRoom& room) {
  struct stat facts;
  if (::stat(real.c_str(), &facts) != 0) return Fail(SysError("stat", real, errno));
  // Reading a device never ends, and opening a pipe waits for a writer that may never come.
  if (!S_ISREG(facts.st_mode) && !S_ISDIR(facts.st_mode))
    return Fail(filmwrite::fileError(asked +
                                     " is not a file or a folder (a device, a pipe or a socket), so it can't "
                                     "be copied"));
  std::uint64_t size = copySize(real, facts);
  if (size > kUploadCap)
    return Fail(filmwrite::fileError(Sprintf("%s is more than the 64 GiB a copy may be", asked), 413));
  if (auto st = checkRoom(room, dest, size, name); !st) return Fail(st.error());
  // The name is shortened in the temporary one, whose own additions must fit the 255 bytes too.
  std::string short_ = name.substr(0, Utf8PrefixBytes(name, 200));
  fs::path tmp = dest / Sprintf(".%s.%d.%d.importing", short_, static_cast<int>(::getpid()), nextCopyCount());
  if (auto st = bringCopy(real, tmp, facts); !st) {
    removeTree(tmp);
    return Fail(st.error());
  }
  filmwrite::Release unlock = w.locks().Queue(importKey(dest));
  for (;;) {
    fs::path at = dest / freeIn(dest, name);
    // Another process may take the name between the look and the rename: then the next one is tried.
    if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, at.c_str(), RENAME_NOREPLACE) == 0) return at;
    if (errno == EEXIST) continue;
    int err = errno;
    removeTree(tmp);
    return Fail(SysError("rename", tmp, err));
  }
}

// A full path the system reads as written: absolute, and without a NUL, where the system would stop.
bool fullPath(std::string_view path) {
  return path.find('\0') == std::string_view::npos && fs::path(std::string(path)).is_absolute();
}

Result<std::string> bringOne(filmwrite::Pipeline& w, const fs::path& data, const fs::path& root,
                             const fs::path& dest, const std::string& path, bool link,
                             const UploadRoom& room) {
  if (!fullPath(path)) return Fail(filmwrite::fileError("a full path, please"));
  auto real = resolved(path);
  if (!real) return Fail(real.error());
  std::string base = real->filename().string();
  std::string name = filmwrite::cleanName(base);
  if (name.empty() || name.starts_with(".")) return Fail(filmwrite::fileError(base + " can't be named here"));
  if (auto st = notAGuardedPlace(data, *real, path, link ? "linked" : "copied"); !st) return Fail(st.error());
  Result<fs::path> at;
  if (link) {
    if (auto st = medialinks::Add(data, {*real}); !st) return Fail(st.error());
    at = landLink(w, dest, name, *real);
  } else {
    at = landCopy(w, dest, name, *real, path, room);
  }
  if (!at) return Fail(at.error());
  return posixRel(root, *at);
}

}  // namespace

const std::vector<std::string>* broughtBefore(const Error& e) {
  return e.Is(ErrBroughtPartly) ? e.Detail<std::vector<std::string>>() : nullptr;
}

std::string freeIn(const fs::path& folder, const std::string& name) {
  auto dot = name.rfind('.');
  std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : name.substr(dot);
  for (int n = 1;; n++) {
    std::string cand = n == 1 ? name : Sprintf("%s %d%s", stem, n, ext);
    struct stat st;
    if (::lstat((folder / cand).c_str(), &st) != 0 && errno == ENOENT) return cand;
  }
}

std::optional<std::string> linkTo(const fs::path& folder, const fs::path& target) {
  for (const std::string& name : EntryNames(folder)) {
    struct stat st;
    fs::path p = folder / name;
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;
    char buf[PATH_MAX];
    if (::realpath(p.c_str(), buf) && target == fs::path(buf)) return name;
  }
  return std::nullopt;
}

namespace {

// Opens the source of a copy for reading without waiting: a regular file once open, or an error.
Result<int> openSource(const fs::path& source, bool noFollow) {
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (noFollow ? O_NOFOLLOW : 0));
  if (in < 0) return Fail(SysError("open", source, errno));
  struct stat st;
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    int err = errno;
    ::close(in);
    if (err) return Fail(SysError("stat", source, err));
    return Fail(filmwrite::fileError(source.string() +
                                     " is not a file (a device, a pipe or a socket), so it can't be "
                                     "copied"));
  }
  int flags = ::fcntl(in, F_GETFL);
  if (flags >= 0) (void)::fcntl(in, F_SETFL, flags & ~O_NONBLOCK);
  return in;
}

}  // namespace

Status copyPlain(const fs::path& source, const fs::path& target, unsigned mode, CopyGuard* guard) {
  errno = 0;
  auto opened = openSource(source, guard && guard->NoFollow);
  if (!opened) return Fail(opened.error());
  int in = *opened;
  int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 07777);
  if (out < 0) {
    int err = errno;
    ::close(in);
    return Fail(filmwrite::fileError(SysError("create", target, err).text(), err == EEXIST ? 409 : 500));
  }
  int err = ::fchmod(out, mode & 07777) != 0 ? errno : 0;
  bool over = false;
  std::unique_ptr<char[]> buf(new char[1 << 20]);
  while (!err && !over) {
    ssize_t n = ::read(in, buf.get(), 1 << 20);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    if (n <= 0) break;
    if (guard) {
      guard->Copied += static_cast<std::uint64_t>(n);
      over = guard->Copied > guard->Cap;
    }
    for (ssize_t done = 0; done < n && !err && !over;) {
      ssize_t w = ::write(out, buf.get() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0)
        err = errno;
      else
        done += w;
    }
  }
  if (::close(out) != 0 && !err) err = errno;
  ::close(in);
  if (over) {
    ::unlink(target.c_str());
    return Fail(filmwrite::fileError(source.string() +
                                         " grew while it was copied, past what was room for: the copy "
                                         "was stopped",
                                     413));
  }
  if (err) {
    ::unlink(target.c_str());
    return Fail(SysError("copy to", target, err));
  }
  return {};
}

Status bringCopy(const fs::path& source, const fs::path& temporary, const struct stat& facts) {
  // What was measured, and a little more for a file still being written; never past the cap.
  std::uint64_t measured = copySize(source, facts);
  CopyGuard guard{.NoFollow = true, .Cap = std::min<std::uint64_t>(measured + kRoomKept, kUploadCap)};
  if (S_ISDIR(facts.st_mode)) return copyTree(source, temporary, facts, &guard);
  if (auto st = copyPlain(source, temporary, facts.st_mode & 07777, &guard); !st) return st;
  if (::utimensat(AT_FDCWD, temporary.c_str(), nullptr, 0) != 0)
    return Fail(SysError("touch", temporary, errno));
  return {};
}

Result<std::vector<std::string>> bringIn(filmwrite::Pipeline& w, const fs::path& data, const fs::path& rootIn,
                                         std::string_view into, const std::vector<std::string>& paths,
                                         std::string_view mode, bool anywhere, const UploadRoom& room) {
  fs::path root = fs::absolute(rootIn).lexically_normal();
  if (!anywhere && into != "assets" && !into.starts_with("assets/"))
    return Fail(filmwrite::fileError("media goes in assets/"));
  fs::path dest = root;
  if (!into.empty()) {
    auto in = filmwrite::fileInside(root, into, {});
    if (!in) return Fail(in.error());
    dest = *in;
  }
  if (auto st = MakeParents(dest); !st) return Fail(st.error());
  std::vector<std::string> landed;
  for (const std::string& path : paths) {
    auto one = bringOne(w, data, root, dest, path, mode == "link", room);
    if (!one) return Fail(landed.empty() ? one.error() : partly(one.error(), landed));
    landed.push_back(std::move(*one));
  }
  return landed;
}

Result<std::string> relinkFile(const fs::path& data, const fs::path& root, std::string_view path,
                               std::string_view to) {
  auto abs = filmwrite::entryInside(root, path);
  if (!abs) return Fail(abs.error());
  struct stat st;
  if (::lstat(abs->c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
    return Fail(filmwrite::fileError(std::string(path) + " is not a link"));
  if (!fullPath(to)) return Fail(filmwrite::fileError("a full path, please"));
  auto real = resolved(std::string(to));
  if (!real) return Fail(real.error());
  if (auto ok = notAGuardedPlace(data, *real, std::string(to), "linked"); !ok) return Fail(ok.error());
  if (auto ok = medialinks::Add(data, {*real}); !ok) return Fail(ok.error());
  fs::path tmp = abs->string() + Sprintf(".%d.linking", static_cast<int>(::getpid()));
  ::unlink(tmp.c_str());  // left by a relink that never finished
  if (::symlink(real->c_str(), tmp.c_str()) != 0) return Fail(SysError("symlink", tmp, errno));
  if (::rename(tmp.c_str(), abs->c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return Fail(SysError("rename", tmp, err));
  }
  return std::string(path);
}

Result<std::string> collectFile(const fs::path& data, const fs::path& root, std::string_view path) {
  auto abs = filmwrite::entryInside(root, path);
  if (!abs) return Fail(abs.error());
  struct stat ls;
  if (::lstat(abs->c_str(), &ls) != 0 || !S_ISLNK(ls.st_mode)) return std::string(path);
  auto readable = filmwrite::fileInside(root, path, data);
  if (!readable) return Fail(readable.error());
  auto real = resolved(abs->string());
  if (!real) return Fail(real.error());
  struct stat facts;
  if (::stat(real->c_str(), &facts) != 0) return Fail(SysError("stat", *real, errno));
  fs::path tmp = abs->parent_path() /
                 Sprintf(".%s.%d.collecting", abs->filename().string(), static_cast<int>(::getpid()));
  removeTree(tmp);  // left by a collect that never finished
  CopyGuard guard{.NoFollow = true, .Cap = kUploadCap};
  Status copied = S_ISDIR(facts.st_mode) ? copyTree(*real, tmp, facts, &guard)
                                         : copyPlain(*real, tmp, facts.st_mode & 07777, &guard);
  if (!copied) {
    removeTree(tmp);
    return Fail(copied.error());
  }
  if (!S_ISDIR(facts.st_mode)) {
    // A file replaces the link in one step.
    if (::rename(tmp.c_str(), abs->c_str()) != 0) {
      int err = errno;
      removeTree(tmp);
      return Fail(SysError("rename", tmp, err));
    }
    return std::string(path);
  }
  // A folder cannot be renamed over a link: the link goes first, and comes back when the rename fails.
  std::error_code ec;
  fs::path text = fs::read_symlink(*abs, ec);
  if (ec || ::unlink(abs->c_str()) != 0) {
    removeTree(tmp);
    return Fail(SysError("remove", *abs, ec ? ec.value() : errno));
  }
  if (::rename(tmp.c_str(), abs->c_str()) != 0) {
    int err = errno;
    removeTree(tmp);
    Error failed = SysError("rename", tmp, err);
    if (::symlink(text.c_str(), abs->c_str()) != 0)
      return Fail(filmwrite::fileError(failed.text() + "; and the link could not be made again: " +
                                           std::strerror(errno) + " (it led to " + text.string() + ")",
                                       500));
    return Fail(failed);
  }
  return std::string(path);
}

}  // namespace fw::projectfiles
