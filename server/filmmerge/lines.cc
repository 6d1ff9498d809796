/*
 * Merges two edited texts against their common base line by line, and measures how far apart two
 * texts are. MergeLines splits the three texts, matches the base with each side, turns each match
 * into hunks and groups hunks that collide into regions. A region touched by one side is applied
 * as it is, while one touched by both goes through mergeStretch. LinesNew and LineDistance count
 * from the same kind of match. Lines are views into the caller's texts, so those must stay alive
 * until the result string has been built.
 */
#include "filmmerge/lines.h"

#include <algorithm>

#include "filmmerge/internal.h"

namespace fw::filmmerge {

// Each line keeps its line feed, so joining the lines gives back the exact text. "a\nb" gives
// "a\n" and "b", an empty text gives no lines, and a last line without a feed differs from the
// same line with one.
Lines splitLines(std::string_view text) {
  Lines out;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t nl = text.find('\n', from);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    out.push_back(text.substr(from, end - from));
    from = end;
  }
  return out;
}

namespace {

// Myers' greedy search over the middle a[0, n) and b[0, m), pairing the lines on the path into match
// (offset by the common prefix). False when no path of at most the limit's edits exists.
bool myers(const std::string_view* a, int n, const std::string_view* b, int m, int prefix,
           std::vector<int>& match) {
  if (n + m == 0) return true;
  // Deleting all n lines and inserting all m always works, so the search can fail only when
  // kMaxLineEdits is the smaller bound.
  const int limit = std::min(n + m, kMaxLineEdits);
  const int off = n + m + 1;
  std::vector<std::int32_t> v(2 * static_cast<std::size_t>(n + m) + 2, 0);
  std::vector<std::vector<std::int32_t>> saved;  // V over diagonals -d..d+1 before step d
  int found = -1;
  for (int d = 0; d <= limit && found < 0; d++) {
    saved.emplace_back(v.begin() + (off - d), v.begin() + (off + d + 2));
    // After d edits only diagonals of the same parity as d can be reached. The neighbours k - 1
    // and k + 1 therefore still hold the values of step d - 1 while v is overwritten in place.
    for (int k = -d; k <= d; k += 2) {
      // Coming from k + 1 inserts a line of b and leaves x alone; coming from k - 1 deletes a line
      // of a and moves x on by one. A tie takes the deletion.
      int x = (k == -d || (k != d && v[off + k - 1] < v[off + k + 1])) ? v[off + k + 1] : v[off + k - 1] + 1;
      int y = x - k;
      while (x < n && y < m && a[x] == b[y]) x++, y++;
      v[off + k] = x;
      if (x >= n && y >= m) {
        found = d;
        break;
      }
    }
  }
  if (found < 0) return false;
  // Walks back from the end of both middles, one edit per saved step.
  int x = n, y = m;
  for (int d = found; d >= 0; d--) {
    const std::vector<std::int32_t>& s = saved[d];
    auto at = [&](int k) { return s[k + d]; };
    int k = x - y;
    int startX;
    int prevK = 0;
    if (d == 0) {
      startX = 0;
    } else {
      // This must repeat the choice of the forward search, tie included, or the walk would leave
      // the path that was found.
      prevK = (k == -d || (k != d && at(k - 1) < at(k + 1))) ? k + 1 : k - 1;
      int prevX = at(prevK);
      startX = prevK == k + 1 ? prevX : prevX + 1;
    }
    // From startX to x the path ran along equal lines, so line i of a pairs with line i - k of b.
    // The prefix turns positions in the middle into positions in the whole text.
    for (int i = startX; i < x; i++) match[prefix + i] = prefix + (i - k);
    if (d == 0) break;
    x = at(prevK);
    y = x - prevK;
  }
  return true;
}

}  // namespace

// Callers must look at ok before they index match, which is empty after a failure.
LineMatch matchLines(const Lines& a, const Lines& b) {
  LineMatch out;
  out.match.assign(a.size(), -1);
  std::size_t pre = 0;
  while (pre < a.size() && pre < b.size() && a[pre] == b[pre]) {
    out.match[pre] = static_cast<int>(pre);
    pre++;
  }
  std::size_t ea = a.size(), eb = b.size();
  // The suffix stops at the prefix, so no line is paired twice: for x, x against x the prefix
  // takes the only x of b and the suffix loop does not run.
  while (ea > pre && eb > pre && a[ea - 1] == b[eb - 1]) {
    out.match[ea - 1] = static_cast<int>(eb - 1);
    ea--, eb--;
  }
  out.ok = myers(a.data() + pre, static_cast<int>(ea - pre), b.data() + pre, static_cast<int>(eb - pre),
                 static_cast<int>(pre), out.match);
  if (!out.ok) out.match.clear();
  return out;
}

// Needs a match that succeeded. Base 1, 2, 3 and side 1, x, 3 have the match 0, -1, 2, which gives
// one hunk replacing base lines [1, 2) with x. A pure insertion has start equal to end, and a
// deletion has no lines.
std::vector<LineHunk> lineHunks(const Lines& base, const Lines& side, const std::vector<int>& match,
                                bool ours) {
  std::vector<LineHunk> out;
  std::size_t i = 0, j = 0;
  for (;;) {
    while (i < base.size() && match[i] == static_cast<int>(j)) i++, j++;
    if (i >= base.size() && j >= side.size()) break;
    std::size_t e = i;
    while (e < base.size() && match[e] < 0) e++;
    // The next paired base line tells where the side's replacement ends; with none left, it takes
    // the rest of the side.
    std::size_t f = e < base.size() ? static_cast<std::size_t>(match[e]) : side.size();
    out.push_back({i, e, Lines(side.begin() + j, side.begin() + f), ours});
    i = e;
    j = f;
  }
  return out;
}

namespace {

// The first place the run occurs in the lines, or npos.
std::size_t aroundLines(const Lines& lines, const Lines& run) {
  if (run.size() > lines.size()) return std::string::npos;
  auto it = std::search(lines.begin(), lines.end(), run.begin(), run.end());
  return it == lines.end() ? std::string::npos : static_cast<std::size_t>(it - lines.begin());
}

// Gives outer with the len lines from p on replaced by inner.
Lines joinAround(const Lines& outer, std::size_t p, std::size_t len, const Lines& inner) {
  Lines out(outer.begin(), outer.begin() + p);
  out.insert(out.end(), inner.begin(), inner.end());
  out.insert(out.end(), outer.begin() + p + len, outer.end());
  return out;
}

// Both sides inserted at one place: their union, ours' own lines first in each gap.
Lines unionOf(const Lines& o, const Lines& t) {
  LineMatch m = matchLines(o, t);
  Lines out;
  // Too many edits to pair the lines: keep everything, ours and then theirs, even if some lines
  // then appear twice.
  if (!m.ok) {
    out = o;
    out.insert(out.end(), t.begin(), t.end());
    return out;
  }
  std::size_t next = 0;
  for (std::size_t i = 0; i < o.size(); i++) {
    if (m.match[i] >= 0) {
      // Ours' lines of this gap are already out, so theirs' unpaired lines follow them, and then
      // the shared line once: a, x with b, x gives a, b, x.
      for (; next < static_cast<std::size_t>(m.match[i]); next++) out.push_back(t[next]);
      next = m.match[i] + 1;
    }
    out.push_back(o[i]);
  }
  for (; next < t.size(); next++) out.push_back(t[next]);
  return out;
}

}  // namespace

// The order of the tests matters: an unchanged side yields first, and the preference decides only
// what is still in dispute.
Lines mergeStretch(const Lines& b, const Lines& o, const Lines& t, std::string_view prefer) {
  if (o == b) return t;
  if (t == b) return o;
  if (o == t) return o;
  const bool oursWins = prefer == "ours";
  // Must come before the searches below, since an empty run is found at position 0 of any text and
  // lines common to both sides would be doubled.
  if (b.empty()) return unionOf(o, t);
  // One side kept the whole stretch and added lines around it, so the other side's version goes
  // inside: base 2, theirs <, 2, > and ours 9 give <, 9, >.
  if (std::size_t p = aroundLines(t, b); p != std::string::npos) return joinAround(t, p, b.size(), o);
  if (std::size_t p = aroundLines(o, b); p != std::string::npos) return joinAround(o, p, b.size(), t);
  // With equal counts the lines are settled one by one: base 2, 3 with ours x, 3 and theirs 2, y
  // gives x, y.
  if (b.size() == o.size() && b.size() == t.size()) {
    Lines out;
    for (std::size_t i = 0; i < b.size(); i++) {
      if (o[i] == b[i])
        out.push_back(t[i]);
      else if (t[i] == b[i] || t[i] == o[i])
        out.push_back(o[i]);
      else
        out.push_back(oursWins ? o[i] : t[i]);
    }
    return out;
  }
  return oursWins ? o : t;
}

namespace {

// The hunk pointers refer to the vector given to regionsOf, which must outlive the regions
// unchanged.
struct Region {
  std::size_t start, end;
  std::vector<const LineHunk*> hunks;
};

std::vector<Region> regionsOf(const std::vector<LineHunk>& sorted) {
  std::vector<Region> out;
  for (const LineHunk& h : sorted) {
    if (!out.empty()) {
      Region& r = out.back();
      // Strict comparisons keep hunks that only touch apart, so deleting line [2, 3) and changing
      // line [3, 4) do not conflict.
      bool overlap = h.start < r.end && r.start < h.end;
      // Two insertions at one place never overlap by the test above, yet they need merging
      // together.
      bool bothEmptyHere = h.start == h.end && r.start == r.end && h.start == r.start;
      if (overlap || bothEmptyHere) {
        r.end = std::max(r.end, h.end);
        r.hunks.push_back(&h);
        continue;
      }
    }
    out.push_back({h.start, h.end, {&h}});
  }
  return out;
}

// The region's base lines with the hunks of one side (or of both, when side is null) applied.
Lines applied(const Lines& base, const Region& r, const bool* side) {
  Lines out;
  std::size_t at = r.start;
  for (const LineHunk* h : r.hunks) {
    // A skipped hunk leaves at where it was, so the base lines it covers are copied. With side
    // null, the region's hunks must all come from one side.
    if (side && h->ours != *side) continue;
    out.insert(out.end(), base.begin() + at, base.begin() + h->start);
    out.insert(out.end(), h->lines.begin(), h->lines.end());
    at = h->end;
  }
  out.insert(out.end(), base.begin() + at, base.begin() + r.end);
  return out;
}

}  // namespace

LineMerge MergeLines(std::string_view base, std::string_view ours, std::string_view theirs,
                     std::string_view prefer) {
  // These shortcuts answer before any matching, so they succeed however far apart the texts are.
  if (theirs == base || ours == theirs) return {std::string(ours), true};
  if (ours == base) return {std::string(theirs), true};
  Lines b = splitLines(base), o = splitLines(ours), t = splitLines(theirs);
  LineMatch mo = matchLines(b, o), mt = matchLines(b, t);
  if (!mo.ok || !mt.ok) return {"", false};
  std::vector<LineHunk> hunks = lineHunks(b, o, mo.match, true);
  std::vector<LineHunk> th = lineHunks(b, t, mt.match, false);
  hunks.insert(hunks.end(), th.begin(), th.end());
  // Shorter hunks go first, so an insertion before a line precedes that line's replacement. The
  // other way round, at would step back and the replaced base line would be written again. Ties
  // keep ours first.
  std::stable_sort(hunks.begin(), hunks.end(), [](const LineHunk& x, const LineHunk& y) {
    if (x.start != y.start) return x.start < y.start;
    return x.end - x.start < y.end - y.start;
  });
  std::string out;
  std::size_t at = 0;
  auto emit = [&](const Lines& ls) {
    for (std::string_view l : ls) out += l;
  };
  for (const Region& r : regionsOf(hunks)) {
    for (; at < r.start; at++) out += b[at];
    bool one = std::all_of(r.hunks.begin(), r.hunks.end(),
                           [&](const LineHunk* h) { return h->ours == r.hunks[0]->ours; });
    if (one) {
      emit(applied(b, r, nullptr));
    } else {
      const bool yes = true, no = false;
      Lines stretch(b.begin() + r.start, b.begin() + r.end);
      emit(mergeStretch(stretch, applied(b, r, &yes), applied(b, r, &no), prefer));
    }
    at = r.end;
  }
  for (; at < b.size(); at++) out += b[at];
  return {out, true};
}

namespace {

std::int64_t matched(const LineMatch& m) {
  return std::count_if(m.match.begin(), m.match.end(), [](int x) { return x >= 0; });
}

}  // namespace

std::int64_t LinesNew(std::string_view a, std::string_view b) {
  Lines x = splitLines(a), y = splitLines(b);
  LineMatch m = matchLines(x, y);
  return m.ok ? static_cast<std::int64_t>(y.size()) - matched(m) : kTooFar;
}

// Each pair saves one deletion and one insertion: a, b, c against a, x, c, d has two pairs, so 3 +
// 4 - 2 * 2 = 3.
std::int64_t LineDistance(std::string_view a, std::string_view b) {
  Lines x = splitLines(a), y = splitLines(b);
  LineMatch m = matchLines(x, y);
  return m.ok ? static_cast<std::int64_t>(x.size() + y.size()) - 2 * matched(m) : kTooFar;
}

}  // namespace fw::filmmerge
