#include "zip/zip.h"

#include <sys/stat.h>
#include <zip.h>

#include <ctime>
#include <memory>
#include <set>

#include "base/files.h"
#include "base/format.h"

namespace fw::zip {
namespace fs = std::filesystem;

namespace {

// libzip leaves no file behind for an archive without members, where an empty archive is asked for:
// its end record alone (22 bytes).
constexpr std::string_view kEmptyArchive{"PK\x05\x06\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 22};

struct Callbacks {
  const Context* ctx;
  const ZipProgress* progress;
};

int cancelled(zip_t*, void* user) { return static_cast<Callbacks*>(user)->ctx->Done() ? 1 : 0; }

void reported(zip_t*, double share, void* user) {
  auto* cb = static_cast<Callbacks*>(user);
  if (*cb->progress) (*cb->progress)(share);
}

std::string reason(zip_t* za) { return zip_strerror(za); }

// Adds one member; the data it points to must live until the archive is closed.
Status addEntry(zip_t* za, const ZipEntry& e, std::time_t now) {
  zip_source_t* src = e.File.empty() ? zip_source_buffer(za, e.Data.data(), e.Data.size(), 0)
                                     : zip_source_file(za, e.File.c_str(), 0, -1);
  if (!src) return Fail(Sprintf("zip: %s: %s", e.File.empty() ? e.Name : e.File.string(), reason(za)));
  zip_int64_t i = zip_file_add(za, e.Name.c_str(), src, ZIP_FL_ENC_UTF_8);
  if (i < 0) {
    zip_source_free(src);
    return Fail(Sprintf("zip: %s: %s", e.Name, reason(za)));
  }
  auto at = static_cast<zip_uint64_t>(i);
  if (zip_set_file_compression(za, at, ZIP_CM_STORE, 0) != 0 || zip_file_set_mtime(za, at, now, 0) != 0)
    return Fail(Sprintf("zip: %s: %s", e.Name, reason(za)));
  return {};
}

Status checkNames(const std::vector<ZipEntry>& entries) {
  std::set<std::string_view> seen;
  for (const auto& e : entries) {
    if (e.Name.empty()) return Fail("zip: a member without a name");
    if (!seen.insert(e.Name).second) return Fail(Sprintf("zip: two members named %q", e.Name));
  }
  return {};
}

}  // namespace

Status ZipFiles(const Context& ctx, const fs::path& path, const std::vector<ZipEntry>& entries,
                const ZipProgress& progress) {
  if (auto st = checkNames(entries); !st) return st;
  if (ctx.Done()) return Fail(ErrCancelled);
  if (entries.empty()) return WriteFileAtomic(path, kEmptyArchive, 0644);
  int code = 0;
  std::unique_ptr<zip_t, void (*)(zip_t*)> za(zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code), zip_discard);
  if (!za) {
    zip_error_t err;
    zip_error_init_with_code(&err, code);
    std::string why = zip_error_strerror(&err);
    zip_error_fini(&err);
    return Fail(Sprintf("zip: %s: %s", path.string(), why));
  }
  std::time_t now = std::time(nullptr);
  for (const auto& e : entries)
    if (auto st = addEntry(za.get(), e, now); !st) return st;
  Callbacks cb{&ctx, &progress};
  zip_register_cancel_callback_with_state(za.get(), cancelled, nullptr, &cb);
  if (progress) zip_register_progress_callback_with_state(za.get(), 0.01, reported, nullptr, &cb);
  if (zip_close(za.get()) != 0) {
    if (ctx.Done()) return Fail(ErrCancelled);
    return Fail(Sprintf("zip: %s: %s", path.string(), reason(za.get())));
  }
  za.release();  // closed: nothing left to discard
  // libzip writes through a private temporary file; the archive is for the person to read and send.
  ::chmod(path.c_str(), 0644);
  return {};
}

}  // namespace fw::zip
