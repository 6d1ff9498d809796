// Changing a project folder, or the list of versions, from saved versions: switching the folder to
// a version, discarding changes, bringing back a lost film.html, copying a version into another
// folder, and marking versions deleted or recovering them. Files a switch makes superfluous go to
// the trash, never away for good.
//
//   auto r = history::CheckoutVersion(stores, root, "1a2b3c4", /*discard=*/true, progress, lib.deps().Trash);
//   if (!r) return historyFail(c, r.error());   // 409 "dirty" when changes stand and discard is false
//   reply(r->Commit, r->Missing);
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "history/store.h"
#include "history/stores.h"
#include "trash/trash.h"

namespace fw::history {

struct Restored {
  std::string Commit;                // the version the folder now shows; empty for a discard
  std::vector<std::string> Missing;  // paths that could not be written
};

// Prepares the store and resolves the commit; errors as resolveCommit and ready.
Status CheckVersion(Stores& stores, const std::filesystem::path& root, std::string_view commit);
// Switches the folder to the version. With discard, the changed files are moved to the trash of
// `trash` before anything is written; a switch that fails after its first write puts the folder back
// to the current version. Errors: 409 "dirty" with changes and no discard, those of resolveCommit,
// the trash (a Refused unchanged, else 500 "partial") and writing.
Result<Restored> CheckoutVersion(Stores& stores, const std::filesystem::path& root, std::string_view commit,
                                 bool discard, const Progress& progress, const trash::Places& trash);
// Puts the folder back to the current version, moving what the person added to the trash of
// `trash`; HEAD stays. Errors: 409 "nothing" without a version.
Result<Restored> DiscardChanges(Stores& stores, const std::filesystem::path& root, const Progress& progress,
                                const trash::Places& trash);
// Writes only film.html of the version; its full id. Errors: 409 "dirty" when film.html is there,
// 409 "no-film" when the version has none, those of resolveCommit.
Result<std::string> RestoreFilm(Stores& stores, const std::filesystem::path& root, std::string_view commit,
                                const Progress& progress);
// Writes the version's files into another folder; the paths not written.
Result<std::vector<std::string>> CopyVersion(Stores& stores, const std::filesystem::path& root,
                                             std::string_view commit, const std::filesystem::path& dest,
                                             const Progress& progress);
// Marks the selected versions deleted; their full ids. Errors: 400 "selection", 404 "none", 409
// "current" when the current version is among them (nothing changes).
Result<std::vector<std::string>> DeleteVersions(Stores& stores, const std::filesystem::path& root,
                                                const std::vector<std::string>& commits);
// Takes the selected versions off the deleted list; their full ids.
Result<std::vector<std::string>> RecoverVersions(Stores& stores, const std::filesystem::path& root,
                                                 const std::vector<std::string>& commits);

}  // namespace fw::history
