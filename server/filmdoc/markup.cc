#include "filmdoc/markup.h"

#include <algorithm>
#include <array>

#include "base/ascii.h"
#include "base/encode.h"
#include "base/utf16.h"
#include "filmdoc/markup_internal.h"
#include "filmdoc/tagtext_internal.h"

namespace fw::filmdoc {

namespace {

constexpr std::size_t kNpos = std::string_view::npos;
// A tag's name is looked for within this many bytes from its "<"; the rest is read as attributes.
constexpr std::size_t kTagWindow = 64;
// Longest attribute name in UTF-16 units; a longer run goes on as a further attribute.
constexpr std::size_t kAttrNameUnits = 256;

bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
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
    if (AsciiEqualFold(t.substr(k, name.size()), name)) {
      k += name.size();
      while (std::size_t w = JSSpaceAt(t, k)) k += w;
      if (k < t.size() && t[k] == '>') return {q, k + 1};
    }
    p = q + 2;
  }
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

namespace {

// Scans one text into its marks: each step reads the mark at a position and gives where the next begins.
class Scanner {
 public:
  explicit Scanner(std::string_view t) : t_(t), n_(t.size()) {
    // At most a tag and a text per "<", and a text at the end: one allocation for the whole list of
    // a film (a text of bare "<"s grows past the cap as it must).
    std::size_t lts = 0;
    for (std::size_t at = t.find('<'); at != kNpos && lts < 8192; at = t.find('<', at + 1)) lts++;
    out_.reserve(2 * lts + 1);
  }

  std::vector<Mark> run() {
    std::size_t pos = 0;
    while (pos < n_) {
      std::size_t lt = t_.find('<', pos);
      if (lt == kNpos) {
        text(pos, n_, false);
        break;
      }
      text(pos, lt, false);
      pos = markAt(lt);
    }
    return std::move(out_);
  }

 private:
  void text(std::size_t a, std::size_t b, bool raw) {
    if (a >= b) return;
    Mark& m = out_.emplace_back();
    m.typ = MarkType::kText;
    m.start = a;
    m.end = b;
    m.text = t_.substr(a, b - a);
    m.raw = raw;
  }

  void plain(MarkType typ, std::size_t a, std::size_t b) {
    Mark& m = out_.emplace_back();
    m.typ = typ;
    m.start = a;
    m.end = b;
  }

  // The mark at a "<": a comment, a declaration, a tag, or the "<" alone as text.
  std::size_t markAt(std::size_t lt) {
    if (t_.substr(lt, 4) == "<!--") {
      std::size_t c = t_.find("-->", lt + 4);
      std::size_t end = c == kNpos ? n_ : c + 3;
      plain(MarkType::kComment, lt, end);
      return end;
    }
    if (lt + 1 < n_ && (t_[lt + 1] == '!' || t_[lt + 1] == '?')) {
      std::size_t c = t_.find('>', lt + 2);
      std::size_t end = c == kNpos ? n_ : c + 1;
      plain(MarkType::kDoctype, lt, end);
      return end;
    }
    return tag(lt);
  }

  std::size_t tag(std::size_t lt) {
    const std::size_t lim = std::min(n_, lt + kTagWindow);
    std::size_t i = lt + 1;
    bool close = false;
    if (i < lim && t_[i] == '/') {
      close = true;
      i++;
    }
    if (i >= lim || !isAsciiAlpha(t_[i])) {
      text(lt, lt + 1, false);
      return lt + 1;
    }
    std::size_t nameStart = i;
    while (i < lim && (isAsciiAlpha(t_[i]) || isAsciiDigit(t_[i]) || t_[i] == '-')) i++;

    // Built in place: the list has room for it, and moving marks copies their short names.
    Mark& m = out_.emplace_back();
    m.typ = close ? MarkType::kClose : MarkType::kOpen;
    m.name.assign(t_.substr(nameStart, i - nameStart));
    for (char& c : m.name) c = AsciiLower(c);
    m.start = lt;
    m.end = attributes(m, i);
    if (close || !isRawTextElement(m.name)) return m.end;
    std::string name = m.name;  // m may move as marks are added
    return rawContent(name, m.end);
  }

  // Reads the tag's attributes from i; gives the end of the tag.
  std::size_t attributes(Mark& m, std::size_t i) {
    while (true) {
      while (std::size_t w = JSSpaceAt(t_, i)) i += w;
      if (i >= n_) return n_;
      char c = t_[i];
      if (c == '>') return i + 1;
      if (c == '/') {
        if (i + 1 < n_ && t_[i + 1] == '>') {
          m.selfClosing = true;
          return i + 2;
        }
        i++;
        continue;
      }
      std::size_t as = i;
      i = attrNameEnd(i);
      if (i == as) {  // a quote or "=" where a name should be
        i++;
        continue;
      }
      if (m.attrs.empty()) m.attrs.reserve(8);  // a clip has about that many
      Attr& a = m.attrs.emplace_back();
      a.name = jsLower(t_.substr(as, i - as));
      a.start = as;
      a.end = i;
      a.bare = true;
      i = attrValue(a, i);
    }
  }

  // The end of an attribute name that starts at i, cut at kAttrNameUnits UTF-16 units.
  std::size_t attrNameEnd(std::size_t i) const {
    std::size_t units = 0;
    while (i < n_) {
      char d = t_[i];
      if (d == '"' || d == '\'' || d == '/' || d == '=' || d == '>' || JSSpaceAt(t_, i)) break;
      if (static_cast<unsigned char>(d) < 0x80) {
        if (units + 1 > kAttrNameUnits) break;
        units++;
        i++;
        continue;
      }
      std::size_t len;
      int u = Utf16Units(DecodeRune(t_, i, &len));
      if (units + u > kAttrNameUnits) break;
      units += u;
      i += len;
    }
    return i;
  }

  // The "= value" after an attribute's name at i, quoted or not, when there is one; gives where
  // reading goes on.
  std::size_t attrValue(Attr& a, std::size_t i) const {
    std::size_t j = i;
    while (std::size_t w = JSSpaceAt(t_, j)) j += w;
    if (j >= n_ || t_[j] != '=') return i;
    j++;
    while (std::size_t w = JSSpaceAt(t_, j)) j += w;
    if (j < n_ && (t_[j] == '"' || t_[j] == '\'')) {
      std::size_t q = t_.find(t_[j], j + 1);
      std::size_t ve = q == kNpos ? n_ : q;
      a.value = decode(t_.substr(j + 1, ve - j - 1));
      a.end = q == kNpos ? n_ : q + 1;
    } else {
      std::size_t vs = j;
      while (j < n_ && t_[j] != '>' && !JSSpaceAt(t_, j)) j++;
      a.value = decode(t_.substr(vs, j - vs));
      a.end = j;
    }
    a.bare = false;
    return a.end;
  }

  // A raw-text element's content up to its own end tag (or the end of the text), and that end tag.
  std::size_t rawContent(const std::string& name, std::size_t end) {
    auto [cs, ce] = findRawEnd(t_, end, name);
    if (cs == kNpos) {
      text(end, n_, true);
      return n_;
    }
    text(end, cs, true);
    Mark c;
    c.typ = MarkType::kClose;
    c.name = name;
    c.start = cs;
    c.end = ce;
    out_.push_back(std::move(c));
    return ce;
  }

  std::string_view t_;
  const std::size_t n_;
  std::vector<Mark> out_;
};

}  // namespace

std::vector<Mark> markup(std::string_view t) { return Scanner(t).run(); }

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
      while (j < n && (base == 16 ? HexDigitValue(v[j]) >= 0 : isAsciiDigit(v[j]))) j++;
      if (j > ds && j < n && v[j] == ';') {
        matched = true;
        // Read as a signed 32-bit number: beyond its range the reference stays as written.
        std::uint64_t num = 0;
        bool big = false;
        for (std::size_t k = ds; k < j && !big; k++) {
          num = num * base + static_cast<unsigned>(HexDigitValue(v[k]));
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
        std::string name = AsciiLower(v.substr(ls, j - ls));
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
