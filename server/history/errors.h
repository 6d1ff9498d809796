// Version history of a project: its versions live in a private git store in the project's
// `.film/history` folder, with media kept by content beside it. This header holds the failure that
// reaches the studio's routes with an HTTP status and a code word.
//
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

}  // namespace fw::history
