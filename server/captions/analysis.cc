/*
 * Turns one spoken line into atoms, per-unit times and a rated boundary between neighbouring
 * atoms, all addressed by UTF-16 index into the same text. The character tests built on ICU feed
 * the core scan, and each core then takes in the signs around it to become an atom. Times are made
 * separately from the word marks and copied onto the atoms by index, so they must come from the
 * very text being analysed. Boundaries are rated strictly left to right, because the count of open
 * brackets and quotes is carried from one to the next.
 */
#include "captions/analysis.h"

#include <re2/re2.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <initializer_list>
#include <set>

#include "captions/analysis_internal.h"
#include "captions/internal.h"
#include "captions/text16_internal.h"

namespace fw::captions {
namespace {

using WordSet = std::set<u16, std::less<>>;

// An ICU error counts as no match, so a code point whose script can't be read falls through to the
// other character tests.
bool hasScript(std::uint32_t cp, std::initializer_list<UScriptCode> scripts) {
  UErrorCode err = U_ZERO_ERROR;
  UScriptCode s = uscript_getScript(static_cast<UChar32>(cp), &err);
  return U_SUCCESS(err) && std::find(scripts.begin(), scripts.end(), s) != scripts.end();
}

bool segCJK(std::uint32_t cp) {
  // The long-vowel marks 30FC and FF70 have the script Common in Unicode, so the script test alone
  // would miss them and cut Katakana words into CJK and non-CJK pieces.
  return cp == 0x3005 || cp == 0x3006 || cp == 0x30FC || cp == 0xFF70 ||
         hasScript(cp, {USCRIPT_HAN, USCRIPT_HIRAGANA, USCRIPT_KATAKANA});
}
bool segHangul(std::uint32_t cp) { return hasScript(cp, {USCRIPT_HANGUL}); }
bool inCategory(std::uint32_t cp, std::uint32_t mask) {
  return (U_GET_GC_MASK(static_cast<UChar32>(cp)) & mask) != 0;
}
// Digits and combining marks count as letters here, so "3km" is one core and an accent stored as
// its own code point doesn't split its word.
bool segLetter(std::uint32_t cp) { return inCategory(cp, U_GC_L_MASK | U_GC_N_MASK | U_GC_M_MASK); }
bool segDigit(std::uint32_t cp) { return inCategory(cp, U_GC_N_MASK); }
bool segUpper(std::uint32_t cp) { return inCategory(cp, U_GC_LU_MASK); }
bool segWide(std::uint32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xA960 && c <= 0xA97F) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE10 && c <= 0xFE19) ||
         (c >= 0xFE30 && c <= 0xFE6F) || (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6);
}

// Every set of characters here lies in the basic plane, so a code point is tested as one unit.
bool inSet(std::uint32_t cp, std::u16string_view set) {
  // Without the range check the cast would drop the high bits, and U+1002C would be taken for a
  // comma (U+002C).
  return cp < 0x10000 && set.find(static_cast<char16_t>(cp)) != set.npos;
}
bool anyIn(std::u16string_view u, std::u16string_view set) {
  for (char16_t c : u)
    if (inSet(c, set)) return true;
  return false;
}

constexpr std::u16string_view kCJKPunct = u"，。、；：！？";
constexpr std::u16string_view kWordJoiners = u".'’-_/&";
constexpr std::u16string_view kNumberJoiners = u",:";
constexpr std::u16string_view kOpeners = u"（([【［「『《〈“‘｛{";
constexpr std::u16string_view kClosers = u"）)]】］」』》〉”’｝}";
constexpr std::u16string_view kOpenParens = u"（(【［[";
constexpr std::u16string_view kCloseParens = u"）)】］]";
constexpr std::u16string_view kLeadSigns = u"$¥€£₩#@";
constexpr std::u16string_view kSentenceEnds = u"。！？!?…‼⁇⁈⁉｡";
constexpr std::u16string_view kClauseMarks = u"，,；;：:—｜|";
constexpr std::u16string_view kFullStops = u".．";
constexpr std::u16string_view kCJKCounters =
    u"秒分时个只元块岁年月日号天周次倍度米克斤里层件位名条张部本台种点帧行页分万亿千百毫厘小秒十";
constexpr std::u16string_view kCJKEndPunct = u"，,、。．.；;：:";

// Entries in these word sets are lower case, as lookups lower the core first, and have no final
// full stop, because coreEnd leaves that stop in the trail: "e.g." is looked up as "e.g".
const WordSet kTitleAbbrevs{u"mr",  u"mrs", u"ms",   u"dr",  u"prof", u"sr",     u"jr",   u"st",
                            u"mt",  u"vs",  u"e.g",  u"i.e", u"cf",   u"approx", u"dept", u"gen",
                            u"gov", u"sgt", u"capt", u"lt",  u"col",  u"rev",    u"hon"};
const WordSet kNumberAbbrevs{u"no", u"nos", u"vol", u"ch", u"p", u"pp", u"fig", u"art", u"sec", u"ep"};
const WordSet kEndAbbrevs{u"etc", u"inc", u"ltd", u"co",  u"corp", u"jan", u"feb", u"mar", u"apr",
                          u"jun", u"jul", u"aug", u"sep", u"sept", u"oct", u"nov", u"dec"};
const WordSet kUnitWords{u"s",   u"ms", u"sec", u"secs", u"min", u"mins",    u"h",   u"hr",  u"hrs",
                         u"k",   u"m",  u"km",  u"cm",   u"mm",  u"g",       u"kg",  u"mg",  u"lb",
                         u"lbs", u"ft", u"in",  u"b",    u"kb",  u"mb",      u"gb",  u"tb",  u"fps",
                         u"px",  u"pt", u"em",  u"x",    u"hz",  u"khz",     u"mhz", u"ghz", u"db",
                         u"am",  u"pm", u"p",   u"mph",  u"kph", u"percent", u"usd", u"rmb", u"yuan"};
const WordSet kConjunctions{u"and",    u"but",      u"so",    u"because", u"which", u"that",
                            u"or",     u"when",     u"while", u"if",      u"where", u"who",
                            u"though", u"although", u"then",  u"unless",  u"until"};
const WordSet kCJKParticles{u"了", u"的", u"着", u"过", u"们", u"地", u"得", u"吗",
                            u"呢", u"吧", u"啊", u"呀", u"嘛", u"么", u"之", u"的话"};
const WordSet kFunctionWords{u"a",   u"an",   u"the",  u"to",   u"of",    u"in",    u"on",   u"at",  u"by",
                             u"for", u"with", u"from", u"into", u"about", u"my",    u"your", u"our", u"their",
                             u"his", u"her",  u"its",  u"this", u"these", u"those", u"very", u"把",  u"被",
                             u"给",  u"对",   u"从",   u"向",   u"跟",    u"用",    u"在",   u"将"};
const WordSet kFillers{u"呃", u"嗯", u"额", u"uh", u"um", u"erm", u"mm", u"mmm", u"hmm", u"mhm"};
const WordSet kUmLanguageWords{u"não",  u"é",     u"em",   u"com",  u"uma",  u"isso", u"esse",  u"essa",
                               u"está", u"são",   u"você", u"ele",  u"ela",  u"eu",   u"muito", u"também",
                               u"das",  u"ao",    u"pelo", u"pela", u"num",  u"numa", u"und",   u"der",
                               u"ist",  u"nicht", u"ich",  u"zu",   u"sich", u"ein",  u"eine",  u"einen",
                               u"auf",  u"wir",   u"sie",  u"auch", u"dem",  u"uhr"};
constexpr std::u16string_view kCJKConjunctions[] = {
    u"但是", u"但",   u"所以", u"因为", u"然后", u"而且", u"如果", u"和",   u"或",   u"或者", u"还是",
    u"不过", u"可是", u"并且", u"于是", u"因此", u"虽然", u"然而", u"而是", u"以及", u"只要", u"即使"};
constexpr std::u16string_view kCJKFinalParticles[] = {u"的话", u"吧", u"呢", u"啊", u"吗", u"呀", u"嘛"};

u16 caseMapped(std::u16string_view u, bool upper) {
  if (u.empty()) return {};
  // Case mapping can lengthen text (ß becomes SS), hence the spare room. The empty locale name
  // passed to ICU means the root locale, so results don't vary with the machine's language; on
  // failure the text comes back unchanged.
  u16 out(u.size() * 3 + 4, u'\0');
  UErrorCode err = U_ZERO_ERROR;
  auto map = upper ? u_strToUpper : u_strToLower;
  int32_t n =
      map(out.data(), static_cast<int32_t>(out.size()), u.data(), static_cast<int32_t>(u.size()), "", &err);
  if (U_FAILURE(err)) return u16(u);
  out.resize(n);
  return out;
}
u16 jsLower(std::u16string_view u) { return caseMapped(u, false); }
u16 jsUpper(std::u16string_view u) {
  u16 up = caseMapped(u, true), out;
  for (char16_t c : up)
    if (c == u'ß')
      out += u"SS";
    else
      out.push_back(c);
  return out;
}

template <typename Test>
bool anyRune(std::u16string_view u, Test test) {
  for (std::size_t i = 0; i < u.size();) {
    int n = 1;
    if (test(cpAt(u, i, &n))) return true;
    i += n;
  }
  return false;
}

std::vector<std::uint32_t> runes(std::u16string_view u) {
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i < u.size();) {
    int n = 1;
    out.push_back(cpAt(u, i, &n));
    i += n;
  }
  return out;
}

// Accepts "1,000", "10:30" and "3.5", but not "3km" or "1/2", whose core holds something other
// than digits and these three joiners.
bool numberAtom(std::u16string_view core) {
  auto r = runes(core);
  if (r.empty() || !segDigit(r[0])) return false;
  return std::all_of(r.begin() + 1, r.end(), [](std::uint32_t c) { return segDigit(c) || inSet(c, u".,:"); });
}
bool singleCapital(std::u16string_view core) {
  auto r = runes(core);
  return r.size() == 1 && segUpper(r[0]);
}
bool startsCapital(std::u16string_view core) {
  auto r = runes(core);
  return !r.empty() && segUpper(r[0]);
}
// A core such as "U.S" or "p.m": letters at even positions and full stops at odd ones. The length
// is odd and at least 3 because the last stop belongs to the trail.
bool initialism(std::u16string_view core) {
  auto r = runes(core);
  if (r.size() < 3 || r.size() % 2 == 0) return false;
  for (std::size_t i = 0; i < r.size(); ++i)
    if (i % 2 ? r[i] != '.' : !inCategory(r[i], U_GC_L_MASK)) return false;
  return true;
}

struct Core {
  long from, to;
  bool cjk;
};

bool spacedWord(std::uint32_t cp) { return segLetter(cp) && !segCJK(cp); }

// The end of the spaced-script core starting at a: joiners inside a word or a number keep it whole.
long coreEnd(std::u16string_view u, long a) {
  long n = static_cast<long>(u.size());
  while (a < n) {
    int cs = 1;
    std::uint32_t c = cpAt(u, a, &cs);
    if (spacedWord(c)) {
      a += cs;
      continue;
    }
    // A joiner that ends the text has nothing to join, so it is left for the trail; this also
    // keeps the next read inside the text.
    if (a + cs >= n) break;
    int gs = 1;
    std::uint32_t g = cpAt(u, a + cs, &gs);
    // A joiner is taken in only when a non-CJK letter follows it directly. Comma and colon need
    // digits on both sides: in "1,000" the comma sits between 1 and 0 and joins, while in "1, 2" a
    // space follows and the core ends at 1.
    bool joins = spacedWord(g) && (inSet(c, kWordJoiners) ||
                                   (inSet(c, kNumberJoiners) && a > 0 && segDigit(u[a - 1]) && segDigit(g)));
    if (!joins) break;
    a += cs;
  }
  return a;
}

std::vector<Core> coresOf(std::u16string_view u) {
  std::vector<Core> cores;
  long n = static_cast<long>(u.size());
  for (long a = 0; a < n;) {
    int size = 1;
    std::uint32_t cp = cpAt(u, a, &size);
    if (segCJK(cp)) {
      cores.push_back({a, a + size, true});
      a += size;
    } else if (segLetter(cp)) {
      long end = coreEnd(u, a + size);
      cores.push_back({a, end, false});
      a = end;
    } else {
      // Signs and spaces make no core of their own; atomsOf hands them to the neighbouring atoms.
      // Text without a letter or digit therefore yields no atoms at all.
      a += size;
    }
  }
  return cores;
}

// Walks back from a core over the signs that open it, never past floor, the end of the previous
// core. A straight quote opens only if a non-letter stands between it and that core: in `say "go"`
// the space before the quote makes it the lead of "go", but in `go"now` it stays in the trail of
// "go".
long leadStart(std::u16string_view u, long floor, long pos) {
  while (pos > floor) {
    char16_t c = u[pos - 1];
    bool openQuote = c == u'"' && floor < pos - 1 && !segLetter(u[pos - 2]);
    if (!inSet(c, kOpeners) && !inSet(c, kLeadSigns) && !openQuote) break;
    --pos;
  }
  return pos;
}

std::vector<Atom> atomsOf(std::u16string_view u) {
  std::vector<Core> cores = coresOf(u);
  // Judged once on the whole line, since a single "um" can't show which language it is in.
  bool umWord = UmIsWord(String(u));
  std::vector<Atom> atoms;
  for (std::size_t i = 0; i < cores.size(); ++i) {
    Atom a;
    a.coreFrom = cores[i].from;
    a.coreTo = cores[i].to;
    // The end of one atom and the start of the next come from the same leadStart call on the same
    // two cores, which is what keeps atoms free of gaps and overlaps. Change both lines together.
    a.from = i == 0 ? 0 : leadStart(u, cores[i - 1].to, a.coreFrom);
    a.to = i + 1 < cores.size() ? leadStart(u, a.coreTo, cores[i + 1].from) : static_cast<long>(u.size());
    a.core = u16(u.substr(a.coreFrom, a.coreTo - a.coreFrom));
    a.trail = u16(u.substr(a.coreTo, a.to - a.coreTo));
    a.lead = u16(u.substr(a.from, a.coreFrom - a.from));
    a.cjk = cores[i].cjk;
    a.number = numberAtom(a.core);
    u16 lower = jsLower(a.core);
    // A filler adds nothing to a subtitle's content, but in a Portuguese or German line "um"
    // counts 2 like any other word.
    if (kFillers.contains(lower) && !(lower == u"um" && umWord))
      a.units = 0;
    else
      a.units = a.cjk ? static_cast<double>(codePoints(a.core)) : 2;
    atoms.push_back(std::move(a));
  }
  return atoms;
}

}  // namespace

double weightOf(std::uint32_t cp) {
  // This test has to come first: segLetter accepts CJK and Hangul too and would weigh them 0.32.
  // Digits do weigh 0.32, since segLetter takes them in.
  if (segCJK(cp) || segHangul(cp)) return 1;
  if (segLetter(cp)) return 0.32;
  if (isSpaceRune(cp)) return 0.15;
  if (inSet(cp, kSentenceEnds) || inSet(cp, kFullStops)) return 2.5;
  if (inSet(cp, kClauseMarks) || cp == 0x3001 || inSet(cp, kOpenParens) || inSet(cp, kCloseParens))
    return 1.5;
  return 0;
}

namespace {

// Looks for hyphens or en dashes with white space before them and white space or the end of the
// trail after them. " - " counts, while "- " straight after a word does not. An em dash needs no
// spaces, as it is a clause mark itself.
bool spacedDash(std::u16string_view trail) {
  for (std::size_t i = 0; i < trail.size(); ++i) {
    if (!isSpace16(trail[i])) continue;
    std::size_t j = i + 1;
    while (j < trail.size() && (trail[j] == u'-' || trail[j] == u'–')) ++j;
    if (j > i + 1 && (j == trail.size() || isSpace16(trail[j]))) return true;
  }
  return false;
}

// Decides whether a full stop after a ends a sentence, and the order of the tests matters. "e.g"
// also has the shape of an initialism, so the title set must rule it out first. "No. 5" doesn't
// end, but "No. He" does, because the number set counts only before a number. After "etc" or "p.m"
// the next word must be capitalised, and "I" proves nothing as it always is.
bool stopEnds(const Atom& a, const Atom& b) {
  if (b.cjk) return true;
  u16 lw = jsLower(a.core);
  if (kTitleAbbrevs.contains(lw)) return false;
  if (b.number && kNumberAbbrevs.contains(lw)) return false;
  if (singleCapital(a.core)) return false;
  if (initialism(a.core) || kEndAbbrevs.contains(lw)) return startsCapital(b.core) && b.core != u"I";
  return true;
}

bool glued(const Atom& a, const Atom& b, std::u16string_view t) {
  // t is the trimmed trail, so "3 km" is glued but "3, km" is not.
  if (!t.empty()) return false;
  if (a.number) {
    if (b.cjk) {
      int n = 1;
      return inSet(cpAt(b.core, 0, &n), kCJKCounters);
    }
    return kUnitWords.contains(jsLower(b.core));
  }
  return a.cjk && a.core.ends_with(u"第") && b.number;
}

bool startsClause(const Atom& b) {
  if (!b.cjk) return kConjunctions.contains(jsLower(b.core));
  for (std::u16string_view c : kCJKConjunctions)
    if (b.core == c || (c.size() >= 2 && b.core.starts_with(c))) return true;
  return false;
}

bool endsOnFinalParticle(const Atom& a) {
  if (!a.cjk) return false;
  for (std::u16string_view p : kCJKFinalParticles)
    if (a.core == p || (p.size() >= 2 && a.core.ends_with(p))) return true;
  return false;
}

// Brackets and quotes still open, carried across the atoms of one line. The floor at 0 matters: a
// stray closer, such as the apostrophe in "dogs’ tails", would otherwise push the depth below
// zero, and boundOf, which asks for exactly 0, would miss the sentence ends that follow.
struct Depth {
  int depth = 0;
  bool quote = false;
  void read(const Atom& a) {
    for (char16_t c : a.lead) {
      if (inSet(c, kOpeners)) ++depth;
      if (c == u'"') ++depth, quote = true;
    }
    for (char16_t c : a.trail) {
      if (inSet(c, kClosers)) depth = std::max(0, depth - 1);
      if (c == u'"' && quote) depth = std::max(0, depth - 1), quote = false;
    }
  }
};

// Reads k.depth and k.gap, so boundOf must set both beforehand. Here stop counts even inside
// quotes: the bound after “Go. costs 8 for the open quote less 6 for the stop, 2 in all.
double costOf(const Atom& a, const Atom& b, const Bound& k, std::u16string_view t, bool stop, bool clause) {
  double cost = a.cjk && b.cjk ? 2 : a.cjk != b.cjk ? 3 : 0;
  if (k.depth > 0) cost += 8;
  if (b.cjk && kCJKParticles.contains(b.core)) cost += 8;
  if (t.empty() && kFunctionWords.contains(jsLower(a.core))) cost += 4;
  // The pause bonus grows evenly from 0 at 120 ms to 10 at 500 ms and stays there; a 310 ms pause
  // gives 190 / 380, so 5 off.
  if (k.gap >= 120) cost += -10 * std::min(1.0, (k.gap - 120) / 380);
  if (startsClause(b)) cost -= 4;
  if (endsOnFinalParticle(a)) cost -= 3;
  if (stop)
    cost -= 6;
  else if (clause || t.find(u'、') != t.npos)
    cost -= 4;
  return cost;
}

Bound boundOf(const Atom& a, const Atom& b, Depth& depth, bool withGaps) {
  Bound k;
  // Must run once for each atom, in order, before the depth is used. Only a is read, so a bracket
  // opening in b's lead doesn't yet count at this bound.
  depth.read(a);
  k.depth = depth.depth;
  u16 t = trim16(a.trail);
  k.gap = withGaps ? std::max(0.0, b.start - a.end) : 0;
  bool stop = anyIn(t, kSentenceEnds) || t.find(u"..") != t.npos ||
              (!t.empty() && inSet(t.back(), kFullStops) && stopEnds(a, b));
  // spacedDash gets the untrimmed trail, because trimming would remove the very spaces it looks
  // for.
  bool clause =
      anyIn(t, kClauseMarks) || spacedDash(a.trail) || anyIn(t, kCloseParens) || anyIn(b.lead, kOpenParens);
  k.glue = glued(a, b, t);
  k.cost = costOf(a, b, k, t, stop, clause);
  // A pause of 500 ms breaks the line even inside brackets or quotes, while a sentence end there
  // does not. Glue ignores the pause, so a bound can be both glue and hard.
  k.hard = k.gap >= 500 || (stop && k.depth == 0);
  k.sentence = stop && k.depth == 0;
  k.clause = clause && k.depth == 0;
  return k;
}

}  // namespace

bool cjkText(std::u16string_view u) {
  return anyRune(u, [](std::uint32_t cp) { return segCJK(cp) || segHangul(cp) || inSet(cp, kCJKPunct); });
}

double subtitleCells16(std::u16string_view u) {
  double w = 0;
  for (std::size_t i = 0; i < u.size();) {
    int n = 1;
    std::uint32_t cp = cpAt(u, i, &n);
    w += n == 2 ? (segCJK(cp) ? 1 : 0.5) : (segWide(cp) || segCJK(cp) ? 1 : 0.5);
    i += n;
  }
  return w;
}

u16 subtitleEnd16(std::u16string_view u) {
  u16 t = trimEnd16(u);
  // The ellipsis check must come before the stripping, since "." is among the stripped signs and
  // "好..." would lose its dots. Question and exclamation marks are not among them, so "好！。"
  // becomes "好！".
  if (!cjkText(t) || t.ends_with(u"…") || t.ends_with(u"..")) return t;
  while (!t.empty() && (isSpace16(t.back()) || inSet(t.back(), kCJKEndPunct))) t.pop_back();
  return t;
}

std::string SubtitleEnd(std::string_view text) { return String(subtitleEnd16(toU16(text))); }

bool UmIsWord(std::string_view text) {
  static const RE2 dotCom(
      "(?i)(?:\\.|\\bdot[\\t\\n\\v\\f\\r "
      "\\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}\\x{202f}\\x{205f}"
      "\\x{3000}\\x{feff}]+)com\\b");
  static const RE2 word("(['’]?\\p{L}+)");
  std::string t = String(toU16(text));
  // "com" is also a Portuguese word in the list, so ".com" and "dot com" are removed first;
  // otherwise a spoken web address would make the line look Portuguese.
  RE2::GlobalReplace(&t, dotCom, " ");
  re2::StringPiece rest(t);
  std::string w;
  int left = 0, counted = 0;
  while (RE2::FindAndConsume(&rest, word, &w)) {
    u16 u = toU16(w), lower = jsLower(u);
    if (kFillers.contains(lower)) continue;
    ++left;
    bool quoted = u.starts_with(u"'") || u.starts_with(u"’");
    // Words in capitals may be acronyms and don't count as function words, though they still count
    // in the total. The length test keeps a lone "É" countable.
    bool capitals = u.size() > 1 && u == jsUpper(u);
    if (!quoted && !capitals && kUmLanguageWords.contains(lower)) ++counted;
  }
  // With only fillers, or no words, the answer is no. "Eu não sei, um pouco" has 4 words besides
  // "um", 2 of them listed, and 20 >= 4.
  return left > 0 && 10 * counted >= left;
}

UnitTimes timeline(std::u16string_view u, const std::vector<Mark>& marks, double startMs, double endMs) {
  long n = static_cast<long>(u.size());
  UnitTimes out{std::vector<double>(n, 0), std::vector<double>(n, 0)};
  std::vector<double> weight(n, 0);
  for (long i = 0; i < n;) {
    int size = 1;
    // The whole weight sits on a code point's first unit; the second half of a surrogate pair
    // keeps 0 and so starts and ends at the same moment.
    weight[i] = weightOf(cpAt(u, i, &size));
    i += size;
  }
  std::vector<Mark> anchors;
  for (const Mark& m : marks)
    if (m.Index >= 0 && m.Index < n) anchors.push_back(m);
  // Noted before the next line adds an anchor of its own, so that a line without marks is not held
  // to the rate cap.
  bool marked = !anchors.empty();
  if (!marked || anchors.front().Index >= 1) anchors.insert(anchors.begin(), {0, startMs});
  for (std::size_t k = 0; k < anchors.size(); ++k) {
    long from = anchors[k].Index, to = k + 1 < anchors.size() ? anchors[k + 1].Index : n;
    double next = k + 1 < anchors.size() ? anchors[k + 1].StartMs : endMs;
    // A mark earlier than the one before it gives its span no time rather than a negative one.
    double avail = std::max(0.0, next - anchors[k].StartMs), w = 0;
    for (long i = from; i < to; ++i) w += weight[i];
    double rate = w != 0 ? avail / w : 0;
    // The cap keeps a short word from stretching over a long pause. "Hi " weighs 0.79, and spread
    // over 2000 ms would run at about 2532 ms a unit; at 220 the word ends after 140.8 ms and the
    // rest shows up as a gap.
    if (marked) rate = std::min(rate, 220.0);
    double clock = anchors[k].StartMs;
    for (long i = from; i < to; ++i) {
      out.starts[i] = clock;
      clock += weight[i] * rate;
      out.ends[i] = clock;
    }
  }
  return out;
}

// times is read only when withTimes is set, and must then cover every unit of u. Pauses come from
// atom times, so withGaps without withTimes finds none.
Analysis analyse(std::u16string_view u, bool withTimes, bool withGaps, const UnitTimes& times) {
  Analysis an;
  an.Atoms = atomsOf(u);
  if (withTimes)
    for (Atom& a : an.Atoms) {
      a.start = times.starts[a.coreFrom];
      a.end = times.ends[a.coreTo - 1];
    }
  an.Bounds.assign(an.Atoms.size(), Bound{});
  Depth depth;
  for (std::size_t k = 1; k < an.Atoms.size(); ++k)
    an.Bounds[k] = boundOf(an.Atoms[k - 1], an.Atoms[k], depth, withGaps);
  return an;
}

Measure measuresOf(const u16& u, const std::vector<Atom>& atoms) {
  Measure m;
  m.text = &u;
  m.atoms = &atoms;
  m.cjk = cjkText(u);
  m.max = m.cjk ? 16 : 42;
  return m;
}

// Needs i < j, as atom j-1 is read; dur has the same need, while units gives 0 for an empty run.
double Measure::width(std::size_t i, std::size_t j) const {
  long to = std::min((*atoms)[j - 1].coreTo, static_cast<long>(text->size()));
  u16 part = trim16(slice16(*text, (*atoms)[i].from, to));
  return cjk ? subtitleCells16(part) : static_cast<double>(codePoints(part));
}

double Measure::units(std::size_t i, std::size_t j) const {
  double sum = 0;
  for (std::size_t k = i; k < j; ++k) sum += (*atoms)[k].units;
  return sum;
}

double Measure::dur(std::size_t i, std::size_t j) const { return (*atoms)[j - 1].end - (*atoms)[i].start; }

}  // namespace fw::captions
