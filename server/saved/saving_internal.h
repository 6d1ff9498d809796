// The inner steps behind saved's `saving.h`, shared by the package's sources and its tests;
// other packages use the public header.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "jsval/value.h"
#include "projectfiles/imports.h"
#include "saved/saving.h"
#include "saved/store.h"

namespace fw::saved {

// The bytes of an opened file for importFile, read on the importing task; the caller closes it.
// Errors: the read's, as "read <file>: <the system's text>".
projectfiles::Source fdSource(int fd, const std::filesystem::path& file);

// Reads the film and calls `visit` for every clip with its track index (from 0), track by track and
// in clip order; a film without a tracks array has no clips and a track without clips is passed
// over. Errors: the film's read failure.
Status filmClips(const std::filesystem::path& project,
                 const std::function<void(int track, const jsval::Value& clip)>& visit);
// Removes the clip's attrs when it is an object without members.
void dropAttrsIfEmpty(const jsval::Value& clip);

// Saves the first clip of the film whose id is `id` as a bundle of kind "clip" (without at, id and
// data-link). Errors: 404 "That clip is not in the film any more.", 409 "That clip’s file is not in
// the project.", notAPlace, the film's read failure, keep's.
Result<std::string> saveClip(const Store& s, const std::filesystem::path& project, std::string_view id,
                             const SaveOptions& o);
// Saves the clips of these ids as a bundle of kind "group": tracks renumbered from 0, times from
// the earliest clip's, links to clips outside the group dropped. Errors: 404 "Those clips are not
// all in the film any more.", 409 "A clip’s file is not in the project.", notAPlace, the film's read
// failure, keep's.
Result<std::string> saveGroup(const Store& s, const std::filesystem::path& project,
                              const std::vector<std::string>& ids, const SaveOptions& o);
// Saves a page as a bundle of kind "page" with the files it refers to, or any other file as a plain
// file of the target folder (an identical one already there is reused, else "name 2.ext" …).
// Errors: 400 "a file of the project, please" (empty, absolute, a ".." element), 404 "That file is
// not in the project any more.", notAPlace, importFile's (400 "the file is empty", "a name,
// please"), keep's.
Result<std::string> saveFile(const Store& s, const std::filesystem::path& project, std::string_view path,
                             const SaveOptions& o);

}  // namespace fw::saved
