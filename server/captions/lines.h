// One subtitle retyped in the editor, written back into the transcript of its media file or into
// one of its translations. The subtitle is named by its spoken line's start in the file and, for a
// line cut into pieces, by the piece's number.
//
//   auto found = captions::SetLine(root, "assets/vo.mp3", "Hello there", "", 1, 2400);
//   if (found && !*found) notFound();  // no line starts at 2400 ms, or it has no piece 1
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.h"

namespace fw::captions {

// Writes `text` (white space collapsed and trimmed) as the line of `src` that starts exactly at
// lineStartMs, or as that piece of it, into the transcript ("" lang) or the lang translation. An
// empty text removes the line (or piece, or translated line). A hand-cut transcript has no pieces:
// `part` is then ignored. Gives false, writing nothing, when there is no transcript, no line starts
// there or the part names no piece; true when written or nothing changed. Errors: WriteTranscript's,
// the file left as it was. The caller holds the project's file lock.
Result<bool> SetLine(const std::filesystem::path& root, std::string_view src, std::string_view text,
                     std::string_view lang, std::optional<int> part, double lineStartMs);

}  // namespace fw::captions
