/*
 * Takes uploads into a folder tree, makes folders there, sends entries to the trash, and turns the
 * failures of those operations into HTTP replies. An upload runs in a fixed order: the path is
 * cleaned and checked, its parent folders are made, the bytes are streamed and hashed into a
 * hidden file in the target folder, and that file is then renamed to a free name. Only the
 * renaming step holds the folder's lock, so a slow upload does not hold up others to the same
 * folder. The size and digest gathered while receiving are what the naming step uses to recognise
 * a file that is already there.
 */
#include "projectfiles/imports.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <set>
#include <thread>

#include "base/digest.h"
#include "base/encode.h"
#include "base/format.h"
#include "base/paths.h"
#include "base/process.h"
#include "filmdoc/markup.h"
#include "filmops/filmops.h"
#include "filmwrite/locks.h"
#include "filmwrite/paths.h"
#include "guard/recycle.h"
#include "platform/desktop.h"
#include "project/project.h"
#include "projectfiles/imports_internal.h"
#include "route/answer.h"
#include "trash/trash.h"

namespace fw::projectfiles {
namespace fs = std::filesystem;

namespace {

// Shared by all threads of the process, hence atomic; both counter functions below draw from it,
// so their values interleave.
std::atomic<unsigned> copyCounter{0};

std::string_view trimSpace(std::string_view s) {
  auto b = s.find_first_not_of(" \t\r\n\v\f");
  // Blank input must leave here, since the length computed below makes no sense from npos. For "
  // ab " the first kept index is 2 and the last is 3, so the length is 3 - 2 + 1 = 2. The result
  // is a view into the caller's text, which has to outlive it.
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n\v\f") - b + 1);
}

std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The cleaned target of an asked path, checked inside the root; its folders are made.
Result<std::string> cleanedTarget(const fs::path& root, std::string_view rel, fs::path* abs) {
  // The path is checked as it was asked, before any cleaning, and the cleaned form is checked
  // again below. Nothing is created on disk here: the callers run MakeParents themselves. `abs` is
  // set only on success.
  if (auto st = filmwrite::askedInside(root, rel); !st) return Fail(st.error());
  auto named = filmwrite::cleanLast(rel);
  if (!named) return Fail(named.error());
  // The answer names the file where it lands: "a/./b" and "a//b" are "a/b".
  std::string cleaned = CleanPath(*named, false);
  auto in = filmwrite::fileInside(root, cleaned, {});
  if (!in) return Fail(in.error());
  *abs = *in;
  return cleaned;
}

// The upload written to a fresh hidden file beside the target while hashed; gives its size.
struct Received {
  fs::path tmp;
  std::uint64_t size = 0;
  std::string digest;
};

std::string sizeText(double bytes) {
  // Decimal units, not binary ones: 67108864 bytes read as "67.1 MB", and 1.5e9 as "1.5 GB".
  if (bytes >= 1e9) return Sprintf("%.1f GB", bytes / 1e9);
  return Sprintf("%.1f MB", bytes / 1e6);
}

Error noRoom(std::string text) { return filmwrite::fileError(std::move(text), 507); }

// Whether `more` bytes still fit beside the room kept; none when the volume cannot be asked.
bool roomFor(const UploadRoom& room, const fs::path& dir, std::uint64_t more, double* free) {
  // An unknown amount of room counts as enough. `free` is written only when the volume answered,
  // which is the case whenever the result is false, so callers may print it after a refusal.
  if (!room.Free) return true;
  auto f = room.Free(dir);
  if (!f) return true;
  *free = *f;
  // With 64 MiB kept, an upload of 100 MiB needs at least 164 MiB free.
  return *f >= static_cast<double>(more + kRoomKept);
}

Result<Received> receive(const fs::path& dir, const std::string& name, const Source& src, const UploadRoom& room) {
  // An announced size that cannot fit is refused before a temporary file exists, so there is
  // nothing to remove on this path.
  if (room.Expected)
    if (auto st = checkRoom(room, dir, *room.Expected, name); !st) return Fail(st.error());
  double free = 0;
  Received r;
  // The temporary file lies in the target's own folder, so landing it is a rename within that
  // folder rather than a copy. Process id, time and counter keep concurrent uploads apart, and
  // O_EXCL turns a remaining clash into an error instead of overwriting another upload.
  r.tmp = dir / Sprintf(".%d.%d%03d.importing", static_cast<int>(::getpid()), nowMs(), nextCopyCounter());
  int fd = ::open(r.tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return Fail(SysError("create", r.tmp, errno));
  Digester d(DigestKind::SHA256);
  int writeErr = 0;
  bool full = false;
  std::uint64_t nextCheck = room.CheckEvery;
  Status got = src([&](std::string_view piece) {
    // A body that says nothing of its size, or says too little, must not fill the disk.
    if (r.size >= nextCheck) {
      nextCheck = r.size + room.CheckEvery;
      if (!roomFor(room, dir, 0, &free)) {
        full = true;
        return false;
      }
    }
    // Hashed once per piece, ahead of the loop, because write may take a piece in several parts
    // and the loop shortens `piece` as it goes.
    d.add(piece);
    while (!piece.empty()) {
      ssize_t n = ::write(fd, piece.data(), piece.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        writeErr = errno;
        return false;
      }
      piece.remove_prefix(static_cast<std::size_t>(n));
      r.size += static_cast<std::uint64_t>(n);
    }
    return true;
  });
  // Closed before any outcome is judged, so every path below has released the descriptor; close
  // can itself report a write that failed late.
  int closeErr = ::close(fd) != 0 ? errno : 0;
  auto drop = [&](Error e) {
    ::unlink(r.tmp.c_str());
    return Fail(std::move(e));
  };
  // The order matters: when the callback refuses a piece, the source fails too, with a less exact
  // error. The causes noted in `full` and `writeErr` are therefore looked at before `got`.
  if (full)
    return drop(noRoom(Sprintf("this disk is nearly full, so %s was not kept: %s is free", name, sizeText(free))));
  if (writeErr == ENOSPC) return drop(noRoom(Sprintf("this disk is full, so %s was not kept", name)));
  if (writeErr) return drop(SysError("write", r.tmp, writeErr));
  if (!got) return drop(got.error());
  if (closeErr) return drop(SysError("close", r.tmp, closeErr));
  if (r.size == 0) return drop(filmwrite::fileError("the file is empty", 400));
  r.digest = d.hex();
  return r;
}

std::set<std::string> namesIn(const fs::path& dir) {
  std::set<std::string> names;
  std::error_code ec;
  // The error_code forms do not throw; a failed listing ends the loop and gives the names gathered
  // so far. A name missing from the set costs only the duplicate check in land, which then goes on
  // to the next number.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    names.insert(it->path().filename().string());
  return names;
}

std::string numbered(const std::string& cleaned, int n) {
  if (n == 1) return cleaned;
  std::string ext = FileExtension(cleaned);
  // The number goes before the extension: "assets/a.png" with n = 2 becomes "assets/a 2.png".
  return cleaned.substr(0, cleaned.size() - ext.size()) + " " + std::to_string(n) + ext;
}

// Under the folder's import lock: moves the received file to the first free candidate, or drops it
// for a same-named file holding the same bytes. Gives the landed path.
Result<std::string> land(filmwrite::Pipeline& w, const fs::path& root, const std::string& cleaned,
                         const fs::path& dir, const Received& r) {
  // Held until return, so that the listing, the comparisons and the rename form one step among
  // imports into this folder. Other programs do not take this lock, which is why the rename below
  // still guards against them.
  filmwrite::Release unlock = w.locks().Queue(importKey(dir));
  std::set<std::string> names = namesIn(dir);
  for (int n = 1;; n++) {
    std::string cand = numbered(cleaned, n);
    auto abs = filmwrite::fileInside(root, cand, {});
    if (!abs) return Fail(abs.error());
    struct stat st, ls;
    if (::stat(abs->c_str(), &st) != 0) {
      // stat follows links, so ENOENT means either that the name is free or that a link there has
      // no target; the lstat below tells the two apart.
      if (errno != ENOENT) continue;
      // Nothing there, or a link that leads nowhere: the link itself gives way.
      bool danglingLink = ::lstat(abs->c_str(), &ls) == 0;
      // RENAME_NOREPLACE would report a dangling link as an existing entry, so that case takes the
      // plain, replacing rename. For a free name the flag makes check and move atomic, and a file
      // that appeared in between is kept.
      int rc = danglingLink ? ::rename(r.tmp.c_str(), abs->c_str())
                            : ::renameat2(AT_FDCWD, r.tmp.c_str(), AT_FDCWD, abs->c_str(), RENAME_NOREPLACE);
      if (rc == 0) return cand;
      if (errno == EEXIST) continue;  // taken from outside this process meanwhile
      return Fail(SysError("rename", *abs, errno));
    }
    // The cheap tests come first, so only a regular file of equal size is hashed. The name must
    // also be listed exactly as spelled: where the file system ignores case, stat finds "A.png"
    // when asked for "a.png", and that is not taken as the same name.
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != r.size ||
        !names.contains(abs->filename().string()))
      continue;
    auto same = digestOf(*abs);
    if (!same) return Fail(same.error());
    // The search stops at the first match or free name. If "a.png" differs and "a 2.png" holds
    // these bytes, "a 2.png" is the answer; a twin at "a 3.png" is not found while "a 2.png" is
    // free.
    if (*same == r.digest) {
      ::unlink(r.tmp.c_str());
      return cand;
    }
  }
}

}  // namespace

Error SysError(std::string_view what, const fs::path& p, int err) {
  return filmwrite::fileError(Sprintf("%s %s: %s", std::string(what), p.string(), std::strerror(err)), 500);
}

Status MakeParents(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Fail(filmwrite::fileError(Sprintf("mkdir %s: %s", dir.string(), ec.message()), 500));
  return {};
}

unsigned nextCopyCount() { return copyCounter.fetch_add(1) + 1; }
// Runs from 0 to 999, which fits the three padded digits of the temporary name.
unsigned nextCopyCounter() { return nextCopyCount() % 1000; }

std::string importKey(const fs::path& folder) {
  char buf[PATH_MAX];
  // Resolving links lets two spellings of one folder share a lock. A folder that cannot be
  // resolved is keyed by the path as given.
  std::string real = ::realpath(folder.c_str(), buf) ? std::string(buf) : folder.string();
  return std::string("import") + '\0' + real;
}

Source BodySource(route::Ctx& c) {
  // The context is captured by reference, so the returned source must be used before the request
  // ends.
  return [&c](const std::function<bool(std::string_view)>& write) -> Status {
    bool tooLarge = false;
    if (c.ReadBodyTo(kUploadCap, write, &tooLarge)) return {};
    if (tooLarge) return Fail(ErrTooLarge);
    return Fail(filmwrite::fileError("could not read the body", 400));
  };
}

std::optional<std::uint64_t> AnnouncedLength(const route::Ctx& c) {
  std::string length = c.Get("Content-Length");
  // At most 19 digits are accepted, since any such number fits in 64 bits, whereas a 20-digit one
  // may not and would make stoull throw.
  if (length.empty() || length.find_first_not_of("0123456789") != std::string::npos || length.size() >= 20)
    return std::nullopt;
  return std::stoull(length);
}

UploadRoom DiskRoom(std::optional<std::uint64_t> expected) {
  return {.Expected = expected, .Free = platform::DiskFree};
}

Status checkRoom(const UploadRoom& room, const fs::path& dir, std::uint64_t bytes, std::string_view name) {
  double free = 0;
  if (roomFor(room, dir, bytes, &free)) return {};
  return Fail(noRoom(Sprintf("there is no room for %s on this disk: it is %s and %s is free", std::string(name),
                             sizeText(static_cast<double>(bytes)), sizeText(free))));
}

Result<std::string> importFile(filmwrite::Pipeline& w, const fs::path& root, std::string_view rel,
                               const Source& src, const UploadRoom& room) {
  fs::path abs;
  auto cleaned = cleanedTarget(root, rel, &abs);
  if (!cleaned) return Fail(cleaned.error());
  fs::path dir = abs.parent_path();
  if (auto st = MakeParents(dir); !st) return Fail(st.error());
  auto got = receive(dir, abs.filename().string(), src, room);
  if (!got) return Fail(got.error());
  auto landed = land(w, root, *cleaned, dir, *got);
  // receive removes its own file when it fails, so only a failed landing leaves one here. On
  // success it has already been renamed or dropped as a duplicate.
  if (!landed) ::unlink(got->tmp.c_str());
  return landed;
}

Result<std::string> makeFolder(const fs::path& root, std::string_view rel) {
  fs::path abs;
  auto cleaned = cleanedTarget(root, rel, &abs);
  if (!cleaned) return Fail(cleaned.error());
  struct stat ls;
  // lstat makes a dangling link count as taken too.
  if (::lstat(abs.c_str(), &ls) == 0) return Fail(filmwrite::fileError(*cleaned + " is already there", 409));
  // Given the new folder itself, not its parent, so this one call makes the whole chain.
  if (auto st = MakeParents(abs); !st) return Fail(st.error());
  fs::path keep = abs / ".gitkeep";
  int fd = ::open(keep.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Fail(SysError("create", keep, errno));
  ::close(fd);
  return *cleaned;
}

Status trashFile(const fs::path& root, std::string_view rel, const trash::Places& trash) {
  auto abs = filmwrite::entryInside(root, rel);
  if (!abs) return Fail(abs.error());
  struct stat ls;
  // lstat looks at the entry itself, so a link is recognised as one even when its target is gone.
  if (::lstat(abs->c_str(), &ls) != 0)
    return Fail(filmwrite::fileError(std::string(rel) + " is not there", 404));
  if (S_ISLNK(ls.st_mode)) {
    // Only the link goes; the file it leads to may be the person's own, outside the project.
    if (::unlink(abs->c_str()) != 0) return Fail(SysError("remove", *abs, errno));
    return {};
  }
  return trash::Move(*abs, trash);
}

std::string unreadableOf(const ToolPaths& tools, const fs::path& data, const fs::path& root, std::string_view rel) {
  std::string_view kind = filmdoc::ClipKind(rel);
  bool picture = kind == "still" || kind == "video";
  if (!picture && kind != "sound") return "";
  auto abs = filmwrite::fileInside(root, rel, data);
  if (!abs) return "";
  if (!LookPath(tools.Ffprobe)) return "";
  std::vector<std::string> argv = {tools.Ffprobe, "-v", "error", "-select_streams", picture ? "v:0" : "a:0",
                                   "-show_entries", picture ? "stream=width,height" : "stream=codec_type",
                                   "-of", "csv=p=0", abs->string()};
  const char* fallback = picture ? "there is no picture in it" : "there is no sound in it";
  auto r = Run({.argv = argv}, {}, std::chrono::seconds(30));
  // A probe that could not run or ran too long says nothing about the file, so no fault is
  // reported.
  if (!r || r->timedOut) return "";
  if (r->code != 0) {
    std::string line = lastLine(r->err);
    std::string prefix = abs->string() + ": ";
    // Drops the leading path from the tool's message, so the answer does not show where the file
    // lies on disk.
    if (line.starts_with(prefix)) line = line.substr(prefix.size());
    return line.empty() ? fallback : line;
  }
  std::string_view out = trimSpace(r->out);
  if (!picture) return out.starts_with("audio") ? "" : fallback;
  // Only the first line counts, expected as "width,height": "1920,1080" passes, while "0,0" or a
  // line without a comma gives the fallback text.
  std::string_view first = out.substr(0, out.find('\n'));
  auto comma = first.find(',');
  if (comma == std::string_view::npos) return fallback;
  auto positive = [](std::string_view s) {
    s = trimSpace(s);
    // Judged by characters alone, so no number is parsed and a long one cannot overflow: digits
    // only, at least one of them not 0.
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos &&
           s.find_first_not_of('0') != std::string_view::npos;
  };
  return positive(first.substr(0, comma)) && positive(first.substr(comma + 1)) ? "" : fallback;
}

Result<std::string> digestOf(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(SysError("open", file, errno));
  Digester d(DigestKind::SHA256);
  std::unique_ptr<char[]> buf(new char[1 << 16]);
  for (;;) {
    ssize_t n = ::read(fd, buf.get(), 1 << 16);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may change errno.
      int err = errno;
      ::close(fd);
      return Fail(SysError("read", file, err));
    }
    if (n == 0) break;
    d.add(std::string_view(buf.get(), static_cast<std::size_t>(n)));
  }
  ::close(fd);
  return d.hex();
}

std::string lastLine(std::string_view text) {
  // Trimming first keeps a final newline from yielding an empty last line: "a\nb\n" gives "b".
  std::string_view t = trimSpace(text);
  auto nl = t.rfind('\n');
  return std::string(trimSpace(nl == std::string_view::npos ? t : t.substr(nl + 1)));
}

int failStatus(const Error& err) {
  // The first match wins; an ErrFile failure carries its own status, and an error of no known kind
  // ends as 500.
  if (trash::AsRefused(err)) return 409;
  if (err.Is(filmwrite::ErrFile)) return err.HttpStatus();
  if (err.Is(project::ErrNotInside)) return 400;
  if (err.Is(filmops::ErrConflict)) return 409;
  if (err.Is(filmops::ErrInvalid)) return 422;
  return 500;
}

void fileFail(route::Ctx& c, const Error& err) {
  // A true result means the reply has already been sent, so nothing more may be written to the
  // context.
  if (guard::recycleFail(c, err)) return;
  if (err.Is(filmwrite::ErrFile)) return route::fail(c, err);
  route::fail(c, failStatus(err), err.text());
}

}  // namespace fw::projectfiles
