// The inner steps behind library's `library.h`, shared by the package's sources and its tests;
// other packages use the public header.
#pragma once

#include "library/library.h"

namespace fw::library {

// The creation time that statx reports for the path, when the file system keeps one.
std::optional<double> statxBirthMs(const std::filesystem::path& path);

// The refusal of a folder that is, holds or lies in the studio's data folder: the project rules'
// refusal (project::ErrUnsafeRoot, which it wraps), a colon and why.
Error dataFolderRefusal();

// A new id: 9 random bytes as unpadded base64url (12 characters).
Result<std::string> newID();
// Whether the text is a valid project id (6 to 40 of [A-Za-z0-9_-]).
bool validID(std::string_view id);
// A project name cleaned into a folder name, or "a project needs a name".
Result<std::string> folderName(std::string_view name);
// A library folder name cleaned, or "a folder needs a name".
Result<std::string> listFolderName(std::string_view name);
// The project folders directly inside the library folder, in name order.
std::vector<std::filesystem::path> libraryProjects(const std::filesystem::path& folder);
// Copies a folder tree in lexical order: folders with their mode (and at least 0700), links as
// links, files created exclusively with their mode; files and folders keep their modification
// times. Fails at the first error, and on a pipe, socket or device, which cannot be copied.
Status copyProjectTree(const std::filesystem::path& from, const std::filesystem::path& to);

// The ids of that folder and of every folder inside it.
std::vector<std::string> folderTree(const std::vector<jsval::Value>& records, std::string_view id);

}  // namespace fw::library
