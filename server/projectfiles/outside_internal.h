// The inner steps behind projectfiles's `outside.h`, shared by the package's sources and its tests;
// other packages use the public header.
#pragma once

#include <optional>

#include "projectfiles/outside.h"

namespace fw::projectfiles {

// The paths a failed bring-in had landed before it failed, or null when none had.
const std::vector<std::string>* broughtBefore(const Error& e);

// The first free name in the folder: the name, then "name 2.ext", "name 3.ext" … (the ending from the
// name's last "."); any entry, a dangling link too, takes a name.
std::string freeIn(const std::filesystem::path& folder, const std::string& name);
// The name of the first link of the folder (in name order) whose resolved target is `target`.
std::optional<std::string> linkTo(const std::filesystem::path& folder, const std::filesystem::path& target);

// Copies a file (its times set to now) or a folder tree (hidden entries left out, links kept as
// links, folders with full rights for the owner, other kinds of entries skipped) to `temporary`,
// never more than kUploadCap bytes in all. Errors: copyPlain's, the system's.
Status bringCopy(const std::filesystem::path& source, const std::filesystem::path& temporary,
                 const struct stat& facts);

// Points the link at another outside file or folder in one step; gives the path as asked. Errors:
// 400 "<path> is not a link", "a full path, please", the data-folder refusal; the system's.
Result<std::string> relinkFile(const std::filesystem::path& data, const std::filesystem::path& root,
                               std::string_view path, std::string_view to);
// Replaces a link by a copy of its target (a plain entry is left as it is); gives the path as asked.
// Errors: path refusals (a link that does not lead into an allowed place), the system's.
Result<std::string> collectFile(const std::filesystem::path& data, const std::filesystem::path& root,
                                std::string_view path);

}  // namespace fw::projectfiles
