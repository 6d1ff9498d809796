// ZIP archives written as they go: members from files on disk or bytes in memory, stored without
// compression, names marked UTF-8, sizes known before the data (no data descriptors) and ZIP64 records
// exactly where a size, an offset or the count needs them. A file member is copied through one buffer
// of at most 4 MiB; only the central directory's few facts per member are kept in memory.
//
//   std::vector<zip::ZipEntry> entries{{.Name = "report.txt", .Data = text},
//                                      {.Name = "logs/studio.log", .File = "/data/logs/studio.log"}};
//   Status st = zip::ZipFiles(ctx, partial, entries);
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace fw::zip {

// One member: its path inside the archive ("/" separated), and either a file to copy (when `File` is
// not empty) or the bytes of `Data`; unpacked on Unix with the permission bits `Mode`.
struct ZipEntry {
  std::string Name;
  std::filesystem::path File;
  std::string Data;
  unsigned Mode = 0644;
};

// The running total of data bytes stored so far over all members; called on the writing task.
using ZipProgress = std::function<void(std::uint64_t stored)>;

// The name a member is stored under: "\" and ":" become "_", so that the archive opened on a system
// that reads them as separators or drive letters cannot write outside its folder.
std::string StoredName(const std::string& name);

// Writes the archive at `path` (created, or emptied, mode 0666 less the umask) with the members in
// list order, each stamped with the current local time. Errors: "cancelled" (ErrCancelled) when `ctx`
// ends, between members and between chunks of a file; two members of one stored name or an empty name;
// "<name>: changed while it was being zipped" for a file that ends before the size it had when opened
// (one that grows is stored up to that size); a file that cannot be opened or read, or an archive that
// cannot be written or closed, with the reason. The archive is written beside its path and moved
// there whole: a failure leaves nothing new, and an older archive of that name as it was.
Status ZipFiles(const Context& ctx, const std::filesystem::path& path, const std::vector<ZipEntry>& entries,
                const ZipProgress& progress = nullptr);

}  // namespace fw::zip
