// Media from elsewhere on the person's disk: brought into a project's assets/ as a link (with its
// place recorded as allowed in links.json) or as a copy, a link pointed at another outside file, and
// a link replaced by a copy of what it points at.
//   auto landed = bringIn(writes, root, "assets", {"/home/ann/clips/beach.mp4"}, "link", false);
//   auto again = relinkFile(root, "assets/beach.mp4", "/home/ann/clips/beach-v2.mp4");
//   auto kept = collectFile(root, "assets/beach.mp4");  // now a real file in the project
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "filmwrite/filmwrite.h"
#include "projectfiles/imports.h"

namespace fw::projectfiles {

// The identity of a bring-in that failed after some paths had landed; broughtBefore reads them.
inline constexpr ErrorId ErrBroughtPartly{"brought in partly"};

// How a copy reads its source: without following a link at its last step (for a source already
// resolved or looked at with lstat), and never more than `Cap` bytes.
struct CopyGuard {
  bool NoFollow = false;
  std::uint64_t Cap = UINT64_MAX;  // the bytes all copies under this guard may write together
  std::uint64_t Copied = 0;        // what they wrote so far
};
// Copies one file to a target that must not exist, made with the permission bits `mode`; a failed
// copy removes the partial target. The source is opened without waiting (a pipe never hangs it) and
// must be a regular file once open. Errors: 400 for a source that is no regular file (a device, a
// pipe, a socket), 413 past the guard's cap, the system's (409 when the target stands).
Status copyPlain(const std::filesystem::path& source, const std::filesystem::path& target, unsigned mode,
                 CopyGuard* guard = nullptr);

// Brings each absolute path into `into` (root-relative; under assets/ unless `anywhere`), as links
// when mode is "link", else as copies; gives the landed paths in order. Errors: 400 "media goes in
// assets/", "a full path, please" (a NUL too), "<name> can't be named here"; 400 in either mode for
// a place that holds the studio's data folder or lies inside it, or lies in /proc, /sys or /dev
// (judged on the resolved path); 400 for copying what is neither a file nor a folder; 413 for a copy
// past kUploadCap, 507 for one that does not fit the room `room` reports; path refusals; the
// system's. A failure after a path landed carries ErrBroughtPartly with the landed paths
// (broughtBefore). `data` is the studio's data folder, whose links file a link is recorded in.
Result<std::vector<std::string>> bringIn(filmwrite::Pipeline& w, const std::filesystem::path& data,
                                         const std::filesystem::path& root, std::string_view into,
                                         const std::vector<std::string>& paths, std::string_view mode,
                                         bool anywhere, const UploadRoom& room = {});

}  // namespace fw::projectfiles
