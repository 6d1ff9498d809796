// A translation shown along its source line's subtitle pieces: each piece of the translation shows
// at about the moment its source piece is heard, and a piece the translation cannot fill with words
// of its own shares its neighbour's. And one piece of a line (source or translation) replaced by
// new text, the line's word marks carried over. Positions are UTF-16 units, times ms.
//
//   std::vector<Span> spans = captions::AlignTranslation(french, captions::SegmentLine(...));
//   auto [text, marks] = captions::ReplacePiece(line.Text, line.Marks, p.From, p.To, typed, p.StartMs);
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "captions/pieces.h"
#include "captions/text16.h"
#include "captions/transcript.h"

namespace fw::captions {

// The translated words of one piece: the units From..To of the translated text. Pieces that share
// words get equal spans. (Not the render engine's Span.)
struct Span {
  std::string Text;
  long From = 0, To = 0;
};

// One span per piece, in the pieces' order (none for no pieces): the cut of the translation whose
// span starts best match where the pieces start in time, at the translation's good bounds, never
// between a number and its unit. A span never holds the text's surrounding white space.
std::vector<Span> AlignTranslation(std::string_view translated, const std::vector<Piece>& pieces);

// The line's text with the units from..to replaced by `newText` (white space collapsed and trimmed),
// and its marks moved along: marks inside the old piece go, later ones shift, and a mark at the
// piece's start time is added when a start is given, the piece is not the first and the line had
// marks. A CJK piece edited without the comma or stop subtitles hide keeps it; an empty text removes
// the piece and the white space after it. Never fails: a range beyond the text appends.
std::pair<std::string, std::vector<Mark>> ReplacePiece(std::string_view text, const std::vector<Mark>& marks,
                                                       long from, long to, std::string_view newText,
                                                       std::optional<double> pieceStartMs = std::nullopt);

}  // namespace fw::captions
