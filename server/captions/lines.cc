/*
 * Saves a subtitle edit, made to a whole line or to one piece of it, in the spoken transcript or
 * in a translation. SetLine finds the spoken line by its exact start and cuts it afresh to find
 * the piece; a translation edit then goes to setTranslation, which leaves the spoken transcript
 * unwritten.
 */
#include "captions/lines.h"

#include <algorithm>

#include "captions/align.h"
#include "captions/pieces.h"
#include "captions/text16.h"
#include "captions/text16_internal.h"
#include "captions/transcript.h"

namespace fw::captions {
namespace {

// The translation with the edited line's text set (an empty text takes its line out).
Status setTranslation(const std::filesystem::path& root, std::string_view src, std::string_view lang,
                      const SpokenLine& line, const std::optional<Piece>& piece, const std::string& text) {
  std::optional<Transcript> old = ReadTranscript(root, src, lang);
  std::vector<SpokenLine> kept;
  std::optional<SpokenLine> before;
  if (old)
    for (const SpokenLine& l : old->Lines) {
      // Takes out every line with this start, remembering the first as the text to edit, so
      // duplicates end as one line.
      if (l.StartMs != line.StartMs)
        kept.push_back(l);
      else if (!before)
        before = l;
    }
  std::string translated = text;
  // With no earlier translation there is nothing to splice into, and the typed text becomes the
  // whole line.
  if (piece && before) {
    std::vector<Piece> pieces = SegmentLine(line.Text, line.Marks, line.StartMs, line.EndMs);
    std::vector<Span> spans = AlignTranslation(before->Text, pieces);
    if (piece->Part >= 0 && static_cast<std::size_t>(piece->Part) < spans.size()) {
      const Span& sp = spans[piece->Part];
      translated = ReplacePiece(before->Text, before->Marks, sp.From, sp.To, text).first;
    }
  }
  if (!translated.empty()) {
    kept.push_back({.Text = translated, .StartMs = line.StartMs, .EndMs = line.EndMs});
    // The edited line was appended last, so the order by start must be restored.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const SpokenLine& a, const SpokenLine& b) { return a.StartMs < b.StartMs; });
  }
  return WriteTranscript(root, src, lang, {.Lines = std::move(kept)});
}

}  // namespace

// False means that the transcript, line or piece was not found and nothing was written.
Result<bool> SetLine(const std::filesystem::path& root, std::string_view src, std::string_view text,
                     std::string_view lang, std::optional<int> part, double lineStartMs) {
  std::optional<Transcript> t = ReadTranscript(root, src, "");
  if (!t) return false;
  auto at = std::find_if(t->Lines.begin(), t->Lines.end(),
                         [&](const SpokenLine& l) { return l.StartMs == lineStartMs; });
  if (at == t->Lines.end()) return false;
  std::string typed = String(typedText16(text));
  std::optional<Piece> piece;
  if (part && !t->Cut) {
    std::vector<Piece> pieces = SegmentLine(at->Text, at->Marks, at->StartMs, at->EndMs);
    if (*part < 0 || static_cast<std::size_t>(*part) >= pieces.size()) return false;
    piece = pieces[*part];
  }
  if (!lang.empty()) {
    if (auto st = setTranslation(root, src, lang, *at, piece, typed); !st) return Fail(st.error());
    return true;
  }
  if (piece) {
    auto [next, marks] = ReplacePiece(at->Text, at->Marks, piece->From, piece->To, typed, piece->StartMs);
    // From here typed holds the whole line, so emptying one piece erases the line only if no other
    // text remains.
    typed = next;
    at->Marks = std::move(marks);
  } else {
    // Unchanged text returns early to keep its marks, whose offsets would not fit a new text.
    if (typed == at->Text) return true;
    at->Marks.clear();
  }
  if (typed.empty())
    t->Lines.erase(at);
  else
    at->Text = typed;
  if (auto st = WriteTranscript(root, src, "", *t); !st) return Fail(st.error());
  return true;
}

}  // namespace fw::captions
