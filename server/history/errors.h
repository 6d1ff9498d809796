// Version history of a project: its versions live in a private git store in the project's
// `.film/history` folder, with media kept by content beside it. This header holds the failure that
// reaches the studio's routes with an HTTP status and a code word.
//
//   if (err.Is(history::ErrHistory)) answer(err);  // its HttpStatus(), Code() and AnswerText()
#pragma once

#include <filesystem>
#include <string>

#include "base/error.h"
#include "base/files.h"

namespace fw::history {

// The identity of every history failure that the routes answer with its own status.
inline constexpr ErrorId ErrHistory{"history"};

// A history operation's failure for the routes: its text is the message for the person, with the
// HTTP status and the code word the editor branches on (empty when there is none).
fw::Error HistoryError(int status, std::string code, std::string message);

}  // namespace fw::history
