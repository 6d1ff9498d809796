// Moving and renaming a project's files and folders without breaking the film: the clips that play
// a moved file and the relative links of every page, style sheet and script that reach it are
// rewritten to its new place, and a video's or sound's subtitle files go with it.
//   auto moved = moveFile(writes, root, "assets/a.mp4", "assets/b.mp4");  // {path, clips, pages}
//   if (!moved) return fileFail(c, moved.error());  // moveDone(moved.error()) tells what had changed
//   auto unseen = moveCheck(root, "shots", "scenes/shots");  // links no rewrite can follow
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "filmwrite/filmwrite.h"

namespace fw::projectfiles {

// What a move did: the new project-relative path, the film clips repointed, the pages rewritten.
struct Moved {
  std::string path;
  int clips = 0;
  int pages = 0;
};

// One subtitle file that went along with a renamed medium (project-relative paths).
struct MoveSidecar {
  std::string from;
  std::string to;
};

// One page that a move carries along, with the links in it that no rewrite can follow.
struct MovedUnseen {
  std::string file;
  std::vector<std::string> unseen;
};

// The identity of a move that failed after it had already changed files; moveDone reads what it did.
inline constexpr ErrorId ErrMovedPartly{"moved partly"};

// Moves or renames a file, link or folder of the project and repoints the film and the pages.
// Errors: path refusals (400); 404 "<from> is not there"; 400 when the ending's kind would change;
// 409 "<to> is already there" (also for a subtitle file's new name); 400 "a folder cannot go inside
// itself"; the film pipeline's edit errors (a failed film write undoes the move); the system's. A
// failure after the move has stood carries ErrMovedPartly with what was done (moveDone).
Result<Moved> moveFile(filmwrite::Pipeline& w, const std::filesystem::path& root, std::string_view from,
                       std::string_view to);

}  // namespace fw::projectfiles
