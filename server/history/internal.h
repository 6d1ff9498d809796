// The inner steps behind history's public headers, shared by its sources and its tests.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "history/deleted.h"
#include "history/errors.h"
#include "history/hashes.h"
#include "history/saving.h"
#include "history/summary.h"

namespace fw::history {

// The list of the store (an empty list when the file is missing). Errors: a read failure unchanged;
// 500 "the deleted-version list could not be read" when the file breaks its format.
Result<DeletedVersions> readDeletedVersions(const std::filesystem::path& store);
// Writes the whole list atomically (0644) in its one compact form.
Status writeDeletedVersions(const std::filesystem::path& store, const DeletedVersions& list);
// Fills the list from the file's bytes; false (the list then means nothing) when any rule is broken.
bool parseDeleted(std::string_view bytes, DeletedVersions& list);
// The browser's text of a finite number (1e21 is "1e+21", a millisecond time has all its digits).
std::string jsNumber(double x);

// 404 without a code: the path followed by " is not there".
fw::Error notThere(std::string_view path);
// 500 with the code "damaged": the version store cannot be read, and the project's own files were
// not touched; said once, in place of git's lines.
fw::Error damagedStore();
// Whether git's error output tells of a damaged store (objects that are corrupt, empty or cannot be
// unpacked, a tree or commit that cannot be read, a HEAD git cannot take), rather than of a name it
// does not know.
bool damagedText(std::string_view gitErr);
// Whether the failure is damagedStore's.
bool isDamaged(const fw::Error& e);

// A new table of its own, filled from the cache file when it may be relied on.
std::shared_ptr<Hashes> loadHashes(const std::filesystem::path& root, std::string_view algo);
// Whether `.film` is a real folder and `.film/cache` is missing or a real folder (no links).
bool cacheDirOK(const std::filesystem::path& root);

// git's blob id of the bytes: the digest of "blob <len>\0" and the bytes (SHA-1 but for "sha256").
std::string blobId(std::string_view algo, std::string_view bytes);
// The lowercase hex digest of the prefix and the file's bytes, read through a 1 MiB buffer.
Result<std::string> hashFile(const std::filesystem::path& path, std::string_view algo,
                             std::string_view prefix);
// How many files hashFile has read in this process (for tests and benchmarks of what is read).
std::int64_t filesHashed();

// The message trimmed, white-space runs as one space, at most 200 UTF-16 units (no pair split).
std::string messageText(std::string_view text);

// {"scenes":{"added","removed","edited"},"sounds":{...},"stage","other"}.
jsval::Value summaryValue(const Summary& s);

// The film of the base version (none when `base` is empty) against the film now in the folder,
// for the changed project paths, the version read with the stores' git. Never fails: an unreadable
// film counts as one without clips.
Summary summarize(const Stores& stores, const std::filesystem::path& root, std::string_view base,
                  const std::vector<std::string>& changed);

// The clips of a film's text by id in order, with their sound kind, project file and JSON text, and
// its stage size; a blank or unreadable film has none.
FilmClips clipsOf(std::string_view film);

}  // namespace fw::history
