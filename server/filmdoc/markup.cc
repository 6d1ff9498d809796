#include "filmdoc/markup.h"

#include <algorithm>
#include <array>

#include "base/utf16.h"

namespace fw::filmdoc {

namespace {

constexpr std::size_t kNpos = std::string_view::npos;
// A tag's name is looked for within this many bytes from its "<"; the rest is read as attributes.
constexpr std::size_t kTagWindow = 64;
// Longest attribute name in UTF-16 units; a longer run goes on as a further attribute.
constexpr std::size_t kAttrNameUnits = 256;

bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string asciiLowerCopy(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = asciiLower(c);
  return out;
}

struct Entity {
  std::string_view name;
  std::string_view text;
};
constexpr std::array<Entity, 6> kEntities{
    {{"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", "\xC2\xA0"}}};

constexpr std::array<std::string_view, 9> kRawText{"script", "style",   "iframe",   "textarea", "title",
                                                   "xmp",    "noembed", "noframes", "noscript"};

// Where the first end tag of a raw-text element begins at or after `from`, and where it ends; npos
// when there is none. An end tag is "</", the name in any ASCII case, any white space, ">".
std::pair<std::size_t, std::size_t> findRawEnd(std::string_view t, std::size_t from, std::string_view name) {
  std::size_t p = from;
  while (true) {
    std::size_t q = t.find("</", p);
    if (q == kNpos) return {kNpos, kNpos};
    std::size_t k = q + 2;
    if (eqASCIIFold(t.substr(k, name.size()), name)) {
      k += name.size();
      while (std::size_t w = jsSpaceAt(t, k)) k += w;
      if (k < t.size() && t[k] == '>') return {q, k + 1};
    }
    p = q + 2;
  }
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string_view MarkTypeName(MarkType t) {
  switch (t) {
    case MarkType::kOpen:
      return "open";
    case MarkType::kClose:
      return "close";
    case MarkType::kComment:
      return "comment";
    case MarkType::kDoctype:
      return "doctype";
    case MarkType::kText:
      return "text";
  }
  return "text";
}

bool isRawTextElement(std::string_view name) {
  return std::find(kRawText.begin(), kRawText.end(), name) != kRawText.end();
}

std::vector<Mark> markup(std::string_view t) {
  std::vector<Mark> out;
  const std::size_t n = t.size();
  // At most a tag and a text per "<", and a text at the end: one allocation for the whole list of
  // a film (a text of bare "<"s grows past the cap as it must).
  std::size_t lts = 0;
  for (std::size_t at = t.find('<'); at != kNpos && lts < 8192; at = t.find('<', at + 1)) lts++;
  out.reserve(2 * lts + 1);
  auto text = [&](std::size_t a, std::size_t b, bool raw) {
    if (a >= b) return;
    Mark& m = out.emplace_back();
    m.typ = MarkType::kText;
    m.start = a;
    m.end = b;
    m.text = t.substr(a, b - a);
    m.raw = raw;
  };
  auto plain = [&](MarkType typ, std::size_t a, std::size_t b) {
    Mark& m = out.emplace_back();
    m.typ = typ;
    m.start = a;
    m.end = b;
  };

  std::size_t pos = 0;
  while (pos < n) {
    std::size_t lt = t.find('<', pos);
    if (lt == kNpos) {
      text(pos, n, false);
      break;
    }
    text(pos, lt, false);

    if (t.substr(lt, 4) == "<!--") {
      std::size_t c = t.find("-->", lt + 4);
      std::size_t end = c == kNpos ? n : c + 3;
      plain(MarkType::kComment, lt, end);
      pos = end;
      continue;
    }
    if (lt + 1 < n && (t[lt + 1] == '!' || t[lt + 1] == '?')) {
      std::size_t c = t.find('>', lt + 2);
      std::size_t end = c == kNpos ? n : c + 1;
      plain(MarkType::kDoctype, lt, end);
      pos = end;
      continue;
    }

    const std::size_t lim = std::min(n, lt + kTagWindow);
    std::size_t i = lt + 1;
    bool close = false;
    if (i < lim && t[i] == '/') {
      close = true;
      i++;
    }
    if (i >= lim || !isAsciiAlpha(t[i])) {
      text(lt, lt + 1, false);
      pos = lt + 1;
      continue;
    }
    std::size_t nameStart = i;
    while (i < lim && (isAsciiAlpha(t[i]) || isAsciiDigit(t[i]) || t[i] == '-')) i++;

    // Built in place: the list has room for it, and moving marks copies their short names.
    Mark& m = out.emplace_back();
    m.typ = close ? MarkType::kClose : MarkType::kOpen;
    m.name.assign(t.substr(nameStart, i - nameStart));
    for (char& c : m.name) c = asciiLower(c);
    m.start = lt;
    std::size_t end = n;
    while (true) {
      while (std::size_t w = jsSpaceAt(t, i)) i += w;
      if (i >= n) {
        end = n;
        break;
      }
      char c = t[i];
      if (c == '>') {
        end = i + 1;
        break;
      }
      if (c == '/') {
        if (i + 1 < n && t[i + 1] == '>') {
          end = i + 2;
          m.selfClosing = true;
          break;
        }
        i++;
        continue;
      }
      std::size_t as = i, units = 0;
      while (i < n) {
        char d = t[i];
        if (d == '"' || d == '\'' || d == '/' || d == '=' || d == '>' || jsSpaceAt(t, i)) break;
        if (static_cast<unsigned char>(d) < 0x80) {
          if (units + 1 > kAttrNameUnits) break;
          units++;
          i++;
          continue;
        }
        std::size_t len;
        int u = Utf16Units(DecodeRune(t, i, &len));
        if (units + u > kAttrNameUnits) break;
        units += u;
        i += len;
      }
      if (i == as) {  // a quote or "=" where a name should be
        i++;
        continue;
      }
      if (m.attrs.empty()) m.attrs.reserve(8);  // a clip has about that many
      Attr& a = m.attrs.emplace_back();
      a.name = jsLower(t.substr(as, i - as));
      a.start = as;
      a.end = i;
      a.bare = true;
      std::size_t j = i;
      while (std::size_t w = jsSpaceAt(t, j)) j += w;
      if (j < n && t[j] == '=') {
        j++;
        while (std::size_t w = jsSpaceAt(t, j)) j += w;
        if (j < n && (t[j] == '"' || t[j] == '\'')) {
          std::size_t q = t.find(t[j], j + 1);
          std::size_t ve = q == kNpos ? n : q;
          a.value = decode(t.substr(j + 1, ve - j - 1));
          a.end = q == kNpos ? n : q + 1;
        } else {
          std::size_t vs = j;
          while (j < n && t[j] != '>' && !jsSpaceAt(t, j)) j++;
          a.value = decode(t.substr(vs, j - vs));
          a.end = j;
        }
        a.bare = false;
        i = a.end;
      }
    }
    m.end = end;
    bool rawOpen = !close && isRawTextElement(m.name);
    std::string name = rawOpen ? m.name : std::string();  // m may move as marks are added
    pos = end;
    if (rawOpen) {
      auto [cs, ce] = findRawEnd(t, end, name);
      if (cs == kNpos) {
        text(end, n, true);
        pos = n;
      } else {
        text(end, cs, true);
        Mark c;
        c.typ = MarkType::kClose;
        c.name = name;
        c.start = cs;
        c.end = ce;
        out.push_back(std::move(c));
        pos = ce;
      }
    }
  }
  return out;
}

std::string decode(std::string_view v) {
  std::size_t amp = v.find('&');
  if (amp == kNpos) return std::string(v);
  std::string out(v.substr(0, amp));
  std::size_t i = amp;
  const std::size_t n = v.size();
  while (i < n) {
    if (v[i] != '&') {
      std::size_t next = v.find('&', i);
      if (next == kNpos) next = n;
      out.append(v.substr(i, next - i));
      i = next;
      continue;
    }
    // Try "&#x<hex>;", "&#<digits>;" or "&<letters>;" at i.
    std::size_t j = i + 1;
    bool matched = false;
    if (j < n && v[j] == '#') {
      j++;
      int base = 10;
      if (j < n && (v[j] == 'x' || v[j] == 'X')) {
        base = 16;
        j++;
      }
      std::size_t ds = j;
      while (j < n && (base == 16 ? hexValue(v[j]) >= 0 : isAsciiDigit(v[j]))) j++;
      if (j > ds && j < n && v[j] == ';') {
        matched = true;
        // Read as a signed 32-bit number: beyond its range the reference stays as written.
        std::uint64_t num = 0;
        bool big = false;
        for (std::size_t k = ds; k < j && !big; k++) {
          num = num * base + static_cast<unsigned>(hexValue(v[k]));
          if (num > 2147483647) big = true;
        }
        if (big) {
          out.append(v.substr(i, j + 1 - i));
        } else if ((num >= 0xD800 && num <= 0xDFFF) || num > 0x10FFFF) {
          AppendRune(out, 0xFFFD);
        } else {
          AppendRune(out, static_cast<std::uint32_t>(num));
        }
      }
    } else {
      std::size_t ls = j;
      while (j < n && isAsciiAlpha(v[j])) j++;
      if (j > ls && j < n && v[j] == ';') {
        matched = true;
        std::string name = asciiLowerCopy(v.substr(ls, j - ls));
        auto it =
            std::find_if(kEntities.begin(), kEntities.end(), [&](const Entity& e) { return e.name == name; });
        if (it != kEntities.end()) {
          out.append(it->text);
        } else {
          out.append(v.substr(i, j + 1 - i));
        }
      }
    }
    if (matched) {
      i = j + 1;
    } else {
      out += '&';
      i++;
    }
  }
  return out;
}

bool eqASCIIFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); i++) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

int lineAt(std::string_view text, std::size_t pos) {
  pos = std::min(pos, text.size());
  return 1 + static_cast<int>(std::count(text.begin(), text.begin() + pos, '\n'));
}

LineIndex::LineIndex(std::string_view text) {
  for (std::size_t i = text.find('\n'); i != kNpos; i = text.find('\n', i + 1)) feeds_.push_back(i);
}

int LineIndex::lineAt(std::size_t pos) const {
  return 1 + static_cast<int>(std::lower_bound(feeds_.begin(), feeds_.end(), pos) - feeds_.begin());
}

std::size_t jsLen(std::string_view s) { return Utf16Len(s); }

std::string jsSlice16(std::string_view s, std::size_t units) { return Utf16Slice(s, units); }

}  // namespace fw::filmdoc
