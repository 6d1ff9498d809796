// Small-file helpers shared by every package.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/error.h"

namespace fw {

// Reads a whole file.
Result<std::string> ReadFile(const std::filesystem::path& path);

// A file reached below its folder through a link, a step on the way that is a link or no folder, a
// file that is no regular one, or a path that leaves the folder.
inline constexpr ErrorId ErrNotReal{"not a real file of its folder"};
// OpenBeneath's failure when the file, or a folder on the way, does not exist.
inline constexpr ErrorId ErrNoSuchFile{"no such file"};
// Opens the regular file `rel` ("/"-separated; an empty, "." or ".." segment is refused) below the
// folder `dir` for reading, following no link below `dir` (`dir` itself is opened as named): each
// folder on the way is opened from the one before it and the file from the last, so a link swapped
// in at any step between a caller's look and this open is refused, never followed. Gives the open
// descriptor, blocking, which the caller closes. Errors: ErrNotReal ("<path> is a link" …),
// ErrNoSuchFile ("open <path>: No such file or directory"), the system's ("open <path>: <reason>").
Result<int> OpenBeneath(const std::filesystem::path& dir, std::string_view rel);
// Reads the whole of such a file.
Result<std::string> ReadBeneath(const std::filesystem::path& dir, std::string_view rel);

// Hands the file's bytes to `each` in pieces of up to 1 MiB, in order, without holding the whole
// file; an open or read failure is the system's, after the pieces read before it.
Status ReadChunks(const std::filesystem::path& path, const std::function<void(std::string_view)>& each);

// A file left unread because it is larger than its reader takes.
inline constexpr ErrorId ErrFileTooLarge{"file too large"};
// Reads a whole file when it holds at most `limit` bytes, into one buffer of its size. A larger file
// (also one that grows past the limit while it is read) is not kept: ErrFileTooLarge, with the size
// seen in `*size` when it is given. Other failures are the system's.
Result<std::string> ReadFileAtMost(const std::filesystem::path& path, std::uintmax_t limit,
                                   std::uintmax_t* size = nullptr);

// How WriteFileAtomic makes its temporary file and moves it into place.
struct AtomicWrite {
  unsigned Mode = 0644;   // the new file's permission bits, set exactly (the umask does not narrow them)
  bool Flush = true;      // the bytes reach the disk before the rename; false leaves them to the
                          // system's write-back, for files as cheap to make again as a checkout's
  bool Suffixed = false;  // the temporary file is TempSuffixed(path) rather than TempBeside(path)
  int RenameTries = 1;    // how often the rename is tried, as RenameRetrying does
  // The temporary file's name, where the file's readers know it by its name; empty: as Suffixed says.
  std::filesystem::path Temp;
};

// Replaces `path` with `data` atomically: the bytes go to a temporary file beside the target, are
// flushed to disk (unless `how` says not) and renamed into place, so a reader sees the old file or the
// new one, never a part. On any failure the target is as it was, no temporary file is left, and the
// error names the step (create, write, chmod, flush, close, rename) and the file. A mode that lets
// everyone read is not a failure where the file system keeps no modes (a FAT stick refuses chmod).
Status WriteFileAtomic(const std::filesystem::path& path, std::string_view data, const AtomicWrite& how);
// WriteFileAtomic with `mode` as the permission bits (0600 for secrets) and the other choices as above.
Status WriteFileAtomic(const std::filesystem::path& path, std::string_view data, unsigned mode = 0644);

// How CreateFileExclusive puts its file in place: link(2) as `link` (0, or -1 with errno set); the
// machine's own by default.
using LinkFunc = std::function<int(const char* from, const char* to)>;
// Creates `path` with `data` only when nothing is there yet: written to a temporary file, flushed and
// linked into place, so a failed or concurrent write never leaves a partial file. Where the file
// system has no hard links (FAT, exFAT, some network folders refuse them), the file is created
// exclusively and written in place instead, and removed again when the write fails; modes as
// WriteFileAtomic sets them. Returns false (and no error) when the file already existed.
Result<bool> CreateFileExclusive(const std::filesystem::path& path, std::string_view data,
                                 unsigned mode = 0644, const LinkFunc& link = {});

// How removeAllRetry removes and waits; the machine's own by default.
struct RemoveDeps {
  std::function<std::error_code(const std::filesystem::path&)> removeAll;
  std::function<void(std::chrono::milliseconds)> sleep;
};
RemoveDeps MachineRemove();
// Removes a file or folder tree (a missing one is success), retrying a retryable failure up to n
// times after 100, 200, 300 … ms; gives the last error ("remove <path>: <reason>").
Status removeAllRetry(const std::filesystem::path& path, int n, const RemoveDeps& deps = MachineRemove());

// The one name of a project folder however it is spelled: absolute, cleaned, links resolved; when
// resolving fails (the folder does not exist yet) the absolute cleaned form.
std::string RootKey(const std::filesystem::path& path);

// A unique temporary name beside `path` (".<name>.tmp-<pid>-<random>").
std::filesystem::path TempBeside(const std::filesystem::path& path);

// The temporary name "<path>.<12 lowercase hex digits>.tmp", the digits from 6 bytes of the system's
// secure random source (of the clock and an address in the unlikely case that it fails); the studio's
// watcher passes over names of this shape.
std::filesystem::path TempSuffixed(const std::filesystem::path& path);

// Renames `from` over `to`, trying up to `tries` times with pauses of 20 ms doubling between tries
// (9 tries wait 5.1 s in all); the last failure is returned and `from` is left for the caller.
Status RenameRetrying(const std::filesystem::path& from, const std::filesystem::path& to, int tries);

// How many times a checkout-like write tries its rename before it gives up.
inline constexpr int kCheckoutRenameTries = 9;
// How the history and the media cache write their small files: the temporary name TempSuffixed
// gives, the rename tried kCheckoutRenameTries times, and the bytes left to the system's write-back
// as a git checkout leaves them.
inline AtomicWrite CheckoutWrite(unsigned mode) {
  return {.Mode = mode, .Flush = false, .Suffixed = true, .RenameTries = kCheckoutRenameTries};
}

// Copies all bytes of the source into the target (created or truncated, mode 0644); the error names
// the step (open, create, read, write, close) and the file.
Status CopyFile(const std::filesystem::path& src, const std::filesystem::path& dst);
// CopyFile of the file OpenBeneath opens below `dir`; `mode`, when given, gets its permission bits.
Status CopyFileBeneath(const std::filesystem::path& dir, std::string_view rel,
                       const std::filesystem::path& dst, unsigned* mode = nullptr);
// The same as CopyFile: this platform's file systems give no copy-on-write clone to rely on.
Status CloneFile(const std::filesystem::path& src, const std::filesystem::path& dst);

}  // namespace fw
