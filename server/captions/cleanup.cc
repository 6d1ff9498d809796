/*
 * Cleans recognised speech for display by passing it, as code points, through a fixed chain of
 * small rewrites. Each step returns a new string and leaves its input alone, and later steps tidy
 * what earlier ones leave behind, such as doubled spaces and stray leading commas. Text left
 * without a letter or number comes out empty.
 */
#include "captions/cleanup.h"

#include <unicode/uchar.h>

#include <algorithm>

#include "base/utf16.h"
#include "captions/analysis.h"
#include "captions/cleanup_internal.h"
#include "captions/text16.h"

namespace fw::captions {
namespace {

bool in(char32_t c, std::u32string_view set) { return set.find(c) != std::u32string_view::npos; }
bool space(char32_t c) { return isSpaceRune(c); }

bool fillerBound(char32_t c) { return space(c) || in(c, U"!,.?、。！，？"); }
bool comma(char32_t c) { return in(c, U",、，"); }
bool leadPunct(char32_t c) { return space(c) || in(c, U"!,.:;?…、。！，．：；？"); }
bool tailPunct(char32_t c) { return space(c) || in(c, U",:;、，：；"); }
// Kana lie outside this range, so a half-width mark after Hiragana or Katakana is left as it is.
bool isHan(char32_t c) { return c >= 0x3400 && c <= 0x9FFF; }
bool opening(char32_t c) { return in(c, U"“‘《「"); }
bool isLetter(char32_t c) { return u_isalpha(static_cast<UChar32>(c)); }
bool isLetterRune(char32_t c) { return isLetter(c) || c == U'\''; }

char32_t fullWidth(char32_t c) {
  switch (c) {
    case U',':
      return U'，';
    case U';':
      return U'；';
    case U':':
      return U'：';
    case U'?':
      return U'？';
    case U'!':
      return U'！';
    default:
      return 0;
  }
}

Runes lower(Runes r) {
  for (char32_t& c : r) c = static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
  return r;
}

Runes trimLead(Runes r) {
  std::size_t i = 0;
  while (i < r.size() && leadPunct(r[i])) ++i;
  return r.substr(i);
}

bool hasLetterOrNumber(const Runes& r) {
  return std::any_of(r.begin(), r.end(), [](char32_t c) {
    return isLetter(c) || (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_N_MASK) != 0;
  });
}

// The false start beginning at i, as the position of the word said in full; none when there is none.
std::size_t falseStartAt(const Runes& r, std::size_t i) {
  std::size_t n = r.size(), j = i;
  while (j < n && isLetterRune(r[j])) ++j;
  // At most four letters may stand before the hyphen. Returning 0 for "none" is unambiguous, since
  // a real result lies at least three positions after i.
  if (j == i || j - i > 4 || j >= n || r[j] != U'-') return 0;
  std::size_t k = j + 1;
  while (k < n && space(r[k])) ++k;
  // White space must follow the hyphen, which keeps "re-read" whole. In "wh- what" the next word
  // begins with "wh", so the result is 4, the start of "what".
  if (k == j + 1) return 0;
  std::size_t m = k;
  while (m < n && isLetter(r[m])) ++m;
  if (m == k || !lower(r.substr(k, m - k)).starts_with(lower(r.substr(i, j - i)))) return 0;
  return k;
}

}  // namespace

Runes runesOf(std::string_view s) {
  Runes r;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 1;
    r.push_back(DecodeRune(s, i, &len));
    // Moves on by at least one byte, so a decoded length of 0 can't loop for ever.
    i += len ? len : 1;
  }
  return r;
}

std::string textOf(const Runes& r) {
  std::string out;
  for (char32_t c : r) AppendRune(out, c);
  return out;
}

Runes dropFalseStarts(const Runes& r) {
  Runes out;
  for (std::size_t i = 0; i < r.size();) {
    // Tried only at a word's start. After a jump the loop tests again from the new word, so "w- w-
    // what" shrinks to "what".
    if (i == 0 || space(r[i - 1]))
      if (std::size_t k = falseStartAt(r, i)) {
        i = k;
        continue;
      }
    out.push_back(r[i++]);
  }
  return out;
}

Runes fullWidthPunct(const Runes& r) {
  Runes out;
  std::size_t n = r.size();
  for (std::size_t i = 0; i < n;) {
    if (i > 0 && isHan(r[i - 1])) {
      std::size_t j = i;
      while (j < n && space(r[j])) ++j;
      if (j < n && fullWidth(r[j])) {
        std::size_t k = j + 1;
        while (k < n && space(r[k])) ++k;
        // The mark changes only if Han text, an opening quote or the end follows, so "中,a" keeps
        // its comma. Spaces before a changed mark are dropped, those after it are kept.
        if (k == n || isHan(r[k]) || opening(r[k])) {
          out.push_back(fullWidth(r[j]));
          i = j + 1;
          continue;
        }
      }
    }
    out.push_back(r[i++]);
  }
  return out;
}

Runes dropWords(const Runes& r, bool (*test)(const Runes& word), bool keep) {
  Runes out;
  std::size_t n = r.size();
  for (std::size_t i = 0; i < n;) {
    if ((i == 0 || fillerBound(r[i - 1])) && !fillerBound(r[i])) {
      std::size_t j = i;
      while (j < n && !fillerBound(r[j])) ++j;
      if (!keep && test(r.substr(i, j - i))) {
        // A comma right after the dropped word goes with it: "so, um, yes" becomes "so,  yes", and
        // squeezeSpace later closes the double space.
        i = j < n && comma(r[j]) ? j + 1 : j;
        continue;
      }
      out.append(r, i, j - i);
      i = j;
      continue;
    }
    out.push_back(r[i++]);
  }
  return out;
}

Runes dropTrailingEllipsis(const Runes& r) {
  std::size_t end = r.size();
  while (end > 0 && space(r[end - 1])) --end;
  if (end == 0 || (r[end - 1] != U'.' && r[end - 1] != U'…')) return r;
  char32_t c = r[end - 1];
  std::size_t s = end - 1;
  while (s > 0 && r[s - 1] == c) --s;
  // Only an ellipsis set off by white space is cut: "well ..." becomes "well", while "well..." and
  // a single full stop stay.
  if ((c == U'.' && end - s < 2) || s == 0 || !space(r[s - 1])) return r;
  while (s > 0 && space(r[s - 1])) --s;
  return r.substr(0, s);
}

Runes squeezeSpace(const Runes& r) {
  Runes out;
  for (std::size_t i = 0; i < r.size();) {
    std::size_t j = i;
    while (j < r.size() && space(r[j])) ++j;
    if (j - i >= 2) {
      out.push_back(U' ');
      i = j;
    } else {
      out.push_back(r[i++]);
    }
  }
  return out;
}

bool isFiller(const Runes& word) {
  if (word == U"呃" || word == U"嗯" || word == U"额") return true;
  Runes w = lower(word);
  if (w == U"uh" || w == U"erm" || w == U"mhm") return true;
  // Matches two or more m's after an optional h, so "mm" and "hmm" are fillers but "hm" and "m"
  // are not. "um" is tested apart because it depends on the language.
  std::size_t from = w.starts_with(U'h') ? 1 : 0;
  return w.size() >= from + 2 &&
         std::all_of(w.begin() + static_cast<long>(from), w.end(), [](char32_t c) { return c == U'm'; });
}

bool isUm(const Runes& word) { return lower(word) == U"um"; }

std::string CaptionText(std::string_view text, bool umIsWord) {
  Runes r = dropFalseStarts(runesOf(text));
  r = fullWidthPunct(r);
  r = dropWords(r, &isFiller, false);
  r = dropWords(r, &isUm, umIsWord);
  r = dropTrailingEllipsis(r);
  r = squeezeSpace(r);
  // Runs after the words are dropped, as a removed opening filler can leave a space or mark in
  // front.
  r = trimLead(std::move(r));
  std::string shown = jsTrim(SubtitleEnd(textOf(r)));
  return hasLetterOrNumber(runesOf(shown)) ? shown : std::string();
}

// Trims more at the front than at the back: a closing full stop, question mark or exclamation mark
// stays.
std::string edgePunct(std::string_view text) {
  Runes r = trimLead(runesOf(text));
  while (!r.empty() && tailPunct(r.back())) r.pop_back();
  return textOf(r);
}

}  // namespace fw::captions
