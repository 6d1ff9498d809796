// The inner steps behind projectfiles's `moves.h`, shared by the package's sources and its tests;
// other packages use the public header.
#pragma once

#include <functional>

#include "jsval/value.h"
#include "projectfiles/moves.h"

namespace fw::projectfiles {

// What a failed move had changed before it failed (the file moved, clips and pages rewritten), or
// null when it changed nothing.
const Moved* moveDone(const Error& e);

// Where target T lands when O moved to N: N for O itself, N plus the rest for paths below O, else T.
std::string movedTo(std::string_view o, std::string_view n, const std::string& t);
// The base name less its ending ("a/clip.en.vtt" -> "clip.en", ".env" -> ".env").
std::string stemOf(std::string_view path);
// The project-relative paths of the project's pages, style sheets and scripts, film.html among them,
// walked depth first in name order without hidden entries, node_modules or links, up to 5000 pages.
std::vector<std::string> linkedFiles(const std::filesystem::path& root);

// Whether both entries exist and are the same one on disk (a rename that changes only letter case on
// a file system that ignores it); links are not followed.
bool sameEntry(const std::filesystem::path& a, const std::filesystem::path& b);
// Copies a file to a target that must not exist, with the source's permission bits; a failed copy
// leaves no partial target. Errors: the system's (EEXIST when the target stands).
Status copyExcl(const std::filesystem::path& source, const std::filesystem::path& target);

// The pages the move would carry along that hold links no rewrite can follow; changes nothing.
// Errors: path refusals of the pages read.
Result<std::vector<MovedUnseen>> moveCheck(const std::filesystem::path& root, std::string_view from,
                                           std::string_view to);
// Renames a video or sound (absolute paths) with its subtitle files, which are copied instead when
// another medium of the folder shares the stem; gives the renamed subtitle files. Errors: 409 for a
// subtitle's new name that is taken (nothing moved), the system's (what was moved is put back; when
// that fails too, a joined error opening with "Could not restore the subtitles after the media move
// failed").
Result<std::vector<MoveSidecar>> moveMedia(filmwrite::Pipeline& w, const std::filesystem::path& root,
                                           const std::filesystem::path& source,
                                           const std::filesystem::path& target);
// Points every film clip whose src is `old` (or lies below it) at `now`, as the person's edit; gives
// the clips changed (0, writing nothing, when none did or the film is blank). Errors: the pipeline's.
Result<int> repoint(filmwrite::Pipeline& w, const std::filesystem::path& root, std::string_view old,
                    std::string_view now);
// Rewrites the relative links of every page after `old` moved to `now` (film.html under the film
// lock, the others under the file lock, each by compare-and-replace so that a write at the same
// moment is rewritten rather than lost); gives the pages written. Errors: path refusals, the system's.
Result<int> relinkAfterMove(filmwrite::Pipeline& w, const std::filesystem::path& root, std::string_view old,
                            std::string_view now, const std::vector<MoveSidecar>& sidecars);
// Runs a change of the film value as the person's edit, under the project's film lock; the change
// gives undefined to write nothing, and a fault inside it becomes an invalid edit.
Status personChangeFilm(filmwrite::Pipeline& w, const std::filesystem::path& root,
                        const std::function<Result<jsval::Value>(jsval::Value& film)>& fn);

}  // namespace fw::projectfiles
