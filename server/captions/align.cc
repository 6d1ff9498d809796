/*
 * Cuts a translation into spans that follow the times of its source pieces, and replaces one piece
 * of a line while keeping its marks in place. For the cut, the text is split into atoms, a search
 * picks the start atom of each piece at the lowest cost, and pieces that share a start are given
 * the same span. Both parts convert UTF-8 to UTF-16 first and count in those units throughout.
 */
#include "captions/align.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "captions/analysis.h"
#include "captions/analysis_internal.h"
#include "captions/internal.h"
#include "captions/text16_internal.h"

namespace fw::captions {
namespace {

// Drift is a share of the whole, so being off by 0.3 costs 6, as much as a piece without words or
// one under 4 units. Changing one of these shifts the balance of all.
constexpr double kDriftCost = 20, kEmptySpanCost = 6, kShortCost = 6, kMinUnits = 4;
constexpr double kInf = std::numeric_limits<double>::infinity();

// Returns the full length when the text is nothing but space.
long leadingSpace(std::u16string_view u) {
  long f = 0;
  while (f < static_cast<long>(u.size()) && isSpace16(u[static_cast<std::size_t>(f)])) ++f;
  return f;
}

// The translation's atoms, how far through its weight each starts and the units of runs of them.
struct Words {
  Analysis an;
  std::vector<double> cum;  // cum[i]: weight of the cores before atom i
  double total = 1;
  // Counts atoms i up to but not including j, as the search's spans do.
  double units(std::size_t i, std::size_t j) const {
    double s = 0;
    for (std::size_t k = i; k < j; ++k) s += an.Atoms[k].units;
    return s;
  }
};

Words wordsOf(const u16& u) {
  Words w;
  w.an = analyse(u, false, false, UnitTimes{});
  w.cum.assign(w.an.Atoms.size() + 1, 0);
  for (std::size_t i = 0; i < w.an.Atoms.size(); ++i) {
    const u16& core = w.an.Atoms[i].core;
    double sum = 0;
    for (std::size_t k = 0; k < core.size();) {
      // Steps by code point, so a surrogate pair is weighed once.
      int size = 1;
      sum += weightOf(cpAt(core, k, &size));
      k += static_cast<std::size_t>(size);
    }
    w.cum[i + 1] = w.cum[i] + sum;
  }
  // A text without weight gets 1, since the search divides by this.
  w.total = w.cum.back() == 0 ? 1 : w.cum.back();
  return w;
}

// The start atom of every piece: the cheapest cut by drift from the pieces' times, bound costs, short
// spans and pieces left without words of their own.
std::vector<std::size_t> searchStarts(const Words& w, const std::vector<Piece>& pieces) {
  std::size_t P = pieces.size(), n = w.an.Atoms.size();
  // At least 1 ms, so pieces without length cause no division by zero.
  double first = pieces.front().StartMs, D = std::max(1.0, pieces.back().EndMs - first);
  // C[j][k] is the lowest cost with piece j starting at atom k, and B[j][k] the start of piece j-1
  // that led there.
  std::vector<std::vector<double>> C(P, std::vector<double>(n, kInf));
  std::vector<std::vector<std::size_t>> B(P, std::vector<std::size_t>(n, 0));
  C[0][0] = 0;
  for (std::size_t j = 0; j + 1 < P; ++j) {
    // Pieces at 0 to 2000 and 2000 to 4000 ms give 0.5: half the weight should come before the
    // cut.
    double target = (pieces[j + 1].StartMs - first) / D;
    for (std::size_t k = 0; k < n; ++k) {
      if (!std::isfinite(C[j][k])) continue;
      // Piece j gets no words of its own: the next starts at the same atom. This keeps a way open
      // when there are more pieces than atoms.
      if (double c = C[j][k] + kEmptySpanCost; c < C[j + 1][k]) C[j + 1][k] = c, B[j + 1][k] = k;
      for (std::size_t l = k + 1; l < n; ++l) {
        const Bound& b = w.an.Bounds[l];
        if (b.glue) continue;
        double c = C[j][k] + std::abs(w.cum[l] / w.total - target) * kDriftCost + b.cost +
                   (w.units(k, l) < kMinUnits ? kShortCost : 0);
        if (c < C[j + 1][l]) C[j + 1][l] = c, B[j + 1][l] = k;
      }
    }
  }
  std::size_t best = 0;
  double bestCost = kInf;
  for (std::size_t j = 0; j < n; ++j) {
    // The last span's length is known only here, where it runs to the end.
    double c = C[P - 1][j] + (w.units(j, n) < kMinUnits ? kShortCost : 0);
    if (c < bestCost) bestCost = c, best = j;
  }
  std::vector<std::size_t> starts(P, 0);
  starts[P - 1] = best;
  // Walks back from the last start and stops at i = 1, as piece 0 has none before it.
  for (std::size_t i = P - 1; i >= 1; --i) starts[i - 1] = B[i][starts[i]];
  return starts;
}

}  // namespace

// Needs a non-empty text. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
std::uint32_t lastRune(std::u16string_view u) {
  std::size_t n = u.size();
  if (n >= 2 && u[n - 1] >= 0xDC00 && u[n - 1] <= 0xDFFF && u[n - 2] >= 0xD800 && u[n - 2] <= 0xDBFF)
    return 0x10000 + ((static_cast<std::uint32_t>(u[n - 2]) - 0xD800) << 10) + (u[n - 1] - 0xDC00);
  return u[n - 1];
}

std::vector<Span> AlignTranslation(std::string_view translated, const std::vector<Piece>& pieces) {
  u16 u = toU16(translated);
  long f = leadingSpace(u), g = static_cast<long>(trimEnd16(u).size());
  u16 t = trim16(u);
  // For three spaces f is 3 and g is 0; the max makes that the empty span 3..3.
  std::vector<Span> same(pieces.size(), Span{String(t), f, std::max(f, g)});
  if (pieces.size() <= 1 || t.empty()) return same;
  Words w = wordsOf(u);
  std::size_t n = w.an.Atoms.size();
  if (n < 2) return same;
  std::vector<std::size_t> starts = searchStarts(w, pieces);

  // Pieces that start where the piece before them starts share its group's words.
  std::vector<std::size_t> groupOf(pieces.size(), 0), groupStart{0};
  // Starts 0, 0, 5 make groups 0, 0, 1.
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    if (starts[i] != starts[i - 1]) groupStart.push_back(starts[i]);
    groupOf[i] = groupStart.size() - 1;
  }
  std::vector<Span> groups;
  for (std::size_t k = 0; k < groupStart.size(); ++k) {
    bool last = k + 1 == groupStart.size();
    long from = k == 0 ? f : w.an.Atoms[groupStart[k]].from;
    long to = last ? g
                   : from + static_cast<long>(
                                trimEnd16(slice16(u, from, w.an.Atoms[groupStart[k + 1]].from)).size());
    groups.push_back(Span{String(slice16(u, from, to)), from, to});
  }
  std::vector<Span> spans;
  for (std::size_t i = 0; i < pieces.size(); ++i) spans.push_back(groups[groupOf[i]]);
  return spans;
}

std::pair<std::string, std::vector<Mark>> ReplacePiece(std::string_view text, const std::vector<Mark>& marks,
                                                       long from, long to, std::string_view newText,
                                                       std::optional<double> pieceStartMs) {
  u16 s = toU16(text);
  long L = static_cast<long>(s.size());
  // A reversed range inserts, as an empty one does: read as given it would write the units between
  // its ends twice.
  to = std::max(to, from);
  u16 old = slice16(s, std::clamp(from, 0L, L), to);
  // What subtitles hide at the piece's end, such as the "，" of "我们沿着河岸走，". It is put back unless
  // the new text ends in punctuation.
  u16 tail = old.substr(subtitleEnd16(old).size());
  u16 repl = typedText16(newText);
  if (!repl.empty() && !u_ispunct(static_cast<UChar32>(lastRune(repl)))) repl += tail;
  if (repl.empty())
    while (to >= 0 && to < L && isSpace16(s[static_cast<std::size_t>(to)])) ++to;

  u16 units = from <= 0 ? u16() : s.substr(0, static_cast<std::size_t>(std::min(from, L)));
  units += repl;
  if (to < L) units += s.substr(static_cast<std::size_t>(std::max(to, 0L)));

  // Removing 0..12 of "Hello there. How are you?" first moves to on to 13, so the shift is -13 and
  // the mark at 17 lands on 4.
  long grown = static_cast<long>(repl.size()) - to + from;
  std::vector<Mark> moved;
  for (const Mark& m : marks) {
    if (m.Index < from)
      moved.push_back(m);
    else if (m.Index >= to)
      moved.push_back({m.Index + grown, m.StartMs});
  }
  if (!repl.empty() && pieceStartMs && from > 0 && !marks.empty()) {
    moved.push_back({from, *pieceStartMs});
    std::stable_sort(moved.begin(), moved.end(),
                     [](const Mark& a, const Mark& b) { return a.Index < b.Index; });
  }

  long lead = leadingSpace(units);
  u16 result = trim16(units);
  std::vector<Mark> kept;
  for (Mark m : moved) {
    // Follows the trim: marks move back by the leading space, and those outside the remaining text
    // are dropped.
    m.Index -= lead;
    if (m.Index >= 0 && m.Index < static_cast<long>(result.size())) kept.push_back(m);
  }
  return {String(result), kept};
}

}  // namespace fw::captions
