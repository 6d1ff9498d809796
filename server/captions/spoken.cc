/*
 * Cuts a recognised text into subtitle lines and gives each one its times. SpokenLines strips the
 * sound tags and looks the words up in what is left; if one or more are found timedLines takes the
 * times from them, otherwise untimedLines spreads the lines by width. Both get their cuts from
 * chunks, which measures in cells (a wide character is 1, a narrow one 0.5). Offsets are UTF-16
 * units into the stripped text, so words must be aligned after stripping. linesOfWords sends
 * one-word cues through the same path again.
 */
#include "captions/spoken.h"

#include <unicode/uscript.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "captions/internal.h"
#include "captions/text16_internal.h"
#include "jsval/value.h"

namespace fw::captions {
namespace {

// A line is up for cutting at 20 cells, but may run on below 26 when its clause ends within 6
// more. Pauses and particles count only with 10 cells before them.
constexpr double kReadMsPerCell = 180, kLeastReadMs = 500, kHangMs = 700;
constexpr double kShortestPauseSec = 0.12;
constexpr double kBreakAfterCells = 10, kCutCells = 20, kStretchCells = 26, kClauseEndCells = 6;

struct Aligned {
  long index = 0;
  double startSec = 0;
  std::optional<double> endSec;
};

// Half-open: `to` is the first unit after the chunk.
struct Span {
  long from = 0, to = 0;
};

using PauseBreak = std::function<std::optional<long>(long a, long c)>;

bool wide(char16_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xA960 && c <= 0xA97F) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE10 && c <= 0xFE19) ||
         (c >= 0xFE30 && c <= 0xFE6F) || (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6);
}

bool oneOf(char16_t c, std::u16string_view set) { return set.find(c) != set.npos; }

constexpr std::u16string_view kTrailingMarks = u"!;?…。！；？";
bool trailingMark(char16_t c) { return oneOf(c, kTrailingMarks); }
bool clauseMark(char16_t c) { return oneOf(c, u",:、，："); }
bool particle(char16_t c) { return oneOf(c, u"了地得的着"); }

// A full stop counts only before a space or the end of the text, and not after a digit: "3.5" and
// "a.b" stay whole, and so does "in 2024. Then".
bool endsSentence(std::u16string_view t, long i) {
  char16_t c = t[i];
  if (c == u'.') {
    bool spaceAfter = i + 1 >= static_cast<long>(t.size()) || isSpace16(t[i + 1]);
    return spaceAfter && !(i > 0 && isDigit16(t[i - 1]));
  }
  return trailingMark(c);
}

double width(std::u16string_view t, long a, long b) { return cells(slice16(t, a, b)); }

// The closing mark is included in the width. The end of the text gives 0, so a line that reaches
// it is not cut for width below 26 cells.
double restOfClause(std::u16string_view t, long c) {
  long n = static_cast<long>(t.size());
  if (c >= n) return 0;
  long end = c;
  while (end < n && !endsSentence(t, end) && !clauseMark(t[end])) ++end;
  return width(t, c, std::min(end + 1, n));
}

// Scans backwards, so the last particle wins. The part before b only gets narrower, so the search
// can stop at the first one under 10 cells.
std::optional<long> particleBreak(std::u16string_view t, long a, long c) {
  for (long b = c - 1; b > a; --b) {
    if (width(t, a, b) < kBreakAfterCells) return std::nullopt;
    if (particle(t[b - 1])) return b;
  }
  return std::nullopt;
}

std::vector<Aligned> alignedAt(std::u16string_view t, const std::vector<Word>& words) {
  std::vector<Aligned> out;
  long p = 0;
  for (const Word& w : words) {
    if (w.Token.empty()) continue;
    u16 token = toU16(w.Token);
    // Searching from the end of the previous match keeps the indexes rising and gives a repeated
    // word its next occurrence. A token that is not found leaves p alone, so the words after it
    // can still match.
    long j = indexOf16(t, token, std::min(static_cast<long>(t.size()), std::max(0L, p)));
    if (j < 0) continue;
    out.push_back({j, finite(w.StartSec) ? w.StartSec : 0, w.EndSec});
    p = j + static_cast<long>(token.size());
  }
  return out;
}

// The break at the longest pause (over 0.12 s) before a word at least 10 cells into a..c.
std::optional<long> pauseBreak(std::u16string_view t, const std::vector<Aligned>& words, long a, long c) {
  std::optional<long> best;
  double longest = kShortestPauseSec;
  for (std::size_t k = 1; k < words.size(); ++k) {
    const Aligned& w = words[k];
    if (w.index <= a || w.index > c || width(t, a, w.index) < kBreakAfterCells) continue;
    const Aligned& before = words[k - 1];
    // Without an end time for the previous word the pause is measured from its start.
    double pause = w.startSec - before.endSec.value_or(before.startSec);
    if (pause > longest) {
      longest = pause;
      best = w.index;
    }
  }
  return best;
}

// Where a chunk a..c that has grown too wide is cut.
long breakOf(std::u16string_view t, long a, long b, long i, long c, const PauseBreak* pause) {
  // From best to worst: after the last clause mark, after the last space, at a pause, after a
  // particle, else at c. Each result lies beyond a, without which chunks would never advance.
  if (b > a) return b;
  for (long s = i; s > a; --s)
    if (t[s] == u' ') return s + 1;
  if (pause)
    if (auto p = (*pause)(a, c); p && *p > a) return *p;
  if (auto p = particleBreak(t, a, c); p && *p > a) return *p;
  return c;
}

std::vector<Span> chunks(std::u16string_view t, const PauseBreak* pause) {
  std::vector<Span> out;
  auto emit = [&](long from, long to) {
    // A stretch of nothing but spaces gives no line.
    for (long k = from; k < to; ++k)
      if (!isSpace16(t[k])) return out.push_back({from, to});
  };
  long n = static_cast<long>(t.size()), a = 0, b = -1, i = 0;
  while (i < n) {
    long c = i + 1;
    if (clauseMark(t[i])) b = c;
    double w = width(t, a, c);
    if (endsSentence(t, i)) {
      while (c < n && trailingMark(t[c])) ++c;
      emit(a, c);
      a = i = c;
      b = -1;
    } else if (w >= kCutCells) {
      // With no clause mark to cut at, a short rest is let in: 50 narrow letters reach 20 cells at
      // the 40th, the rest is 5 cells, and the line stays whole.
      if (b <= a && w < kStretchCells && restOfClause(t, c) <= kClauseEndCells) {
        ++i;
        continue;
      }
      long cut = breakOf(t, a, b, i, c, pause);
      emit(a, cut);
      // Scanning resumes at the cut, not at c, so the characters after the cut are measured again
      // as part of the next line.
      a = i = cut;
      b = -1;
    } else {
      ++i;
    }
  }
  if (a < n) emit(a, n);
  return out;
}

long leadingSpace(std::u16string_view u) {
  long k = 0;
  while (k < static_cast<long>(u.size()) && isSpace16(u[k])) ++k;
  return k;
}

// `endMs` is infinite when there is no bound.
std::vector<SpokenLine> timedLines(std::u16string_view t, const std::vector<Aligned>& words, double endMs) {
  PauseBreak pause = [&](long a, long c) { return pauseBreak(t, words, a, c); };
  std::vector<SpokenLine> lines;
  std::vector<double> spoken;
  for (Span s : chunks(t, &pause)) {
    u16 raw = slice16(t, s.from, s.to);
    long lead = leadingSpace(raw);
    SpokenLine line{String(trim16(raw)), 0, 0, {}};
    double until = 0;
    bool first = true;
    for (const Aligned& w : words) {
      if (w.index < s.from || w.index >= s.to) continue;
      double start = jsval::Round(w.startSec * 1000);
      if (first) line.StartMs = start;
      first = false;
      until = std::max(until, jsval::Round(1000 * w.endSec.value_or(w.startSec)));
      // Marks count from the trimmed text: "are" at 17 in a chunk from 12 with one leading space
      // gets index 4.
      line.Marks.push_back({w.index - s.from - lead, start});
    }
    lines.push_back(std::move(line));
    spoken.push_back(until);
  }
  // Starts must rise strictly, since each line ends no later than the next one starts. A line
  // without any word still has start 0 here and lands 1 ms after the one before it.
  for (std::size_t k = 1; k < lines.size(); ++k)
    if (lines[k].StartMs <= lines[k - 1].StartMs) lines[k].StartMs = lines[k - 1].StartMs + 1;
  std::vector<SpokenLine> out;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    SpokenLine& l = lines[k];
    double limit = k + 1 < lines.size() ? lines[k + 1].StartMs : endMs;
    double read = std::max(kLeastReadMs, kReadMsPerCell * cells(toU16(l.Text)));
    // "Hi" is 1 cell, so reading takes the least 500 ms: said from 1000 to 1100 it ends at 2200,
    // but said until 3000 it ends at 3700.
    l.EndMs = std::min(limit, kHangMs + std::max(l.StartMs + read, spoken[k]));
    // A last line that starts at or after endMs has no time left and is dropped.
    if (l.EndMs > l.StartMs) out.push_back(std::move(l));
  }
  return out;
}

std::vector<SpokenLine> untimedLines(std::u16string_view t, double endMs) {
  std::vector<SpokenLine> lines;
  std::vector<double> weights;
  double sum = 0;
  for (Span s : chunks(t, nullptr)) {
    u16 text = trim16(slice16(t, s.from, s.to));
    weights.push_back(std::max(1.0, cells(text)));
    sum += weights.back();
    lines.push_back({String(text), 0, 0, {}});
  }
  double total = finite(endMs) ? endMs : kReadMsPerCell * cells(t), at = 0;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    lines[k].StartMs = jsval::Round(at);
    // Rounding the running sum, not each length, makes every line end exactly where the next
    // starts. "One. Two." is 4.5 cells or 810 ms, and two equal weights meet at 405.
    at += weights[k] * total / sum;
    lines[k].EndMs = jsval::Round(at);
  }
  return lines;
}

}  // namespace

double cells(std::u16string_view u) {
  double w = 0;
  for (std::size_t i = 0; i < u.size(); ++i) {
    char16_t c = u[i];
    // A surrogate pair is one character of half a cell, so both units are consumed together.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < u.size() && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
      w += 0.5;
      ++i;
    } else {
      w += wide(c) ? 1 : 0.5;
    }
  }
  return w;
}

bool isCJK16(char16_t c) {
  if (c >= 0xD800 && c <= 0xDFFF) return false;
  UErrorCode err = U_ZERO_ERROR;
  UScriptCode s = uscript_getScript(c, &err);
  return U_SUCCESS(err) &&
         (s == USCRIPT_HAN || s == USCRIPT_HIRAGANA || s == USCRIPT_KATAKANA || s == USCRIPT_HANGUL);
}

std::string StripAudioTags(std::string_view text) {
  u16 t = toU16(text), out;
  auto tagLength = [&](std::size_t i) -> std::size_t {
    // Gives the length of a tag at i, or 0. Between the brackets it needs a lower-case letter and
    // 1 to 30 more letters, spaces, apostrophes or hyphens, so "[x]" and "[Door]" stay. One space
    // after the tag goes with it.
    if (t[i] != u'[' || i + 1 >= t.size() || t[i + 1] < u'a' || t[i + 1] > u'z') return 0;
    std::size_t j = i + 2;
    while (j < t.size() && j - i - 2 < 30 &&
           (std::u16string_view(u" '-").find(t[j]) != u16::npos || (t[j] >= u'a' && t[j] <= u'z')))
      ++j;
    if (j - i - 2 < 1 || j >= t.size() || t[j] != u']') return 0;
    return j + 1 < t.size() && t[j + 1] == u' ' ? j - i + 2 : j - i + 1;
  };
  for (std::size_t i = 0; i < t.size();) {
    if (std::size_t n = tagLength(i)) {
      i += n;
      continue;
    }
    if (t[i] == u' ' && !out.empty() && out.back() == u' ') {
      ++i;
      continue;
    }
    out.push_back(t[i++]);
  }
  return String(trim16(out));
}

std::vector<SpokenLine> SpokenLines(std::string_view text, const std::vector<Word>& words,
                                    std::optional<double> endMs) {
  double bound = endMs && finite(*endMs) ? *endMs : std::numeric_limits<double>::infinity();
  u16 t = toU16(StripAudioTags(text));
  if (t.empty()) return {};
  std::vector<Aligned> aligned = alignedAt(t, words);
  return aligned.empty() ? untimedLines(t, bound) : timedLines(t, aligned, bound);
}

// Tells whether the lines are really single words: more than 80 % must be without a space and
// under 1200 ms. 9 of 10 pass, 8 of 10 do not.
bool wordCues(const std::vector<SpokenLine>& lines) {
  if (lines.size() < 3) return false;
  std::size_t words = 0;
  for (const SpokenLine& l : lines)
    if (!hasSpace16(toU16(l.Text)) && l.EndMs - l.StartMs < 1200) ++words;
  return static_cast<double>(words) / static_cast<double>(lines.size()) > 0.8;
}

u16 joinParts(const std::vector<u16>& parts) {
  u16 out;
  for (const u16& p : parts) {
    if (p.empty()) continue;
    // A space goes in only where neither neighbour is CJK: "x", "y", "中", "z" give "x y中z".
    if (!out.empty() && !isCJK16(out.back()) && !isCJK16(p.front())) out.push_back(u' ');
    out += p;
  }
  return out;
}

std::vector<SpokenLine> linesOfWords(const std::vector<SpokenLine>& lines) {
  std::vector<Word> words;
  u16 joined;
  std::size_t lastSize = 0;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    u16 text = toU16(lines[k].Text);
    words.push_back({lines[k].Text, lines[k].StartMs / 1000, lines[k].EndMs / 1000});
    // Two one-unit cues in a row are taken as characters of one word: "a", "b", "c" give "abc",
    // not "a b c".
    if (k > 0 && text.size() == 1 && lastSize == 1)
      joined += text;
    else
      joined = joinParts({joined, text});
    lastSize = text.size();
  }
  std::optional<double> end;
  if (!lines.empty()) end = lines.back().EndMs;
  return SpokenLines(String(joined), words, end);
}

}  // namespace fw::captions
