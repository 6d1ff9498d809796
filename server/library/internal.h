// Small disk helpers the library's sources share; not for other packages.
#pragma once

#include <filesystem>

#include "base/error.h"
#include "library/browse.h"
#include "library/covers.h"
#include "library/prefs.h"
#include "library/state.h"

namespace fw::library {

// Whether anything (a dangling link too) is at the path.
bool entryExists(const std::filesystem::path& p);
// Whether the path is a folder, links followed.
bool isDir(const std::filesystem::path& p);
// The folder with its parents.
Status makeDir(const std::filesystem::path& p);
// The .film folder with the file that keeps version-control tools out of it.
Status markToolData(const std::filesystem::path& root);

// Whether the folder holds a film.html.
bool hasFilm(const std::filesystem::path& folder);

// The record as the routes answer it: {"proxies": {"on", "height"}, "seenVersion", "projectsFolder",
// "keys", "autoVersions", "showAutoVersions"} (unset texts and keys as null).
jsval::Value value(const Prefs& p);

// The path of prefs.json in the home folder.
std::filesystem::path prefsPath(const std::filesystem::path& home);

// The cleaning rules, one member at a time.
Prefs prefsOf(const jsval::Value& root);
jsval::Value keysOf(const jsval::Value& v);
std::string chosenFolderOf(const jsval::Value& v);

// The entry the object reads as: a non-empty text "id" and "path", a whole-number "openedAt"
// (absent or null: 0) and a text "folderId" (absent or null: ""); none otherwise.
std::optional<Recent> decodeEntry(const jsval::Value& v);

}  // namespace fw::library
