/*
 * Cuts one spoken line into timed subtitle pieces by a cost search over its atoms. SegmentLine
 * splits the analysed text at hard bounds and hands each stretch to cutStretch, which cuts at
 * clause ends and passes what still does not fit to cutLong. timePieces then gives the atom ranges
 * their times, mergeOne joins pieces shown too briefly, and built turns the ranges into text and
 * marks. Bounds[k] is the break before atom k, and times must be set before merging, since
 * mergeOne judges by them.
 */
#include "captions/pieces.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "captions/analysis.h"
#include "captions/analysis_internal.h"
#include "captions/internal.h"
#include "captions/text16.h"
#include "captions/text16_internal.h"
#include "jsval/value.h"

namespace fw::captions {
namespace {

constexpr double kMinUnits = 4, kHardPauseMs = 500, kMinPieceMs = 700, kMaxPieceMs = 7000, kHangMs = 200,
                 kSnapGapMs = 150, kPieceCost = 10, kFillCost = 4, kShortCost = 6, kOverWidthCost = 50,
                 kOverLengthCost = 20;

// Consecutive pieces tile the atoms: b of one is a of the next, which mergeOne relies on when it
// joins two by moving one end.
struct SegPiece {
  std::size_t a = 0, b = 0;  // atoms a..b-1
  double startMs = 0, endMs = 0;
};

// What the cutting of one line works on.
struct Line {
  // These refer to SegmentLine's locals, so a Line must not outlive that call.
  const u16& text;
  const Analysis& an;
  const Measure& m;
  double startMs, endMs;

  bool fits(std::size_t i, std::size_t j) const {
    return m.width(i, j) <= m.max && m.dur(i, j) <= kMaxPieceMs;
  }
};

long leadingSpace(std::u16string_view u) {
  long k = 0;
  while (k < static_cast<long>(u.size()) && isSpace16(u[k])) ++k;
  return k;
}

Piece whole(const u16& u, const std::vector<Mark>& marks, double startMs, double endMs) {
  return {
      String(trim16(u)), startMs, endMs, marks, 0, leadingSpace(u), static_cast<long>(trimEnd16(u).size())};
}

// Squaring the fill favours even cuts: two half-full pieces cost 2 * (10 + 4 * 0.25) = 22, a full
// one and a nearly empty one at least 14 + 10 = 24. Going over a limit is dear but not forbidden,
// so cutLong still has an answer when a single atom is too wide.
double pieceCost(const Line& l, std::size_t i, std::size_t j) {
  double w = l.m.width(i, j), max = l.m.max, fill = std::min(w, max) / max;
  double cost = kPieceCost + kFillCost * fill * fill;
  if (w > max) cost += (w - max) * kOverWidthCost;
  if (l.m.units(i, j) < kMinUnits) cost += kShortCost;
  if (double d = l.m.dur(i, j); d > kMaxPieceMs) cost += d / kMaxPieceMs * kOverLengthCost;
  return cost;
}

// The cheapest cut of atoms p..q-1 into pieces: their starts, p first.
std::vector<std::size_t> cutLong(const Line& l, std::size_t p, std::size_t q) {
  std::size_t n = q - p;
  // best[i] is the least cost of the first i atoms, and back[i] is where the last piece of that
  // cut begins. The glue test exempts k = 0, so one uncut piece is open to every i.
  std::vector<double> best(n + 1, std::numeric_limits<double>::infinity());
  std::vector<std::size_t> back(n + 1, 0);
  best[0] = 0;
  for (std::size_t i = 1; i <= n; ++i)
    for (std::size_t k = i; k-- > 0;) {
      if (std::isinf(best[k]) || (k > 0 && l.an.Bounds[p + k].glue)) continue;
      double cost = best[k] + pieceCost(l, p + k, p + i) + (k > 0 ? l.an.Bounds[p + k].cost : 0);
      if (cost < best[i]) {
        best[i] = cost;
        back[i] = k;
      }
    }
  std::vector<std::size_t> starts;
  for (std::size_t at = n; at > 0;) {
    at = back[at];
    starts.push_back(p + at);
  }
  std::reverse(starts.begin(), starts.end());
  return starts;
}

// The piece starts of the stretch e..j-1 between two hard bounds: split at clause ends, then each
// part that does not fit cut by the search.
void cutStretch(const Line& l, std::size_t e, std::size_t j, std::vector<std::size_t>& starts) {
  std::vector<std::size_t> splits{e};
  // A split needs four units on both sides, so a short opening clause stays with what follows it.
  for (std::size_t k = e + 1; k < j; ++k)
    if (l.an.Bounds[k].clause && l.m.units(splits.back(), k) >= kMinUnits && l.m.units(k, j) >= kMinUnits)
      splits.push_back(k);
  for (std::size_t s = 0; s < splits.size(); ++s) {
    std::size_t from = splits[s], to = s + 1 < splits.size() ? splits[s + 1] : j;
    if (l.fits(from, to)) {
      starts.push_back(from);
    } else {
      auto cut = cutLong(l, from, to);
      starts.insert(starts.end(), cut.begin(), cut.end());
    }
  }
}

void timePieces(const Line& l, std::vector<SegPiece>& pieces) {
  // All starts are set first because each end below depends on the next piece's start.
  for (std::size_t k = 0; k < pieces.size(); ++k)
    pieces[k].startMs =
        k == 0 ? l.startMs : std::max(jsval::Round(l.an.Atoms[pieces[k].a].start), pieces[k - 1].startMs + 1);
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    SegPiece& p = pieces[k];
    if (k + 1 == pieces.size()) {
      p.endMs = std::max(l.endMs, p.startMs + 1);
      continue;
    }
    double next = pieces[k + 1].startMs;
    // Speech ending at 881.6 rounds to 882 and is held to 1082, or to the next start if that is
    // sooner. A piece from 1000 held only to 1400 is stretched to 1700 under the same cap, and a
    // gap under 150 ms is then closed.
    double e = std::max(jsval::Round(l.an.Atoms[p.b - 1].end), p.startMs + 1);
    double end = std::min(next, e + kHangMs);
    if (end - p.startMs < kMinPieceMs) end = std::min(next, p.startMs + kMinPieceMs);
    if (next - end < kSnapGapMs) end = next;
    p.endMs = end;
  }
}

int rankOf(const Bound& b) { return b.gap >= kHardPauseMs ? 3 : b.sentence ? 2 : b.clause ? 1 : 0; }

// Merges the first piece shown too briefly with its better neighbour; false when none can merge.
bool mergeOne(const Line& l, std::vector<SegPiece>& pieces) {
  if (pieces.size() < 2) return false;
  auto canMerge = [&](std::size_t x, std::size_t y) { return l.fits(pieces[x].a, pieces[y].b); };
  for (std::size_t c = 0; c < pieces.size(); ++c) {
    if (pieces[c].endMs - pieces[c].startMs >= kMinPieceMs) continue;
    std::vector<std::size_t> with;
    if (c > 0 && canMerge(c - 1, c)) with.push_back(c - 1);
    if (c + 1 < pieces.size() && canMerge(c, c + 1)) with.push_back(c + 1);
    if (with.empty()) continue;
    // The weaker break is given up first, then the narrower neighbour is taken; on a tie the
    // earlier piece, pushed first, stays ahead.
    auto key = [&](std::size_t o) {
      const Bound& b = l.an.Bounds[pieces[std::max(c, o)].a];
      return std::pair{rankOf(b), l.m.width(pieces[o].a, pieces[o].b)};
    };
    std::stable_sort(with.begin(), with.end(), [&](std::size_t x, std::size_t y) { return key(x) < key(y); });
    std::size_t first = std::min(c, with[0]);
    pieces[first].b = pieces[first + 1].b;
    pieces.erase(pieces.begin() + static_cast<long>(first) + 1);
    // Starts and ends depend on the neighbours, so the times are worked out again before the next
    // merge is judged.
    timePieces(l, pieces);
    return true;
  }
  return false;
}

Piece built(const Line& l, const std::vector<SegPiece>& pieces, std::size_t k,
            const std::vector<Mark>& marks) {
  const SegPiece& s = pieces[k];
  const auto& atoms = l.an.Atoms;
  long from = k == 0 ? leadingSpace(l.text) : atoms[s.a].from;
  long to = k + 1 == pieces.size()
                ? static_cast<long>(trimEnd16(l.text).size())
                : from + static_cast<long>(trimEnd16(slice16(l.text, from, atoms[s.b].from)).size());
  Piece p{String(slice16(l.text, from, to)), s.startMs, s.endMs, {}, static_cast<int>(k), from, to};
  if (marks.empty()) return p;
  for (const Mark& m : marks)
    if (m.Index >= from && m.Index < to) p.Marks.push_back({m.Index - from, m.StartMs});
  // A piece can begin between two marks, or hold none; a line with marks still gives each piece
  // one at index 0.
  if (p.Marks.empty() || p.Marks.front().Index != 0) p.Marks.insert(p.Marks.begin(), {0, p.StartMs});
  return p;
}

}  // namespace

std::vector<Piece> SegmentLine(std::string_view text, const std::vector<Mark>& marks, double startMs,
                               double endMs) {
  u16 u = toU16(text);
  UnitTimes times = timeline(u, marks, startMs, endMs);
  Analysis an = analyse(u, true, !marks.empty(), times);
  if (an.Atoms.size() < 2) return {whole(u, marks, startMs, endMs)};
  Measure m = measuresOf(u, an.Atoms);
  Line l{u, an, m, startMs, endMs};
  std::size_t n = an.Atoms.size();
  std::vector<std::size_t> starts;
  // j runs to n so that the end of the text closes the last stretch; Bounds is not read there.
  for (std::size_t j = 1, e = 0; j <= n; ++j) {
    if (j < n && !an.Bounds[j].hard) continue;
    cutStretch(l, e, j, starts);
    e = j;
  }
  std::vector<SegPiece> pieces;
  for (std::size_t k = 0; k < starts.size(); ++k)
    pieces.push_back({starts[k], k + 1 < starts.size() ? starts[k + 1] : n});
  timePieces(l, pieces);
  for (std::size_t tries = pieces.size(); tries > 0 && mergeOne(l, pieces); --tries) {
  }
  if (pieces.size() == 1) return {whole(u, marks, startMs, endMs)};
  std::vector<Piece> out;
  for (std::size_t k = 0; k < pieces.size(); ++k) out.push_back(built(l, pieces, k, marks));
  return out;
}

}  // namespace fw::captions
