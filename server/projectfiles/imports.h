// Putting files into a folder tree (a project, or the Saved library's root), making folders in it
// and sending entries to the trash; and the failure replies every file route shares.
//   auto landed = importFile(writes, root, "assets/a.png", bodySource);  // "assets/a.png" or
//   "assets/a 2.png" if (!landed) return fileFail(c, landed.error()); std::string why = unreadableOf(root,
//   *landed);                // "" when ffprobe can use it
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/error.h"
#include "base/files.h"
#include "filmwrite/filmwrite.h"
#include "route/web.h"
#include "trash/trash.h"

namespace fw::projectfiles {

// The largest upload one request may carry: 64 GiB.
inline constexpr std::uint64_t kUploadCap = 68719476736ULL;
// An upload's body went past kUploadCap (answered 413 "request body too large").
inline constexpr ErrorId ErrTooLarge{"request body too large"};

// Pours the bytes of an upload into `write` as they come; fails when they cannot all be read, or
// when `write` refused a piece (it returns false then).
using Source = std::function<Status(const std::function<bool(std::string_view)>& write)>;

// The request body as an upload: streamed in, never past kUploadCap (then ErrTooLarge); a body that
// cannot be read is 400 "could not read the body". Reads on the request's task.
Source BodySource(route::Ctx& c);
// The body size the request's Content-Length announces, when it is a plain number.
std::optional<std::uint64_t> AnnouncedLength(const route::Ctx& c);

// What an upload needs to know of the disk: the size the request announced, and the room left on
// the volume of a folder (statvfs's; none when it cannot be asked). Asked from the request's thread.
struct UploadRoom {
  std::optional<std::uint64_t> Expected;
  std::function<std::optional<double>(const std::filesystem::path&)> Free;
  std::uint64_t CheckEvery = 64ULL << 20;  // how often the room is asked again, in bytes written
};
// The room an upload leaves free on its volume, so the studio, the film's writes and the version
// history still find some.
inline constexpr std::uint64_t kRoomKept = 64ULL << 20;
// The room of the machine's disks, statvfs's.
UploadRoom DiskRoom(std::optional<std::uint64_t> expected);

// Streams the source into a hidden temporary file beside the target while hashing it, then, under
// the folder's import lock, takes the first free of the cleaned name, "name 2.ext", "name 3.ext" …
// unless a same-named file with exactly these bytes is met on the way (that one is answered and the
// upload dropped). Gives the landed path, root-relative with "/". Errors: path refusals (400),
// "the file is empty" (400), ErrTooLarge or the source's failure, 507 when the expected
// size does not fit the room left or the volume fills up while the bytes come, the file system's
// (500); the temporary file never survives a failure.
Result<std::string> importFile(filmwrite::Pipeline& w, const std::filesystem::path& root,
                               std::string_view rel, const Source& src, const UploadRoom& room = {});
// Makes the folder (and those above it, 0755) with an empty .gitkeep; gives the cleaned path. Errors:
// path refusals, 409 "<path> is already there", the file system's.
Result<std::string> makeFolder(const std::filesystem::path& root, std::string_view rel);
// Deletes a link itself, or moves a file or folder to the trash of `trash` (trash::Move). Errors:
// path refusals, 404 "<path> is not there", the trash's refusal (trash::Refused) or failure.
Status trashFile(const std::filesystem::path& root, std::string_view rel, const trash::Places& trash);

// A failure of the file system as a 500 ErrFile failure: "<what> <path>: <the system's text>".
Error SysError(std::string_view what, const std::filesystem::path& p, int err);
// Makes the folder and those above it; errors: a 500 ErrFile failure with the system's text.
Status MakeParents(const std::filesystem::path& dir);

// Answers a file operation's failure: a trash refusal 409 (guard::recycleFail), an ErrFile failure as
// route::fail does, a path refusal 400, an edit conflict 409, another edit error 422, anything else 500.
void fileFail(route::Ctx& c, const Error& err);

// Removing a tree with retries is the one of base (base/files.h), shared with the repository fetches.
using fw::MachineRemove;
using fw::RemoveDeps;
using fw::removeAllRetry;

}  // namespace fw::projectfiles
