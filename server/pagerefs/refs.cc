/*
 * Pulls raw addresses out of HTML, CSS and scripts by scanning bytes, and turns an address into a
 * path inside the project. For a page, htmlRefs drops comments, then takeBlocks moves script and
 * style bodies into the shared HtmlScan, then tags reads attributes from the text that is left.
 * That order matters: markup quoted in a comment or a script body would otherwise be read as real
 * tags. The CSS and script texts come out unscanned, for cssRefs and scriptStrings to read.
 * Addresses are collected raw, some of them empty, and ProjectPath decides which name a project
 * file.
 */
#include "pagerefs/refs.h"

#include "base/ascii.h"
#include "base/encode.h"
#include "base/paths.h"
#include "base/utf16.h"
#include "pagerefs/refs_internal.h"

namespace fw::pagerefs {

namespace {

bool alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool wordc(char c) { return alpha(c) || digit(c) || c == '_'; }

// Whether s holds `word` (lower case) at i, in any ASCII case.
bool ciAt(std::string_view s, std::size_t i, std::string_view word) {
  if (i + word.size() > s.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k)
    if (AsciiLower(s[i + k]) != word[k]) return false;
  return true;
}

// JSSpaceAt gives the byte length of the space at i, or 0, so a space of several bytes is stepped
// over whole. The result can be s.size(), so callers check it before reading.
std::size_t skipSpace(std::string_view s, std::size_t i) {
  while (i < s.size()) {
    std::size_t n = JSSpaceAt(s, i);
    if (!n) break;
    i += n;
  }
  return i;
}

bool holdsSpace(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i)
    if (JSSpaceAt(s, i)) return true;
  return false;
}

// One url( form at i: the address and the end of the form.
std::optional<std::pair<std::string, std::size_t>> urlAt(std::string_view s, std::size_t i) {
  if (!ciAt(s, i, "url(")) return std::nullopt;
  std::size_t j = skipSpace(s, i + 4);
  if (j < s.size() && (s[j] == '\'' || s[j] == '"')) {
    // The first quote of either kind or ")" after the opening quote has to be that same quote. So
    // url('bad") gives nothing, and neither does a quoted address that holds ")".
    std::size_t k = s.find_first_of("'\")", j + 1);
    if (k == std::string_view::npos || s[k] != s[j]) return std::nullopt;
    std::size_t e = skipSpace(s, k + 1);
    if (e >= s.size() || s[e] != ')') return std::nullopt;
    return std::pair{std::string(s.substr(j + 1, k - j - 1)), e + 1};
  }
  // A bare address runs up to the ")" with trailing space kept: url(b.woff2 ) gives "b.woff2 ".
  // ProjectPath trims it later.
  std::size_t k = s.find_first_of("'\")", j);
  if (k == std::string_view::npos || s[k] != ')') return std::nullopt;
  return std::pair{std::string(s.substr(j, k - j)), k + 1};
}

// Takes only the quoted form, with space required after the word. In @import url(x) the index k
// lands on "u" and nothing is returned; cssRefs has that address from its url( pass. The caller
// must pass an i inside the text, as s[i] is read unchecked.
std::optional<std::pair<std::string, std::size_t>> importAt(std::string_view s, std::size_t i) {
  if (s[i] != '@' || !ciAt(s, i + 1, "import")) return std::nullopt;
  std::size_t j = i + 7, k = skipSpace(s, j);
  if (k == j || k >= s.size() || (s[k] != '\'' && s[k] != '"')) return std::nullopt;
  std::size_t e = s.find_first_of("'\"", k + 1);
  if (e == std::string_view::npos || s[e] != s[k] || e == k + 1) return std::nullopt;
  return std::pair{std::string(s.substr(k + 1, e - k - 1)), e + 1};
}

// The text less its last whole character.
std::string_view sliceToLastUnit(std::string_view s) {
  if (s.empty()) return s;
  // Steps back over UTF-8 continuation bytes to the lead byte, so the cut does not split a
  // character. For the bytes 61 C3 A9, i goes from 2 to 1 and one byte is left.
  std::size_t i = s.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return s.substr(0, i);
}

// Declared ahead because scanTemplate and scanScript call each other: a substitution is a script
// that may hold further templates.
void scanScript(std::string_view s, std::vector<std::string>& out);

// A template from just after its backtick; returns the index after it.
std::size_t scanTemplate(std::string_view s, std::size_t i, std::vector<std::string>& out) {
  std::string text;
  while (i < s.size() && s[i] != '`') {
    if (s[i] == '\\') {
      if (i + 1 < s.size()) text += s[i + 1];
      // A backslash at the very end moves i past the size, which the loop test here and the
      // caller's both allow for.
      i += 2;
    } else if (s[i] == '$' && i + 1 < s.size() && s[i + 1] == '{') {
      std::size_t j = i + 2;
      int depth = 1;
      // Counts braces to find the end of the substitution. In `a${{b:1}}c` depth goes 1, 2, 1, 0,
      // so j stops just after the second "}".
      while (j < s.size() && depth > 0) {
        if (s[j] == '{') ++depth;
        if (s[j] == '}') --depth;
        ++j;
      }
      // The slice takes off the closing "}". When the text ends before the braces balance, its
      // last character goes instead, so the cut has to be by whole characters.
      scanScript(sliceToLastUnit(s.substr(i + 2, j - i - 2)), out);
      text += '\0';
      i = j;
    } else {
      text += s[i++];
    }
  }
  // Pushed only now, after the recursive scan has added the literals of the substitutions. An
  // unclosed template is still reported with the text it has.
  out.push_back(std::move(text));
  return i + 1;
}

void scanScript(std::string_view s, std::vector<std::string>& out) {
  std::size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    // Comments are tested before quotes, so a quote inside a comment opens no string.
    if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
      std::size_t nl = s.find('\n', i + 2);
      if (nl == std::string_view::npos) return;
      i = nl;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      std::size_t end = s.find("*/", i + 2);
      if (end == std::string_view::npos) return;
      i = end + 2;
    } else if (c == '"' || c == '\'') {
      std::string text;
      std::size_t j = i + 1;
      // A plain newline ends the string as its closing quote does, so an unclosed string gives
      // what it has and does not swallow the lines after it.
      while (j < s.size() && s[j] != c && s[j] != '\n') {
        // Escapes are not interpreted: the backslash is dropped and the next character kept, so a
        // backslash and n give "n". An escaped quote or newline gets past the loop test this way
        // and stays in the text.
        if (s[j] == '\\' && j + 1 < s.size()) ++j;
        text += s[j++];
      }
      out.push_back(std::move(text));
      i = j + 1;
    } else if (c == '`') {
      i = scanTemplate(s, i + 1, out);
    } else {
      ++i;
    }
  }
}

std::string removeComments(std::string_view s) {
  std::string out;
  std::size_t i = 0;
  while (true) {
    std::size_t a = s.find("<!--", i);
    if (a == std::string_view::npos) break;
    // The search starts after the four opening characters, so "<!-->" does not close itself.
    // Without a "-->" the loop ends and the rest, opener included, is kept.
    std::size_t b = s.find("-->", a + 4);
    if (b == std::string_view::npos) break;
    out.append(s.substr(i, a - i));
    i = b + 3;
  }
  out.append(s.substr(i));
  return out;
}

// Whether an attribute text says type=importmap.
bool importMapType(std::string_view attrs) {
  for (std::size_t i = 0; i + 4 <= attrs.size(); ++i) {
    // A letter, digit or underscore just before makes this the tail of another name, as in
    // "subtype".
    if (!ciAt(attrs, i, "type") || (i > 0 && wordc(attrs[i - 1]))) continue;
    std::size_t j = skipSpace(attrs, i + 4);
    if (j >= attrs.size() || attrs[j] != '=') continue;
    j = skipSpace(attrs, j + 1);
    if (j < attrs.size() && (attrs[j] == '"' || attrs[j] == '\'')) ++j;
    if (ciAt(attrs, j, "importmap")) return true;
  }
  return false;
}

// The end of "</name WS* >" found from i, or npos.
std::size_t closingOf(std::string_view s, std::size_t i, std::string_view name, std::size_t* contentEnd) {
  for (std::size_t k = s.find("</", i); k != std::string_view::npos; k = s.find("</", k + 1)) {
    if (!ciAt(s, k + 2, name)) continue;
    std::size_t e = skipSpace(s, k + 2 + name.size());
    // Only space may stand between the name and ">", so "</script >" closes and "</scripts>" does
    // not. contentEnd is set on a match alone.
    if (e < s.size() && s[e] == '>') {
      *contentEnd = k;
      return e + 1;
    }
  }
  return std::string_view::npos;
}

// Takes script and style blocks out of the text, keeping their opening tags.
std::string takeBlocks(std::string_view s, HtmlScan& scan) {
  std::string out;
  std::size_t i = 0, copied = 0;
  bool noClose[2] = {false, false};  // once a closing tag is not found, no later block closes either
  while ((i = s.find('<', i)) != std::string_view::npos) {
    int which = ciAt(s, i + 1, "script") ? 0 : ciAt(s, i + 1, "style") ? 1 : -1;
    std::string_view name = which == 0 ? "script" : "style";
    std::size_t afterName = i + 1 + name.size();
    // A word character after the name means another tag, such as <scripts>. With noClose set, the
    // search to the end of the text is not repeated for each opening tag, which keeps the work
    // linear.
    if (which < 0 || noClose[which] || (afterName < s.size() && wordc(s[afterName]))) {
      ++i;
      continue;
    }
    std::size_t gt = s.find('>', afterName);
    if (gt == std::string_view::npos) break;
    std::size_t contentEnd = 0, end = closingOf(s, gt + 1, name, &contentEnd);
    if (end == std::string_view::npos) {
      noClose[which] = true;
      // The opening tag stays in the text, so tags can still read its attributes.
      ++i;
      continue;
    }
    std::string_view attrs = s.substr(afterName, gt - afterName);
    std::string content(s.substr(gt + 1, contentEnd - gt - 1));
    if (which == 1) {
      scan.styles.push_back(std::move(content));
    } else if (importMapType(attrs)) {
      // Blocks come in page order, so a later map overrides an earlier one's key.
      readImportMap(content, scan.imports);
    } else {
      scan.scripts.push_back(std::move(content));
    }
    // Copies up to the opening tag's ">" and then jumps past the closing tag: <script
    // src="a.js">x</script>b becomes <script src="a.js">b.
    out.append(s.substr(copied, gt + 1 - copied));
    i = copied = end;
  }
  out.append(s.substr(copied));
  return out;
}

std::string jsLowerName(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // These three bytes are the Kelvin sign, whose lower case in JavaScript is a plain k. i moves
    // by 2 here and the loop adds the third.
    if (s.substr(i, 3) == "\xE2\x84\xAA") {
      out += 'k';
      i += 2;
    } else {
      out += AsciiLower(s[i]);
    }
  }
  return out;
}

// Expects a name already lowered. The "on" test is by prefix, so it drops any name that starts so,
// event handler or not. Names that pass, data- attributes included, are taken as possible
// addresses.
bool neverAddress(std::string_view n) {
  static constexpr std::string_view kNames[] = {"id",    "class",  "style", "alt",    "title",   "lang",
                                                "dir",   "type",   "rel",   "name",   "content", "charset",
                                                "width", "height", "at",    "volume", "speed"};
  for (auto k : kNames)
    if (n == k) return true;
  return n.starts_with("on") || n.starts_with("aria-");
}

bool nameChar(std::string_view s, std::size_t i) {
  char c = s[i];
  return !JSSpaceAt(s, i) && c != '"' && c != '\'' && c != '=' && c != '<' && c != '>' && c != '/';
}

void attribute(std::string_view name, std::string_view value, HtmlScan& scan) {
  std::string n = jsLowerName(name);
  if (n == "style") {
    scan.styles.emplace_back(value);
  } else if (n == "srcset" || n == "imagesrcset") {
    std::size_t i = 0;
    while (true) {
      std::size_t comma = value.find(',', i);
      std::string_view piece =
          JSTrimView(value.substr(i, comma == std::string_view::npos ? value.npos : comma - i));
      auto words = JSFields(piece);
      // The first word is the address, the rest its size descriptor. An empty piece still adds an
      // empty string, so "a.png 1x, b.png 2x," gives "a.png", "b.png" and "".
      scan.refs.emplace_back(words.empty() ? std::string_view() : words[0]);
      if (comma == std::string_view::npos) break;
      i = comma + 1;
    }
  } else if (!neverAddress(n)) {
    scan.refs.emplace_back(value);
  }
}

void attributes(std::string_view a, HtmlScan& scan) {
  std::size_t i = 0;
  // i moves forward on every turn, so broken markup cannot stall the loop. A name without a usable
  // value is passed over, and scanning resumes right after the name.
  while (i < a.size()) {
    std::size_t n = i;
    while (n < a.size() && nameChar(a, n)) ++n;
    if (n == i) {
      ++i;
      continue;
    }
    std::size_t j = skipSpace(a, n);
    if (j >= a.size() || a[j] != '=') {
      i = n;
      continue;
    }
    j = skipSpace(a, j + 1);
    std::size_t end = j;
    std::string_view value;
    if (j < a.size() && (a[j] == '"' || a[j] == '\'')) {
      std::size_t q = a.find(a[j], j + 1);
      if (q == std::string_view::npos) {
        i = n;
        continue;
      }
      value = a.substr(j + 1, q - j - 1);
      end = q + 1;
    } else {
      while (end < a.size() && !JSSpaceAt(a, end) && a[end] != '"' && a[end] != '\'' && a[end] != '>') ++end;
      if (end == j) {
        i = n;
        continue;
      }
      value = a.substr(j, end - j);
    }
    attribute(a.substr(i, n - i), value, scan);
    i = end;
  }
}

void tags(std::string_view s, HtmlScan& scan) {
  for (std::size_t i = s.find('<'); i != std::string_view::npos; i = s.find('<', i + 1)) {
    // A letter must follow "<", which leaves out closing tags, the doctype and a lone "<" in text.
    if (i + 1 >= s.size() || !alpha(s[i + 1])) continue;
    std::size_t j = i + 2;
    while (j < s.size() && (alpha(s[j]) || digit(s[j]) || s[j] == '_' || s[j] == ':' || s[j] == '-')) ++j;
    if (j >= s.size()) break;
    if (s[j] == '>') continue;
    std::size_t w = JSSpaceAt(s, j);
    if (!w) continue;
    std::size_t gt = s.find('>', j + w);
    if (gt == std::string_view::npos) break;
    attributes(s.substr(j + w, gt - j - w), scan);
    // The search resumes after this ">", so a "<" inside an attribute value opens no tag.
    i = gt;
  }
}

void setImport(const jsval::Value& map, const std::string& key, std::string value) {
  // In JavaScript, assigning to __proto__ on a plain object sets its prototype and adds no key, so
  // no such entry is stored here.
  if (key == "__proto__") return;
  map.Set(key, jsval::Value::NewString(std::move(value)));
}

// A drive letter counts too: "C:/x.png" has a scheme by this rule. "a/b:c" has none, as the "/"
// comes before the colon.
bool schemeAt(std::string_view s) {
  if (s.empty() || !alpha(s[0])) return false;
  for (std::size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == ':') return true;
    if (!(alpha(c) || digit(c) || c == '+' || c == '.' || c == '-')) return false;
  }
  return false;
}

// Goes on after the inserted text, so "&amp;amp;" becomes "&amp;" and is not replaced again.
// `from` must not be empty, or the loop would not end.
void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

}  // namespace

std::vector<std::string> cssRefs(std::string_view css) {
  std::vector<std::string> urls, imports;
  for (std::size_t i = 0; i < css.size();) {
    if (auto m = urlAt(css, i)) {
      urls.push_back(std::move(m->first));
      i = m->second;
    } else {
      ++i;
    }
  }
  for (std::size_t i = css.find('@'); i != std::string_view::npos; i = css.find('@', i)) {
    if (auto m = importAt(css, i)) {
      imports.push_back(std::move(m->first));
      i = m->second;
    } else {
      // Moves past this "@", or find would return the same one again.
      ++i;
    }
  }
  urls.insert(urls.end(), imports.begin(), imports.end());
  return urls;
}

std::vector<std::string> scriptStrings(std::string_view js) {
  std::vector<std::string> out;
  scanScript(js, out);
  return out;
}

HtmlScan htmlRefs(std::string_view html) {
  HtmlScan scan;
  std::string text = removeComments(html);
  std::string rebuilt = takeBlocks(text, scan);
  tags(rebuilt, scan);
  // Read after all maps are merged, so a key set by two of them gives only its last address. Each
  // value is a string because setImport stores nothing else.
  for (const auto& key : scan.imports.Keys()) scan.refs.push_back(scan.imports.Get(key).Str());
  return scan;
}

void readImportMap(std::string_view text, const jsval::Value& map) {
  auto v = jsval::Parse(text);
  if (!v || v->Kind() != jsval::kObject) return;
  jsval::Value imports = v->Get("imports");
  if (imports.Kind() == jsval::kObject) {
    for (const auto& key : imports.Keys()) {
      jsval::Value item = imports.Get(key);
      if (item.Kind() == jsval::kString) setImport(map, key, item.Str());
    }
  } else if (imports.Kind() == jsval::kArray) {
    // An array is read like an object whose keys are its indexes: ["a.js",1,"c.js"] gives "0" and
    // "2".
    for (std::size_t i = 0; i < imports.Len(); ++i) {
      jsval::Value item = imports.Index(static_cast<std::int64_t>(i));
      if (item.Kind() == jsval::kString) setImport(map, std::to_string(i), item.Str());
    }
  } else if (imports.Kind() == jsval::kString) {
    const std::string& s = imports.Str();
    std::size_t unit = 0;
    for (std::size_t i = 0; i < s.size();) {
      std::size_t len = 0;
      std::uint32_t r = DecodeRune(s, i, &len);
      // A zero length would keep the loop on the same byte for good.
      if (!len) len = 1;
      // Keys count UTF-16 units, as JavaScript's string indexes do. A character beyond U+FFFF is
      // two units, neither a character by itself, so it adds no entry but still moves the count:
      // "a", U+1F600, "b" gives keys "0" and "3".
      if (r < 0x10000) {
        std::string ch;
        AppendRune(ch, r);
        setImport(map, std::to_string(unit), ch);
      }
      unit += Utf16Units(r);
      i += len;
    }
  }
}

std::string posixJoin(const std::vector<std::string_view>& parts) {
  std::string joined;
  for (auto part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return joined.empty() ? "." : CleanPath(joined);
}

std::string posixDirname(std::string_view p) {
  if (p.empty()) return ".";
  bool abs = p[0] == '/';
  bool passed = false;
  // Walks back over trailing slashes, then the last part, to the slash before it. In "a/b/", index
  // 3 is skipped, "b" sets passed, and the slash at 1 returns "a". Index 0 is left to the last
  // line, so "/a" gives "/".
  for (std::size_t i = p.size() - 1; i >= 1; --i) {
    if (p[i] == '/') {
      if (passed) {
        if (i == 1 && abs) return "//";
        return std::string(p.substr(0, i));
      }
    } else {
      passed = true;
    }
  }
  return abs ? "/" : ".";
}

std::string dirOf(std::string_view p) {
  std::string d = posixDirname(p);
  return d == "." ? "" : d;
}

std::string posixBasename(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  // The loop above leaves at least one character, so "///" arrives here as "/".
  if (p == "/") return "/";
  std::size_t slash = p.rfind('/');
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

std::string extOf(std::string_view p) {
  std::string ext = FileExtension(p);
  // Covers no extension and a lone "."; substr(1) on an empty view would throw.
  if (ext.size() < 2) return "";
  for (char c : std::string_view(ext).substr(1))
    if (!alpha(c) && !digit(c)) return "";
  return AsciiLower(std::string_view(ext).substr(1));
}

std::string cutQuery(std::string_view s) {
  std::size_t from = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\n' || s[i] == '\r') from = i + 1;
    if (s.substr(i, 3) == "\xE2\x80\xA8" || s.substr(i, 3) == "\xE2\x80\xA9") from = i + 3;
  }
  // Only a "?" or "#" after the last line terminator cuts. In "a?b\nc.png?x" from is 4, so the "?"
  // at 1 stays and the one at 9 ends the text.
  std::size_t cut = s.find_first_of("?#", from);
  return std::string(cut == std::string_view::npos ? s : s.substr(0, cut));
}

std::optional<std::string> decodeURIComponent(std::string_view s) {
  std::string out;
  if (!PercentDecode(s, false, &out) || !IsUtf8(out)) return std::nullopt;
  return out;
}

std::optional<std::string> ProjectPath(std::string_view address, std::string_view base) {
  std::string s = JSTrim(address);
  // The HTML scanners leave entities as written, so an "&amp;" in an attribute is undone here
  // before the length and character tests.
  replaceAll(s, "&amp;", "&");
  if (s.empty() || Utf16Len(s) > 1000) return std::nullopt;
  if (s[0] == '#' || s.starts_with("//") || schemeAt(s)) return std::nullopt;
  std::string copy = s;
  replaceAll(copy, "%20", "");
  std::erase(copy, ' ');
  // Plain spaces were taken out of the copy, so they may stand in a name; a tab or another kind of
  // space still refuses the address.
  if (holdsSpace(copy) || copy.find_first_of("<>\"'`{}|\\^") != std::string::npos) return std::nullopt;
  std::string rest = cutQuery(s);
  if (rest.empty()) return std::nullopt;
  // Decoded after the query is cut, so an escaped "?" or "#" stays part of the name. A text that
  // cannot be decoded, like "100%.png", is used as written.
  if (auto d = decodeURIComponent(rest)) rest = std::move(*d);
  // A leading "/" means the project folder, and base is ignored.
  std::string p = rest[0] == '/' ? CleanPath(std::string_view(rest).substr(1)) : posixJoin({base, rest});
  // Tested on the decoded, cleaned path, so an escaped ".." counts as one. From "shots",
  // "../../x.png" cleans to "../x.png" and is refused.
  if (p.empty() || p == "." || p == ".." || p.starts_with("../") || p.starts_with("/")) return std::nullopt;
  if (p.ends_with('/')) p.pop_back();
  return p;
}

// Unlike ProjectPath, this neither decodes nor cuts a query: "shots/a%20b.html?x" comes back
// unchanged. An empty src cleans to "." and gives nothing.
std::optional<std::string> ClipFile(std::string_view src) {
  if (src.starts_with("//") || schemeAt(src)) return std::nullopt;
  while (src.starts_with('/')) src.remove_prefix(1);
  std::string p = CleanPath(src);
  if (p == "." || p == ".." || p.starts_with("../")) return std::nullopt;
  return p;
}

}  // namespace fw::pagerefs
