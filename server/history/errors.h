// Version history of a project: its versions live in a private git store in the project's
// `.film/history` folder, with media kept by content beside it. This header holds the failure that
// reaches the studio's routes with an HTTP status and a code word, and how its files are written.
//
//   if (auto st = WriteFileAtomic(root / ".film" / "x.json", text, history::fileWrite(0644)); !st) return st;
//   if (err.Is(history::ErrHistory)) answer(err);  // its HttpStatus(), Code() and AnswerText()
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/files.h"

namespace fw::history {

// The identity of every history failure that the routes answer with its own status.
inline constexpr ErrorId ErrHistory{"history"};

// A history operation's failure for the routes: its text is the message for the person, with the
// HTTP status and the code word the editor branches on (empty when there is none).
fw::Error HistoryError(int status, std::string code, std::string message);
// 404 without a code: the path followed by " is not there".
fw::Error notThere(std::string_view path);
// 500 with the code "damaged": the version store cannot be read, and the project's own files were
// not touched; said once, in place of git's lines.
fw::Error damagedStore();
// Whether git's error output tells of a damaged store (objects that are corrupt, empty or cannot be
// unpacked, a tree or commit that cannot be read, a HEAD git cannot take), rather than of a name it
// does not know.
bool damagedText(std::string_view gitErr);
// Whether the failure is damagedStore's.
bool isDamaged(const fw::Error& e);

// How many times the history and the media cache try a rename before they give up.
inline constexpr int kRenameTries = 9;
// How the history and the media cache write their small files: the temporary name TempSuffixed
// gives, the rename tried kRenameTries times, and the bytes left to the system's write-back as a git
// checkout leaves them.
inline AtomicWrite fileWrite(unsigned mode) {
  return {.Mode = mode, .Flush = false, .Suffixed = true, .RenameTries = kRenameTries};
}

// Copies all bytes of the source into the target (created or truncated, mode 0644).
Status copyFile(const std::filesystem::path& src, const std::filesystem::path& dst);
// The same as copyFile: this platform's file systems give no copy-on-write clone to rely on.
Status cloneFile(const std::filesystem::path& src, const std::filesystem::path& dst);

}  // namespace fw::history
