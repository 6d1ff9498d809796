/*
 * Turns WebVTT text into cues with word marks and back, and finds, reads and writes the files that
 * hold it. Reading goes from ParseVtt through splitBlocks and readBlock to scanCue, which
 * separates tags from text, and lineOf, which settles blanks and mark positions. VttOf is the way
 * back and leaves out what lineOf can restore. The file functions check the language code before
 * it becomes part of a name, then ask project::Inside for the path. Times pass through msOf and
 * stampOf as milliseconds.
 */
#include "captions/transcript.h"

#include <re2/re2.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/files.h"
#include "base/utf16.h"
#include "captions/internal.h"
#include "captions/spoken.h"
#include "captions/text16.h"
#include "captions/text16_internal.h"
#include "captions/transcript_internal.h"
#include "jsval/object.h"
#include "jsval/value.h"
#include "project/project.h"

namespace fw::captions {
namespace fs = std::filesystem;
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string_view stripSlashes(std::string_view p) {
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  return p;
}

std::string_view lastSegment(std::string_view p) {
  p = stripSlashes(p);
  auto slash = p.rfind('/');
  return slash == p.npos ? p : p.substr(slash + 1);
}

}  // namespace

std::string nodeExtname(std::string_view p) {
  std::string_view seg = lastSegment(p);
  // The last dot counts, so "b.tar.gz" gives ".gz" and "clip." gives ".". A leading dot marks a
  // hidden name, not an extension.
  auto dot = seg.rfind('.');
  if (seg == ".." || dot == seg.npos || dot == 0) return "";
  return std::string(seg.substr(dot));
}

std::string nodeBasename(std::string_view p, std::string_view ext) {
  std::string_view base = lastSegment(p);
  // A name that is nothing but the extension stays whole, or the result would be empty.
  if (!ext.empty() && ext != base && base.ends_with(ext)) base.remove_suffix(ext.size());
  return std::string(base);
}

std::string nodeDirname(std::string_view p) {
  std::string_view s = stripSlashes(p);
  // A path of slashes alone strips to nothing; taking it back lets "/" answer "/" instead of ".".
  if (s.empty()) s = p;
  auto slash = s.rfind('/');
  if (slash == s.npos) return ".";
  bool absolute = s.front() == '/';
  std::string out = absolute ? "/" : "";
  std::string_view parent = s.substr(0, slash);
  // Rebuilds the parent without empty and "." segments: "a//./b" becomes "a/b". A ".." is kept as
  // written, so refusing it is left to project::Inside.
  for (std::size_t i = 0; i <= parent.size();) {
    auto next = std::min(parent.find('/', i), parent.size());
    std::string_view seg = parent.substr(i, next - i);
    if (!seg.empty() && seg != ".") {
      if (!out.empty() && out.back() != '/') out += '/';
      out += seg;
    }
    i = next + 1;
  }
  return out.empty() ? "." : out;
}

namespace {

// A line break inside a cue's text would end the cue there and lose the rest of it: one written as a
// blank keeps every position (a mark's Index) where it was.
std::string oneLine(std::string_view s) {
  std::string out(s);
  std::replace_if(
      out.begin(), out.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  return out;
}

// A language code as translation file names carry it; anything else could lead the path elsewhere.
bool langOK(std::string_view lang) {
  static const RE2 code(R"([A-Za-z]{2,3}(?:-[A-Za-z0-9]{2,8})*)");
  // The empty code stands for the transcript itself, not a translation. FullMatch covers the whole
  // text, so a dot or slash anywhere fails.
  return lang.empty() || RE2::FullMatch(lang, code);
}

jsval::Value markValue(const Mark& m) { return jsval::Object({{"index", m.Index}, {"startMs", m.StartMs}}); }

// Digits after a 0b, 0o or 0x prefix in base `base`, or NaN for any other character.
double radixNumber(std::string_view digits, int base) {
  double v = 0;
  // For "1F" in base 16, v goes 0, 1, then 1 * 16 + 15 = 31. The 99 is above each base jsNumber
  // passes, so a character that is no digit or letter fails the same test as a digit too large.
  // Empty digits would give 0; jsNumber's length check keeps them out.
  for (char c : digits) {
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'z' ? c - 'a' + 10
            : c >= 'A' && c <= 'Z' ? c - 'A' + 10
                                   : 99;
    if (d >= base) return kNaN;
    v = v * base + d;
  }
  return v;
}

// Tags such as b or i fail here because msOf wants a colon. On false, ms holds no usable time.
bool timeTag(std::u16string_view content, double* ms) {
  *ms = msOf(String(content));
  return finite(*ms);
}

// The name starts after the first blank, so "v.loud Bo Bo " gives "Bo Bo" and classes are dropped.
// With no blank the whole tag is the name: "v.loud".
std::string voiceName(std::u16string_view tag) {
  for (std::size_t i = 1; i < tag.size(); ++i)
    if (isSpace16(tag[i])) return String(trim16(tag.substr(i + 1)));
  return String(trim16(tag));
}

// Collects a cue's text, its word marks (positions in the raw text) and its voice.
struct CueScan {
  u16 raw;
  std::vector<Mark> marks;
  // The time of a stamp still waiting for its word. It outlives pieces that are empty or blank,
  // and a later stamp replaces it.
  std::optional<double> pending;

  void addText(std::u16string_view piece) {
    // Entities are read after scanCue has split off the tags, so an escaped "<" cannot open one.
    // Positions are taken from the unescaped text, where "&amp;" is one unit.
    u16 text = unescape(piece);
    if (pending) {
      for (std::size_t i = 0; i < text.size(); ++i) {
        if (isSpace16(text[i])) continue;
        marks.push_back({static_cast<long>(raw.size() + i), *pending});
        pending.reset();
        break;
      }
    }
    raw += text;
  }
};

// Reads the text of one cue into `line`; gives the speaker name of its first voice tag.
void scanCue(std::u16string_view text, CueScan& scan, std::string& speaker) {
  // Text from piece up to i has been passed over but not yet handed to addText.
  std::size_t i = 0, piece = 0;
  while (i < text.size()) {
    if (text[i] != u'<') {
      ++i;
      continue;
    }
    scan.addText(text.substr(piece, i - piece));
    auto close = text.find(u'>', i + 1);
    if (close == text.npos) {
      // With no ">" ahead, just the "<" is dropped and the text after it stays: "a < b" reads as
      // "a b" once collapsed.
      piece = i = i + 1;
      continue;
    }
    std::u16string_view content = text.substr(i + 1, close - i - 1);
    double ms = 0;
    if (timeTag(content, &ms)) {
      scan.pending = ms;
    } else if (content.size() >= 2 && content[0] == u'v' && (content[1] == u'.' || isSpace16(content[1]))) {
      // The speaker is shared by all cues of the file, so the first name that is not empty wins. A
      // voice tag with a blank name leaves the place open for a later one.
      if (speaker.empty()) speaker = voiceName(content);
    }
    piece = i = close + 1;
  }
  scan.addText(text.substr(piece));
}

// The raw text collapsed and trimmed, with every mark moved to its unit's new place.
std::optional<SpokenLine> lineOf(const CueScan& scan, double start, double end) {
  // Maps each raw unit to its place in the collapsed text. For "  Hi  you" the "y" moves from 6 to
  // 3, and a mark on it moves along.
  std::vector<long> at(scan.raw.size() + 1, 0);
  u16 text;
  bool space = false;
  for (std::size_t i = 0; i < scan.raw.size(); ++i) {
    if (isSpace16(scan.raw[i])) {
      // A blank is owed, not written, until the next visible unit comes. Leading blanks owe
      // nothing and trailing ones are never paid, which is how the text ends up trimmed.
      space = !text.empty();
      at[i] = static_cast<long>(text.size());
      continue;
    }
    if (space) text.push_back(u' ');
    space = false;
    at[i] = static_cast<long>(text.size());
    text.push_back(scan.raw[i]);
  }
  if (text.empty()) return std::nullopt;
  // A cue lasts at least 1 ms, even when its end equals or precedes its start: 1000 to 1000
  // becomes 1000 to 1001.
  SpokenLine line{String(text), start, std::max(end, start + 1), {}};
  for (const Mark& m : scan.marks) {
    long pos = at[m.Index];
    if (pos >= static_cast<long>(text.size())) continue;
    if (!line.Marks.empty() && pos <= line.Marks.back().Index) continue;
    line.Marks.push_back({pos, m.StartMs});
  }
  // VttOf writes no stamp for position 0, so the first word's mark is put back here with the cue's
  // start. A line without stamps stays without marks.
  if (!line.Marks.empty() && line.Marks.front().Index != 0) line.Marks.insert(line.Marks.begin(), {0, start});
  return line;
}

// The blocks are views into the text, which must outlive them. A run of two or more line breaks is
// one separator. Text ending in such a run gives a last empty block, which readBlock skips for
// want of a timing line.
std::vector<std::string_view> splitBlocks(std::string_view text) {
  std::vector<std::string_view> blocks;
  std::size_t i = 0;
  while (i <= text.size()) {
    auto at = text.find("\n\n", i);
    if (at == text.npos) {
      blocks.push_back(text.substr(i));
      break;
    }
    blocks.push_back(text.substr(i, at - i));
    i = at;
    while (i < text.size() && text[i] == '\n') ++i;
  }
  return blocks;
}

// Gives at least one line, even for an empty block; readBlock relies on that when it takes
// lines[0].
std::vector<std::string_view> splitLines(std::string_view block) {
  std::vector<std::string_view> lines;
  for (std::size_t i = 0;;) {
    auto at = block.find('\n', i);
    lines.push_back(block.substr(i, at == block.npos ? block.npos : at - i));
    if (at == block.npos) return lines;
    i = at + 1;
  }
}

// Reads one block as a cue into `t`, skipping it when it holds none.
void readBlock(std::string_view block, Transcript& t) {
  static const RE2 cutNote(R"(^NOTE Each cue is one subtitle\b)");
  static const RE2 notCue(R"(^(NOTE|STYLE|REGION)\b)");
  std::vector<std::string_view> lines = splitLines(block);
  // This test must precede the next, which returns on every NOTE block, this one included. Only
  // the opening words are compared, so the rest of the note may differ.
  if (RE2::PartialMatch(lines[0], cutNote)) t.Cut = true;
  if (RE2::PartialMatch(lines[0], notCue)) return;
  // Lines above the timing, such as a cue's number, are passed over. The WEBVTT header normally
  // has no arrow and ends here.
  std::size_t timing = 0;
  while (timing < lines.size() && lines[timing].find("-->") == std::string_view::npos) ++timing;
  if (timing == lines.size()) return;
  std::string_view tl = lines[timing];
  auto arrow = tl.find("-->");
  double start = msOf(tl.substr(0, arrow));
  // The first field after the arrow is the end time; the others are cue settings and are not kept.
  std::vector<std::string_view> after = JSFields(tl.substr(arrow + 3));
  double end = after.empty() ? kNaN : msOf(after[0]);
  if (!finite(start) || !finite(end)) return;
  std::string text;
  for (std::size_t i = timing + 1; i < lines.size(); ++i) {
    if (i > timing + 1) text += ' ';
    text += lines[i];
  }
  CueScan scan;
  scanCue(toU16(text), scan, t.Speaker);
  if (auto line = lineOf(scan, start, end)) t.Lines.push_back(std::move(*line));
}

}  // namespace

std::string MarkJSON(const Mark& m) { return jsval::Stringify(markValue(m)); }

std::string LineJSON(const SpokenLine& l) {
  jsval::Value o = jsval::Object({{"text", l.Text}, {"startMs", l.StartMs}, {"endMs", l.EndMs}});
  if (!l.Marks.empty()) {
    jsval::Array marks;
    marks.reserve(l.Marks.size());
    for (const Mark& m : l.Marks) marks.push_back(markValue(m));
    o.Set("marks", jsval::Value::NewArray(std::move(marks)));
  }
  return jsval::Stringify(o);
}

std::string TranscriptPath(std::string_view src, std::string_view lang) {
  std::string dir = nodeDirname(src);
  // A file in the project's root gets no "./" before its name, and a folder of "/" gets no second
  // slash.
  std::string out = dir == "." ? "" : dir.ends_with('/') ? dir : dir + "/";
  out += nodeBasename(src, nodeExtname(src));
  if (!lang.empty()) out += "." + std::string(lang);
  return out + ".vtt";
}

std::optional<Transcript> ReadTranscript(const fs::path& root, std::string_view src, std::string_view lang) {
  // Refused before TranscriptPath puts the code into a file name.
  if (!langOK(lang)) return std::nullopt;
  auto path = project::Inside(root, TranscriptPath(src, lang));
  // A pipe or a device under a transcript's name would hold the reader forever.
  std::error_code ec;
  if (!path || !fs::is_regular_file(*path, ec)) return std::nullopt;
  auto text = ReadFile(*path);
  if (!text) return std::nullopt;
  Transcript t = ParseVtt(*text);
  if (t.Lines.empty()) return std::nullopt;
  // Hand-cut cues are exempt: one-word subtitles are then the person's choice and must not be
  // joined.
  if (!t.Cut && wordCues(t.Lines)) t.Lines = linesOfWords(t.Lines);
  return t;
}

Status WriteTranscript(const fs::path& root, std::string_view src, std::string_view lang,
                       const Transcript& t) {
  if (!langOK(lang))
    return Fail(Error("transcript: not a language code: " + std::string(lang), ErrNotLanguage, 400));
  auto path = project::Inside(root, TranscriptPath(src, lang));
  if (!path) return std::unexpected(path.error().ToError());
  return WriteFileAtomic(*path, VttOf(t), 0644);
}

std::vector<std::string> TranslationsOf(const fs::path& root, std::string_view src) {
  static const RE2 code(R"(^\.([A-Za-z]{2,3}(?:-[A-Za-z0-9]{2,8})*)\.vtt$)");
  auto path = project::Inside(root, src);
  if (!path) return {};
  // The dot belongs to the prefix, so "clipper.fr.vtt" is no translation of "clip.mp4". The match
  // below starts one character earlier to give the pattern that dot back.
  std::string prefix = nodeBasename(src, nodeExtname(src)) + ".";
  std::vector<std::string> names;
  std::error_code ec;
  // increment(ec) reports a failure where ++ would throw. A listing that breaks off midway gives
  // no codes, not some of them.
  for (fs::directory_iterator it(path->parent_path(), ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  if (ec) return {};
  // A directory is listed in no set order.
  std::sort(names.begin(), names.end());
  std::vector<std::string> codes;
  for (const std::string& name : names) {
    std::string lang;
    if (name.starts_with(prefix) &&
        RE2::FullMatch(std::string_view(name).substr(prefix.size() - 1), code, &lang))
      codes.push_back(lang);
  }
  return codes;
}

Transcript ParseVtt(std::string_view input) {
  if (input.starts_with("\xEF\xBB\xBF")) input.remove_prefix(3);
  std::string text;
  text.reserve(input.size());
  // Without "\r", a blank line is always "\n\n", the one form splitBlocks looks for.
  for (char c : input)
    if (c != '\r') text.push_back(c);
  Transcript t;
  for (std::string_view block : splitBlocks(text)) readBlock(block, t);
  return t;
}

std::string VttOf(const Transcript& t) {
  std::string out = "WEBVTT\n\n";
  if (t.Cut) out += "NOTE Each cue is one subtitle, as cut by hand in Frindlewick Studio.\n\n";
  for (std::size_t i = 0; i < t.Lines.size(); ++i) {
    const SpokenLine& l = t.Lines[i];
    // The separator stands before each cue but the first, so the file ends in one line break, not
    // a blank line.
    if (i) out += "\n\n";
    out += stampOf(l.StartMs) + " --> " + stampOf(l.EndMs) + "\n";
    if (!t.Speaker.empty()) out += "<v " + oneLine(t.Speaker) + ">";
    // Marks count UTF-16 units of the plain text. Each slice is therefore cut first and escaped
    // after, since an entity would shift the later positions.
    u16 text = toU16(oneLine(l.Text));
    long len = static_cast<long>(text.size()), g = 0;
    for (const Mark& m : l.Marks) {
      // The marks must rise: one lying behind g would move g back and write text twice. For "Hello
      // there, friend" with marks at 6 and 13 the slices are 0 to 6, 6 to 13 and 13 to 19.
      if (m.Index <= 0 || m.Index >= len) continue;
      out += String(escape(slice16(text, g, m.Index))) + "<" + stampOf(m.StartMs) + ">";
      g = m.Index;
    }
    out += String(escape(slice16(text, g, len)));
  }
  return out + "\n";
}

std::string stampOf(double x) {
  // Rounding comes before the split into parts, so 1999.6 carries over to 00:00:02.000 instead of
  // giving 1000 thousandths.
  double r = jsval::Round(x);
  // A time past what a transcript holds is written as the latest one, never overflowed into a
  // wrong time; its writers refuse such times before.
  auto ms = static_cast<long long>(std::isnan(r) || r < 0 ? 0 : std::min(r, kMaxTimeMs));
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld.%03lld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                ms % 1000);
  return buf;
}

double jsNumber(std::string_view input) {
  static const RE2 decimal(R"(^[+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?$)");
  std::string t = jsTrim(input);
  // Blank text is 0, as in the browser, and so ":5" is five seconds to msOf.
  if (t.empty()) return 0;
  if (t == "Infinity" || t == "+Infinity") return std::numeric_limits<double>::infinity();
  if (t == "-Infinity") return -std::numeric_limits<double>::infinity();
  // More than two characters are needed, so a bare "0x" falls through to the decimal pattern and
  // gives NaN. A signed prefix such as "-0x10" does too.
  if (t.size() > 2 && t[0] == '0') {
    char p = static_cast<char>(t[1] | 0x20);
    if (p == 'b' || p == 'o' || p == 'x')
      return radixNumber(std::string_view(t).substr(2), p == 'b' ? 2 : p == 'o' ? 8 : 16);
  }
  // strtod alone would also take "inf", "nan" and trailing text, so the pattern decides first.
  if (!RE2::FullMatch(t, decimal)) return kNaN;
  return std::strtod(t.c_str(), nullptr);
}

double msOf(std::string_view input) {
  std::string t = jsTrim(input);
  if (t.find(':') == t.npos) return kNaN;
  double value = 0;
  for (std::size_t i = 0;;) {
    auto at = t.find(':', i);
    double part = jsNumber(std::string_view(t).substr(i, at == t.npos ? t.npos : at - i));
    if (!finite(part)) return kNaN;
    // Each colon shifts by 60: "1:02:03.456" goes 1, 62, 3723.456 and ends as 3723456 ms. The
    // number of parts has no limit.
    value = value * 60 + part;
    if (at == t.npos) break;
    i = at + 1;
  }
  return jsval::Round(value * 1000);
}

}  // namespace fw::captions
