// The inner steps behind history's `status.h`, shared by the package's sources and its tests;
// other packages use the public header.
#pragma once

#include "history/status.h"

namespace fw::history {

// The folder against a version (empty commit: against nothing). Runs inside the caller's lock.
Result<FolderChanges> changesNow(const Repo& repo, std::string_view commit);
// The full id of a commit as a caller names it, inside the caller's lock. Errors: 400 "none"
// "which version?", 404 "none" "no such version", 409 "deleted" for a deleted version other than
// the current one, 500 "damaged" (damagedStore) when git cannot read the version or a branch names
// a commit the store lost, and an unreadable deleted list.
Result<std::string> resolveCommit(const Stores& stores, const std::filesystem::path& root,
                                  std::string_view name);
// The failure for a name git does not resolve: 500 "damaged" when a branch or HEAD names a commit
// it begins (the store lost it), else 404 "none" "no such version". Inside the caller's lock.
fw::Error unknownVersion(const Stores& stores, const std::filesystem::path& root, std::string_view name);
// The short name of the current branch, or empty (detached, no store).
std::string currentBranch(const Stores& stores, const std::filesystem::path& root);
// Whether film.html (links followed) is absent or not a regular file.
bool filmIsMissing(const std::filesystem::path& root);
// The kind named by the message's "Frindlewick-Version: " line, or empty.
std::string trailerKind(std::string_view message);

}  // namespace fw::history
