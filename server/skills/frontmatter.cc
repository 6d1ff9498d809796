// The front matter of SKILL.md: the YAML subset that skills are written in, read line by line.
// A YAML library would accept more (lists, nested maps, anchors) and judge some of it differently
// (a double-quoted value is decoded as a JSON string here), so the subset is read by hand.
#include <re2/re2.h>

#include "jsval/value.h"
#include "skills/skills.h"

namespace fw::skills {

namespace {

// Decodes the UTF-8 character at s[i] (a bad byte counts as one character of its own).
char32_t decodeAt(std::string_view s, std::size_t i, std::size_t* len) {
  auto b = static_cast<unsigned char>(s[i]);
  // The top bits of the first byte give the length: 110 means two bytes, 1110 three, 11110 four.
  // Anything else, a stray continuation byte included, counts as one.
  int n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
  // A character cut off by the end of the text is read as a single byte, which keeps the loop
  // below within `s`. The caller must see to it that i < s.size().
  if (i + n > s.size()) n = 1;
  char32_t c = n == 1 ? b : n == 2 ? (b & 0x1f) : n == 3 ? (b & 0x0f) : (b & 0x07);
  for (int k = 1; k < n; k++) {
    auto cb = static_cast<unsigned char>(s[i + k]);
    if ((cb & 0xc0) != 0x80) {
      n = 1;
      c = b;
      break;
    }
    // Each continuation byte adds six bits: E2 82 AC starts as 2, becomes 0x82 and ends as 0x20AC.
    c = (c << 6) | (cb & 0x3f);
  }
  *len = static_cast<std::size_t>(n);
  return c;
}

bool unicodeSpace(char32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// The lazy group ends at the first line that is `---` with at most spaces or tabs after it, so
// later rules stay in the body. The captured block lacks its last line end.
const RE2& frontMatterRe() {
  static const RE2 re(R"(^\x{FEFF}?---\r?\n([\s\S]*?)\r?\n---[ \t]*(?:\r?\n|$))");
  return re;
}
// A key starts in the first column with a letter, so an indented line is not taken for one.
const RE2& keyLineRe() {
  static const RE2 re(R"(^([A-Za-z][\w-]*):(.*)$)");
  return re;
}
const RE2& blockRe() {
  static const RE2 re(R"(^[|>][+-]?$)");
  return re;
}
// A quote inside must be escaped: `"a" and "b"` does not match and is read as a plain value.
const RE2& doubleRe() {
  static const RE2 re(R"(^"(?:[^"\\]|\\.)*"$)");
  return re;
}
const RE2& singleRe() {
  static const RE2 re(R"(^'.*'$)");
  return re;
}

bool indented(std::string_view line) { return !line.empty() && (line[0] == ' ' || line[0] == '\t'); }
bool blank(std::string_view line) { return TrimSpace(line).empty(); }

// Counts characters, not bytes, to fit dropChars, which removes the same number of characters.
std::size_t leadingSpace(std::string_view line) {
  std::size_t i = 0, n = 0;
  while (i < line.size()) {
    std::size_t len;
    if (!unicodeSpace(decodeAt(line, i, &len))) break;
    i += len;
    n++;
  }
  return n;
}

// `line` without its first n characters (empty when it is shorter).
std::string_view dropChars(std::string_view line, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n; k++) {
    if (i >= line.size()) return {};
    std::size_t len;
    decodeAt(line, i, &len);
    i += len;
  }
  return line.substr(std::min(i, line.size()));
}

// A run of spaces is written as one space only once the next character comes, or at the end: "a \n
// b" becomes "a b".
std::string collapseSpace(std::string_view s) {
  std::string out;
  bool inSpace = false;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len;
    char32_t c = decodeAt(s, i, &len);
    if (unicodeSpace(c)) {
      inSpace = true;
    } else {
      if (inSpace) out.push_back(' ');
      inSpace = false;
      out.append(s.substr(i, len));
    }
    i += len;
  }
  if (inSpace) out.push_back(' ');
  return out;
}

// A `|` or `>` block: the indented (or empty) lines after the key line, from `*next` on.
std::string readBlock(char style, const std::vector<std::string_view>& lines, std::size_t* next) {
  std::vector<std::string_view> block;
  while (*next < lines.size() && (lines[*next].empty() || indented(lines[*next])))
    block.push_back(lines[(*next)++]);
  // The smallest indent of the non-blank lines is taken off every line, so deeper lines keep their
  // extra spaces: "  a" and "    b" give "a" and "  b" under `|`, and "a b" under `>`. SIZE_MAX
  // marks a block with no text.
  std::size_t indent = SIZE_MAX;
  for (auto l : block)
    if (!blank(l)) indent = std::min(indent, leadingSpace(l));
  if (indent == SIZE_MAX) indent = 0;
  std::string joined;
  for (std::size_t i = 0; i < block.size(); i++) {
    if (i) joined.push_back(style == '>' ? ' ' : '\n');
    joined.append(dropChars(block[i], indent));
  }
  return TrimSpace(style == '>' ? collapseSpace(joined) : joined);
}

// `*next` is the line after the key and is moved past each line used here, so ParseSkillFile goes
// on behind the value. The quoted forms are tried before the plain one, which would keep their
// quotes.
std::string readValue(std::string value, const std::vector<std::string_view>& lines, std::size_t* next) {
  if (RE2::FullMatch(value, blockRe())) return readBlock(value[0], lines, next);
  if (RE2::FullMatch(value, doubleRe())) {
    // The pattern allows a backslash before any character, JSON only before some: "\d" fails to
    // parse, and the text between the quotes is then kept as written.
    auto v = jsval::Parse(value);
    if (v && v->Kind() == jsval::kString) return v->Str();
    return value.substr(1, value.size() - 2);
  }
  if (RE2::FullMatch(value, singleRe())) {
    std::string inner = value.substr(1, value.size() - 2), out;
    for (std::size_t i = 0; i < inner.size(); i++) {
      out.push_back(inner[i]);
      // A doubled quote stands for one, so the second is skipped: 'it''s' gives it's.
      if (inner[i] == '\'' && i + 1 < inner.size() && inner[i + 1] == '\'') i++;
    }
    return out;
  }
  // A plain value runs on over indented lines, joined by single spaces, until a blank line or one
  // that starts in the first column.
  while (*next < lines.size() && indented(lines[*next]) && !blank(lines[*next])) {
    value += " " + TrimSpace(lines[(*next)++]);
  }
  return value;
}

}  // namespace

std::string TrimSpace(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t len;
    if (!unicodeSpace(decodeAt(s, start, &len))) break;
    start += len;
  }
  std::size_t end = s.size();
  while (end > start) {
    // Step back to the start of the last character.
    std::size_t at = end - 1;
    while (at > start && (static_cast<unsigned char>(s[at]) & 0xc0) == 0x80) at--;
    std::size_t len;
    char32_t c = decodeAt(s, at, &len);
    // The decoded character must reach exactly to `end`; otherwise the last bytes are malformed
    // and trimming stops there.
    if (at + len != end || !unicodeSpace(c)) break;
    end = at;
  }
  return std::string(s.substr(start, end - start));
}

SkillFile ParseSkillFile(std::string_view text) {
  SkillFile out;
  re2::StringPiece input(text.data(), text.size()), block;
  // Consume moves `input` past the front matter, and what is left of it becomes the body at the
  // end. Without a match `input` is unchanged, Keys stays empty and the whole text is the body.
  if (!RE2::Consume(&input, frontMatterRe(), &block)) {
    out.Body = TrimSpace(text);
    return out;
  }
  std::vector<std::string_view> lines;
  std::string_view rest(block.data(), block.size());
  for (;;) {
    std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  for (std::size_t i = 0; i < lines.size();) {
    std::string key, value;
    re2::StringPiece line(lines[i].data(), lines[i].size());
    // Advanced before the value is read, as readValue expects the index of the following line and
    // may move it further.
    i++;
    if (!RE2::FullMatch(line, keyLineRe(), &key, &value)) continue;
    // When a key is repeated, the last one wins.
    out.Keys[key] = readValue(TrimSpace(value), lines, &i);
  }
  out.Body = TrimSpace(std::string_view(input.data(), input.size()));
  return out;
}

}  // namespace fw::skills
