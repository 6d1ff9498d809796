// New commits in a project's version store: versions of the folder saved by the person or
// automatically, and commits that are not versions: the texts of a merge in which the
// person's edits stood over an agent's write are kept aside, each under its base name, in a commit
// outside every branch (refs/frindlewick/merges/), so nothing of the agent's write is lost.
//
//   auto v = history::SaveVersion(stores, root, "Rough cut", "", progress);   // a named version
//   auto id = history::KeepAside(stores, root, {{"agent.film.html", written}, {"merged.film.html", merged}},
//                                "Kept the person's edits over a write of film.html");
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "base/error.h"
#include "history/store.h"
#include "history/stores.h"

namespace fw::history {

// Saves the project folder as a new version on `main` and returns its commit id. `kind` is empty
// for the person's save (named with a message, else saved) or "auto" / "agent" for an automatic
// one, which saves nothing (empty id, no error) when the film is missing, nothing changed or the
// change summary counts nothing. From an older version made current, the save moves `main` to the
// new version, keeps the former tip under refs/frindlewick/kept/ and puts HEAD back on `main`.
// Errors: 409 "missing-film", 409 "nothing" (person's save of an unchanged folder), and those of
// ready, git, keeping files and the summary. Progress reports "scan" and "store".
Result<std::string> SaveVersion(Stores& stores, const std::filesystem::path& root, std::string_view message,
                                std::string_view kind, const Progress& progress);

// Keeps the files (project path -> bytes) aside in a commit of their base names and returns its id;
// only the newest 50 such commits stay referenced. The history lock is taken only to create the
// store. Errors: 409 "foreign" when `.film` is a link, 409 "not made by Studio", 500 "git made no
// commit", and git's own failures.
Result<std::string> KeepAside(Stores& stores, const std::filesystem::path& root,
                              const std::map<std::string, std::string>& files, std::string_view message);

}  // namespace fw::history
