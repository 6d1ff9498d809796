// The inner steps behind history's `trees.h`, shared by the package's sources and its tests;
// other packages use the public header.
#pragma once

#include <string_view>

#include "base/error.h"
#include "history/store.h"
#include "history/trees.h"

namespace fw::history {

// The pointer blob's text: "frindlewick-media 1\nsha256 <hex>\nsize <n>\n".
std::string pointerText(std::string_view sha256, std::int64_t size);
// The pointer of a blob's content, or nothing for an ordinary blob.
std::optional<Media> parsePointer(std::string_view content);
// The blob id, in the repository's object format, of the pointer text for that content.
std::string pointerId(const Repo& repo, std::string_view sha256, std::int64_t size);
// Over 1 MiB, or a video, sound or picture extension in any case.
bool isMedia(std::string_view path, std::int64_t size);
// Where the media store keeps the content of that SHA-256.
std::filesystem::path mediaPath(const Repo& repo, std::string_view sha256);
// Whether a path read from a tree must not be used: empty or rooted pieces, "." or "..", any .git,
// or .film but for the three studio state files.
bool unsafeTreePath(std::string_view path);

// What a version holds (cached by tree id). Errors: git's (500, 501).
Result<Tree> readVersion(const Repo& repo, std::string_view commit);
// Writes a tree object of exactly these entries through a private index; its id.
Result<std::string> writeTree(const Repo& repo, const Tree& tree);
// Whether the file now at the path has the entry's content. Errors: hashing failures.
Result<bool> sameAs(const Repo& repo, std::string_view path, const Entry* entry);
// The entry the file at the path has now (the previous one when it still matches); nothing when no
// plain file of the project stands there.
Result<std::optional<Entry>> entryNow(const Repo& repo, std::string_view path, const Entry* previous);
// Keeps the file's bytes in the media store, read-only. Errors: 409 "changed" when the file changed
// while it was copied (nothing is left in the store), file-system failures.
Status keepMedia(const Repo& repo, std::string_view path, std::string_view sha256, std::int64_t size);
// The new tree of the paths, with every new or changed file stored (media in the media store, the
// rest and the pointers as git blobs). Reports "scan" and "store".
Result<Tree> keepFiles(const Repo& repo, std::vector<std::string> paths, const Tree* previous,
                       const Progress& progress);

// Where a version's file lands in the root: state files only under a real `.film` folder, others
// under the project path rules; nothing when refused.
std::optional<std::filesystem::path> landing(const std::filesystem::path& root, std::string_view path);

// Restores the tree's files (all, or the given paths it holds) into the repo's root, writing only
// files that differ; a path whose landing is refused or whose bytes cannot be had is missing. A
// media file comes from the media store, else from another project file of the same content, whose
// SHA-256 is checked first. Reports "scan" and "write". Errors: git's, hashing and writing failures.
Result<Written> writeFiles(const Repo& repo, const Tree& tree, const std::vector<std::string>* paths,
                           const Progress& progress);

}  // namespace fw::history
