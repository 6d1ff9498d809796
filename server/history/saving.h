// Commits in a project's version store that are not versions: the texts of a merge in which the
// person's edits stood over an agent's write are kept aside, each under its base name, in a commit
// outside every branch (refs/frindlewick/merges/), so nothing of the agent's write is lost.
//
//   auto id = history::KeepAside(root, {{"agent.film.html", written}, {"merged.film.html", merged}},
//                                "Kept the person's edits over a write of film.html");
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "base/error.h"

namespace fw::history {

// Keeps the files (project path -> bytes) aside in a commit of their base names and returns its id;
// only the newest 50 such commits stay referenced. The history lock is taken only to create the
// store. Errors: 409 "foreign" when `.film` is a link, 409 "not made by Studio", 500 "git made no
// commit", and git's own failures.
Result<std::string> KeepAside(const std::filesystem::path& root,
                              const std::map<std::string, std::string>& files, std::string_view message);

}  // namespace fw::history
