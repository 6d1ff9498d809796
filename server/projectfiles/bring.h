// Pasting a clip copied in one project into another: the files the clip needs are copied from the
// source project into a folder named after it (pasted/<name>/…), keeping their places relative to
// each other, and the clip comes back pointing at its copy. The Saved library finds a clip's files
// the same way.
//   auto out = projectfiles::BringClip(target, source, "Trip", clip);
//   // out->Get("clip").Get("src").Str() == "pasted/Trip/assets/beach.mp4"
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "jsval/value.h"

namespace fw::projectfiles {

// The sorted project paths a clip needs: what the film closure of a film holding only this clip
// reaches, less film.html and the studio's state files, and less pages other than the clip's own
// that no other listed page, style sheet, script, JSON or SVG file names. The clip's own file is
// missing when the project does not hold it. Errors: 400 "a clip with its file, please" for a clip
// no film can hold.
Result<std::vector<std::string>> clipFiles(const std::filesystem::path& project, const jsval::Value& clip);

// The clip of another project (`source`, named `sourceName`) made a clip of `target`: its files
// copied under pasted/<place name of the cleaned name, "project" when empty>, and {"clip": a copy
// with src under that folder}. A file already at its place is left as it is, so pasting again
// copies nothing. Errors: 400 "a clip with its file, please" (not an object, src not a non-empty
// text, not a film clip), 404 "That clip’s file is not in its project any more.", copyIn's (400
// "<place>/<path> is not a path inside the project", the file system's as 500).
Result<jsval::Value> BringClip(const std::filesystem::path& target, const std::filesystem::path& source,
                               std::string_view sourceName, const jsval::Value& clip);

}  // namespace fw::projectfiles
