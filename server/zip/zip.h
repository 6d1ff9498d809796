// ZIP archives written in one go: members from bytes in memory or files on disk, stored without
// compression, with UTF-8 names, and ZIP64 records where a size, an offset or the count needs them
// (libzip underneath). The archive appears whole under its name or not at all.
//
//   std::vector<zip::ZipEntry> entries{{.Name = "report.txt", .Data = text},
//                                      {.Name = "logs/studio.log", .File = "/data/logs/studio.log"}};
//   Status st = zip::ZipFiles(ctx, "/home/ann/Desktop/bundle.zip", entries);
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace fw::zip {

// One member: its path inside the archive ("/" separated), and either a file to copy (when `File` is
// not empty) or the bytes of `Data`.
struct ZipEntry {
  std::string Name;
  std::filesystem::path File;
  std::string Data;
};

// How far the writing is, from 0 to 1; called on the writing task.
using ZipProgress = std::function<void(double share)>;

// Writes the archive at `path` with the members in list order, each with the current time, over any
// file of that name (mode 0644). Errors: ErrCancelled when the context ends (nothing is left at the
// path then); two members of one name, an empty name, a file member that cannot be read, or a path
// that cannot be created or written, each with the reason. A failed write leaves an older archive
// of that name as it was.
Status ZipFiles(const Context& ctx, const std::filesystem::path& path, const std::vector<ZipEntry>& entries,
                const ZipProgress& progress = nullptr);

}  // namespace fw::zip
