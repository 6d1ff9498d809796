// What a subtitle shows of a piece of a transcript: the transcript keeps what was said, hesitations
// included, and a viewer reads it without false starts, fillers, a detached trailing ellipsis,
// half-width punctuation between Chinese characters, doubled spaces or punctuation at its start.
// The transcript files are never changed by it: only the cues the film's captions make.
//
//   std::string shown = captions::CaptionText("So, um, we went", false);  // "So, we went"
//   if (shown.empty()) skip();  // nothing left to read
#pragma once

#include <string>
#include <string_view>

namespace fw::captions {

using Runes = std::u32string;

// The text shown for a piece: every cleanup step in turn, then the subtitle end and a trim; empty
// when no letter or digit is left. With `umIsWord` "um" is a word of the language spoken and stays.
std::string CaptionText(std::string_view text, bool umIsWord);

}  // namespace fw::captions
