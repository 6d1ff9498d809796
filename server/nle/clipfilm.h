// Films other than the project's own film.html, played by the same film server and render engine:
// one clip alone (a page clip of an editing-software export, the video export's `clip` option) or
// the whole film with changed tracks. Such a film is the film.html of a scratch folder inside the
// project's .film/cache/export, named with this process's id so that the queue's sweep removes what
// a dead process left; every relative address in it is rewritten to reach the project's files.
//
//   auto clip = nle::clipFilm(root, "c1", overrides, jsval::Value());  // reads film.html itself
//   if (!clip) return clip.error();  // 400 "film.html has no clip \"c1\"", nothing left behind
//   render(clip->Dir);  clip->Remove();
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "exports/queue.h"
#include "filmdoc/typed.h"

namespace fw::nle {

// Where the one-clip films and the export's other scratch folders live: .film/cache/export.
std::filesystem::path ExportScratchDir(const std::filesystem::path& root);
// A fresh scratch folder name of this process: the prefix ("clip", "nle"), "-", the process id,
// "-" and 8 random lowercase hex digits.
std::string ScratchName(const std::string& prefix);

// The readable path of a file inside the project (or of an allowed outside place) for a
// project-relative path; an error or an empty path refuses it.
using InProjectFunc =
    std::function<Result<std::filesystem::path>(const std::filesystem::path& root, const std::string& rel)>;
// The project's own test: project::Inside (no way out of the project, also through links).
InProjectFunc ProjectInside();
// ProjectInside, or else a link under the project that `outside` allows (asked with the path as
// joined under the root, as the export queue's Sink::Outside is): the joined path. A null `outside`
// allows none.
InProjectFunc ProjectOrLinked(std::function<bool(const std::filesystem::path&)> outside);

// Every non-overlapping match of `pattern` (RE2 syntax), left to right, whose groups `valid`
// accepts becomes `replace` of its groups; a refused match is searched past by one byte.
using Groups = std::vector<std::string>;  // [0] the whole match, then the groups ("" when unset)

// A one-clip film on disk: its folder (holding only film.html), the source film's stage, and how to
// remove the folder (the caller must).
struct Clip {
  std::filesystem::path Dir;
  filmdoc::Size Stage;
  std::function<void()> Remove;
};

// The queue's one-clip films for the video export's `clip`: clipFilm of the project's film.html
// with no overrides.
//   exports::QueueDeps qd;  qd.ClipFilm = nle::VideoClipFilm();
exports::ClipFilmFunc VideoClipFilm();

}  // namespace fw::nle
