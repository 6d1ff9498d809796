/*
 * Reads TOML text into a tree of TomlValue nodes and writes values back as single-line TOML.
 * ParseToml checks the encoding, then Reader makes one pass: Document keeps a pointer to the table
 * the last header opened, and key lines land in or below it. A table holds its members in two
 * parallel vectors, names and items, kept sorted together, so lookups are binary searches and
 * equality ignores member order. The fixed, defined, dotted and tableArray marks serve to refuse
 * redefinitions while reading. Parsing stops at the first fault, which travels up with its line
 * number.
 */
#include "desktop/toml.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "base/format.h"
#include "base/utf16.h"

namespace fw::desktop {

using K = TomlValue::Kind;

// Relies on names being sorted: the position found there is the index into items. The pointer goes
// into that vector, so an Add or Remove on the same table can leave it dangling.
const TomlValue* TomlValue::Find(std::string_view name) const {
  if (kind != K::Table) return nullptr;
  auto it = std::lower_bound(names.begin(), names.end(), name);
  if (it == names.end() || *it != name) return nullptr;
  return &items[static_cast<std::size_t>(it - names.begin())];
}

TomlValue* TomlValue::Find(std::string_view name) {
  return const_cast<TomlValue*>(static_cast<const TomlValue*>(this)->Find(name));
}

// Makes no duplicate check: a repeated name would go in front of the old one and hide it, so the
// reader calls Find before each Add. The reference lasts until this table's items change again.
TomlValue& TomlValue::Add(std::string name, TomlValue v) {
  auto it = std::lower_bound(names.begin(), names.end(), name);
  // The offset is taken before names.insert, which may invalidate the iterator. Using it for both
  // vectors keeps them parallel: adding "a" to b and c puts name and value at 0.
  auto at = it - names.begin();
  names.insert(it, std::move(name));
  return *items.insert(items.begin() + at, std::move(v));
}

bool TomlValue::Remove(std::string_view name) {
  auto it = std::lower_bound(names.begin(), names.end(), name);
  if (it == names.end() || *it != name) return false;
  // items goes first because its index comes from the iterator that names.erase invalidates.
  items.erase(items.begin() + (it - names.begin()));
  names.erase(it);
  return true;
}

bool TomlValue::operator==(const TomlValue& o) const {
  // Kinds must match, so the integer 1 and the float 1.0 differ.
  if (kind != o.kind) return false;
  switch (kind) {
    case K::String:
    case K::Datetime:
      // Datetimes compare as written: 07:32:00 and 07:32:00.0 are different values here.
      return text == o.text;
    case K::Integer:
      return integer == o.integer;
    case K::Float:
      return (std::isnan(number) && std::isnan(o.number)) || number == o.number;
    case K::Bool:
      return boolean == o.boolean;
    case K::Array:
      return items == o.items;
    case K::Table:
      // Names are sorted, so the same members written in another order still compare equal.
      return names == o.names && items == o.items;
  }
  return false;
}

namespace {

// Shared by three places: key() reads unquoted names with it, scalar() builds number and date
// tokens on it, and keyText() decides by it whether a name needs quotes.
bool bareKeyChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The reader walks the text once; every step fails with the line it stopped on.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  Result<TomlValue> Document() {
    TomlValue root;
    // Points into root's tree. It stays valid because key lines add only inside this table, and a
    // header, which may move nodes, replaces the pointer right away.
    TomlValue* current = &root;
    while (true) {
      skipBlank();
      if (eof()) break;
      char c = s_[i_];
      // A comment leaves its line break to endOfLine below, while a blank line consumes its own
      // and starts over.
      if (c == '#') {
        if (auto st = comment(); !st) return Fail(st.error());
      } else if (c == '\n' || c == '\r') {
        if (auto st = newline(); !st) return Fail(st.error());
        continue;
      } else if (c == '[') {
        auto t = header(root);
        if (!t) return Fail(t.error());
        current = *t;
      } else {
        if (auto st = keyValue(*current, false); !st) return Fail(st.error());
      }
      // Nothing more may follow on the line: "a = 1 b = 2" stops here.
      if (auto st = endOfLine(); !st) return Fail(st.error());
    }
    return root;
  }

 private:
  std::unexpected<Error> fault(std::string_view what) const {
    // Takes the line reached so far, so a duplicate key with a multi-line value is reported where
    // the value ended.
    return Fail(Sprintf("第 %d 行:%s", line_, what));
  }
  bool eof() const { return i_ >= s_.size(); }
  // substr shortens at the end of the text, so looking ahead there simply compares unequal. i_
  // must not pass the end, since substr would throw.
  bool at(std::string_view w) const { return s_.substr(i_, w.size()) == w; }
  void skipBlank() {
    while (!eof() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
  }
  Status newline() {
    // Only \n and \r\n count as line breaks; a lone \r is a fault. Besides this method, only
    // skipFirstNewline moves line_.
    if (at("\r\n"))
      i_ += 2;
    else if (at("\n"))
      ++i_;
    else
      return fault("这里应当换行");
    ++line_;
    return {};
  }
  Status comment() {
    while (!eof() && s_[i_] != '\n') {
      // A \r ends the comment only as part of \r\n; on its own it reaches plainChar, which refuses
      // it.
      if (s_[i_] == '\r' && at("\r\n")) break;
      auto st = plainChar(true);
      if (!st) return st;
    }
    return {};
  }
  // One character of a comment or string: control characters other than tab are refused.
  Status plainChar(bool allowTab) {
    // Unsigned, so that UTF-8 bytes from 0x80 up cannot turn negative and pass for control
    // characters.
    unsigned char c = static_cast<unsigned char>(s_[i_]);
    if ((c < 0x20 && !(allowTab && c == '\t')) || c == 0x7f) return fault("不允许的控制字符");
    ++i_;
    return {};
  }
  Status endOfLine() {
    skipBlank();
    // End of text stands in for the line break, so the last line needs none.
    if (eof()) return {};
    if (s_[i_] == '#') {
      if (auto st = comment(); !st) return st;
    }
    if (eof()) return {};
    return newline();
  }
  // Skips white space, line breaks and comments inside an array.
  Status skipArrayBlank() {
    while (true) {
      skipBlank();
      if (eof()) return {};
      if (s_[i_] == '#') {
        if (auto st = comment(); !st) return st;
      } else if (s_[i_] == '\n' || s_[i_] == '\r') {
        if (auto st = newline(); !st) return st;
      } else {
        return {};
      }
    }
  }

  Result<std::vector<std::string>> key() {
    // Stops at the first character that continues neither a part nor the dots, leaving the caller
    // to check for = or ]. For a . "b.c" the parts are a and b.c.
    std::vector<std::string> parts;
    while (true) {
      skipBlank();
      if (eof()) return fault("缺少键名");
      char c = s_[i_];
      if (c == '"' || c == '\'') {
        // Without this, three quotes would read as an empty key followed by a stray quote.
        if (at("\"\"\"") || at("'''")) return fault("键名不能是多行字符串");
        auto str = c == '"' ? basicString() : literalString();
        if (!str) return Fail(str.error());
        parts.push_back(std::move(*str));
      } else {
        std::size_t start = i_;
        while (!eof() && bareKeyChar(s_[i_])) ++i_;
        // Catches empty parts such as "a..b"; an empty name has to be written in quotes.
        if (i_ == start) return fault("缺少键名");
        parts.emplace_back(s_.substr(start, i_ - start));
      }
      skipBlank();
      if (eof() || s_[i_] != '.') return parts;
      ++i_;
    }
  }

  // Walks to the table that holds the last part of a dotted key, making tables on the way.
  Result<TomlValue*> dottedParent(TomlValue& table, const std::vector<std::string>& parts, bool inInline) {
    // For a.b.c = 1 this finds or makes a and b; the caller then adds c.
    TomlValue* t = &table;
    for (std::size_t k = 0; k + 1 < parts.size(); ++k) {
      TomlValue* next = t->Find(parts[k]);
      if (!next) {
        TomlValue fresh;
        // dotted makes a later [header] naming this very table a fault, and fixed closes it to
        // lines outside the inline table being read.
        fresh.dotted = true;
        fresh.fixed = inInline;
        next = &t->Add(parts[k], std::move(fresh));
      } else if (!next->IsTable() || (next->fixed && !inInline) || next->defined) {
        // A plain value cannot be walked into, and a table opened by its own [header] cannot be
        // extended by dotted keys from another table.
        return fault(Sprintf("键 %s 不能再展开", parts[k]));
      }
      t = next;
    }
    return t;
  }

  Status keyValue(TomlValue& table, bool inInline) {
    auto parts = key();
    if (!parts) return Fail(parts.error());
    if (eof() || s_[i_] != '=') return fault("键名后应当是 =");
    ++i_;
    skipBlank();
    // The value is read before the tree is touched; the parent pointer is then used at once, while
    // nothing can move the table behind it.
    auto v = value();
    if (!v) return Fail(v.error());
    auto parent = dottedParent(table, *parts, inInline);
    if (!parent) return Fail(parent.error());
    if ((*parent)->Find(parts->back())) return fault(Sprintf("键 %s 定义了两次", parts->back()));
    (*parent)->Add(parts->back(), std::move(*v));
    return {};
  }

  Result<TomlValue*> header(TomlValue& root) {
    bool array = at("[[");
    i_ += array ? 2 : 1;
    auto parts = key();
    if (!parts) return Fail(parts.error());
    if (!at(array ? "]]" : "]")) return fault("表头没有闭合");
    i_ += array ? 2 : 1;
    TomlValue* t = &root;
    // Parents made on the way carry no marks, so [a.b] followed by [a] is accepted, while a second
    // [a] is not.
    for (std::size_t k = 0; k + 1 < parts->size(); ++k) {
      TomlValue* next = t->Find((*parts)[k]);
      if (!next) next = &t->Add((*parts)[k], TomlValue{});
      // A path through an array of tables means its newest element: after [[a]], [a.b] belongs to
      // the last a. The array is never empty here, because it gets its first element in the call
      // that makes it.
      if (next->kind == K::Array && next->tableArray) next = &next->items.back();
      if (!next->IsTable() || next->fixed) return fault(Sprintf("%s 不是可以展开的表", (*parts)[k]));
      t = next;
    }
    const std::string& last = parts->back();
    TomlValue* found = t->Find(last);
    if (array) {
      if (!found) {
        TomlValue list;
        list.kind = K::Array;
        list.tableArray = true;
        found = &t->Add(last, std::move(list));
      } else if (found->kind != K::Array || !found->tableArray) {
        // A static array lacks tableArray, so [[a]] cannot append to a = [1].
        return fault(Sprintf("%s 不是表数组", last));
      }
      TomlValue item;
      item.defined = true;
      found->items.push_back(std::move(item));
      return &found->items.back();
    }
    if (!found) {
      TomlValue fresh;
      fresh.defined = true;
      return &t->Add(last, std::move(fresh));
    }
    // fixed means an inline table, defined a repeated header, dotted a table that key lines
    // already made. A table merely passed through by a longer header has none of these.
    if (!found->IsTable() || found->fixed || found->defined || found->dotted)
      return fault(Sprintf("表 [%s] 定义了两次", last));
    found->defined = true;
    return found;
  }

  Result<TomlValue> value() {
    if (eof()) return fault("缺少值");
    char c = s_[i_];
    TomlValue v;
    v.kind = K::String;
    // Triple quotes are tested first, as they also start with a plain quote and would otherwise
    // read as an empty string.
    if (at("\"\"\"")) return wrap(multiString('"'));
    if (at("'''")) return wrap(multiString('\''));
    if (c == '"') return wrap(basicString());
    if (c == '\'') return wrap(literalString());
    if (c == '[') return array();
    if (c == '{') return inlineTable();
    // Only a prefix test: for "truex" the x is left over, and whoever reads on after the value
    // refuses it.
    if (at("true") || at("false")) {
      v.kind = K::Bool;
      v.boolean = at("true");
      i_ += v.boolean ? 4 : 5;
      return v;
    }
    return scalar();
  }
  static Result<TomlValue> wrap(Result<std::string> s) {
    if (!s) return Fail(s.error());
    TomlValue v;
    v.kind = K::String;
    v.text = std::move(*s);
    return v;
  }

  Status escape(std::string& out) {
    ++i_;  // the backslash
    if (eof()) return fault("字符串没有闭合");
    char e = s_[i_++];
    static constexpr std::string_view kFrom = "btnfre\"\\", kTo = "\b\t\n\f\r\x1b\"\\";
    // The two lists are matched by position: n is at index 2 in kFrom and the line feed at index 2
    // in kTo.
    if (auto k = kFrom.find(e); k != std::string_view::npos) {
      out += kTo[k];
      return {};
    }
    switch (e) {
      case 'u':
      case 'U': {
        std::size_t n = e == 'u' ? 4 : 8;
        // Keeps the range given to from_chars inside the text.
        if (i_ + n > s_.size()) return fault("\\u 转义不完整");
        std::uint32_t cp = 0;
        auto r = std::from_chars(s_.data() + i_, s_.data() + i_ + n, cp, 16);
        // r.ptr must reach the end, so all 4 or 8 characters have to be hex digits; 00g1 stops
        // after two. Surrogates (D800 to DFFF) and values above 10FFFF are not characters.
        if (r.ec != std::errc() || r.ptr != s_.data() + i_ + n || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
          return fault("\\u 转义不是有效的字符");
        i_ += n;
        AppendRune(out, cp);
        return {};
      }
      default:
        return fault("无效的转义");
    }
  }

  Result<std::string> basicString() {
    ++i_;
    std::string out;
    while (true) {
      if (eof() || s_[i_] == '\n' || s_[i_] == '\r') return fault("字符串没有闭合");
      char c = s_[i_];
      if (c == '"') {
        ++i_;
        return out;
      }
      if (c == '\\') {
        if (auto st = escape(out); !st) return Fail(st.error());
        continue;
      }
      // Appended before plainChar has judged it; a refusal discards the whole string anyway.
      // Multi-byte UTF-8 passes through byte by byte, unchanged.
      out += c;
      if (auto st = plainChar(true); !st) return Fail(st.error());
    }
  }

  Result<std::string> literalString() {
    ++i_;
    std::size_t start = i_;
    while (true) {
      if (eof() || s_[i_] == '\n' || s_[i_] == '\r') return fault("字符串没有闭合");
      if (s_[i_] == '\'') break;
      if (auto st = plainChar(true); !st) return Fail(st.error());
    }
    // Literal strings have no escapes, so the text is one slice of the source.
    std::string out(s_.substr(start, i_ - start));
    ++i_;
    return out;
  }

  // After the opening quotes of a multi-line string: a line break right there is not part of it.
  void skipFirstNewline() {
    if (at("\r\n")) {
      i_ += 2;
      ++line_;
    } else if (at("\n")) {
      ++i_;
      ++line_;
    }
  }
  // At a run of the closing quote: true when it closes the string, with up to two quotes kept.
  Result<bool> closes(char q, std::string& out) {
    std::size_t n = 0;
    while (i_ + n < s_.size() && s_[i_ + n] == q) ++n;
    if (n > 5) return fault("多行字符串的引号太多");
    // One or two quotes are content and three close the string. Four or five close it and leave
    // one or two in the text, so a followed by four quotes ends as a and one quote.
    out.append(n < 3 ? n : n - 3, q);
    i_ += n;
    return n >= 3;
  }
  Status multiNewline(std::string& out) {
    std::size_t before = i_;
    if (auto st = newline(); !st) return st;
    // Copies the line break as written, \r\n included.
    out.append(s_.substr(before, i_ - before));
    return {};
  }

  // A multi-line string of either quote; only the basic one (") knows escapes.
  Result<std::string> multiString(char q) {
    i_ += 3;
    skipFirstNewline();
    std::string out;
    while (true) {
      if (eof()) return fault("多行字符串没有闭合");
      char c = s_[i_];
      if (c == q) {
        auto end = closes(q, out);
        if (!end) return Fail(end.error());
        if (*end) return out;
      } else if (c == '\\' && q == '"') {
        // Tried before escape(), which would refuse a backslash followed by a blank or a line
        // break.
        auto trimmed = lineEndingBackslash();
        if (!trimmed) return Fail(trimmed.error());
        if (*trimmed) continue;
        if (auto st = escape(out); !st) return Fail(st.error());
      } else if (c == '\n' || c == '\r') {
        if (auto st = multiNewline(out); !st) return Fail(st.error());
      } else {
        out += c;
        if (auto st = plainChar(true); !st) return Fail(st.error());
      }
    }
  }
  // A backslash followed by blanks and a line break swallows all white space up to the next text.
  Result<bool> lineEndingBackslash() {
    // Looks ahead with j and leaves i_ alone when the answer is false, so escape() still finds the
    // backslash.
    std::size_t j = i_ + 1;
    while (j < s_.size() && (s_[j] == ' ' || s_[j] == '\t')) ++j;
    if (j >= s_.size() || (s_[j] != '\n' && s_[j] != '\r')) return false;
    i_ = j;
    while (!eof() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) {
      if (s_[i_] == '\n' || s_[i_] == '\r') {
        if (auto st = newline(); !st) return Fail(st.error());
      } else {
        ++i_;
      }
    }
    return true;
  }

  Result<TomlValue> array() {
    ++i_;
    TomlValue v;
    v.kind = K::Array;
    v.fixed = true;
    while (true) {
      // Runs before the bracket test in each round, so both [] and a trailing comma as in [1, 2, ]
      // are accepted.
      if (auto st = skipArrayBlank(); !st) return Fail(st.error());
      if (eof()) return fault("数组没有闭合");
      if (s_[i_] == ']') {
        ++i_;
        return v;
      }
      auto item = value();
      if (!item) return Fail(item.error());
      v.items.push_back(std::move(*item));
      if (auto st = skipArrayBlank(); !st) return Fail(st.error());
      if (eof()) return fault("数组没有闭合");
      if (s_[i_] == ',') {
        ++i_;
      } else if (s_[i_] != ']') {
        return fault("数组的元素之间应当是逗号");
      }
    }
  }

  Result<TomlValue> inlineTable() {
    ++i_;
    TomlValue t;
    // Closes the table to later headers and to dotted keys on other lines.
    t.fixed = true;
    skipBlank();
    if (!eof() && s_[i_] == '}') {
      ++i_;
      return t;
    }
    while (true) {
      // Only blanks are skipped between members, so no line break may stand there, and a trailing
      // comma fails because key() then meets the brace.
      if (auto st = keyValue(t, true); !st) return Fail(st.error());
      skipBlank();
      if (eof()) return fault("内联表没有闭合");
      if (s_[i_] == '}') {
        ++i_;
        return t;
      }
      if (s_[i_] != ',') return fault("内联表的键值之间应当是逗号");
      ++i_;
    }
  }

  // Numbers, infinities and dates: the token runs to the next delimiter.
  Result<TomlValue> scalar() {
    std::size_t start = i_;
    while (!eof()) {
      char c = s_[i_];
      // A blank normally ends the token. It is kept only between a date and a time: exactly 10
      // characters in, with a dash as the fifth character and a digit next, as in 1979-05-27
      // 07:32:00.
      bool dateSpace =
          c == ' ' && i_ - start == 10 && i_ + 1 < s_.size() && isDigit(s_[i_ + 1]) && s_[start + 4] == '-';
      if (!(bareKeyChar(c) || c == '+' || c == '.' || c == ':' || dateSpace)) break;
      ++i_;
    }
    std::string_view tok = s_.substr(start, i_ - start);
    if (tok.empty()) return fault("无效的值");
    TomlValue v;
    if (looksLikeDate(tok)) {
      v.kind = K::Datetime;
      v.text = std::string(tok);
      return v;
    }
    if (auto n = integer(tok)) {
      v.kind = K::Integer;
      v.integer = *n;
      return v;
    }
    if (auto f = floating(tok)) {
      v.kind = K::Float;
      v.number = *f;
      return v;
    }
    return fault(Sprintf("无效的值 %s", tok));
  }

  static bool digitsAt(std::string_view t, std::size_t at, std::size_t n) {
    // Too few characters left is simply false, so callers can probe near the end without a length
    // check.
    if (at + n > t.size()) return false;
    for (std::size_t k = at; k < at + n; ++k)
      if (!isDigit(t[k])) return false;
    return true;
  }
  // Dates (1979-05-27), times (07:32:00) and their combinations with fractions and offsets.
  static bool looksLikeDate(std::string_view t) {
    std::size_t p = 0;
    bool date = digitsAt(t, 0, 4) && t.size() >= 10 && t[4] == '-' && digitsAt(t, 5, 2) && t[7] == '-' &&
                digitsAt(t, 8, 2);
    if (date) {
      p = 10;
      if (p == t.size()) return true;
      if (t[p] != 'T' && t[p] != 't' && t[p] != ' ') return false;
      ++p;
    }
    // p is 11 after a date and its separator, 0 for a bare time. Hours and minutes are required;
    // seconds and a fraction are optional.
    if (!(digitsAt(t, p, 2) && p + 2 < t.size() && t[p + 2] == ':' && digitsAt(t, p + 3, 2))) return false;
    p += 5;
    if (p < t.size() && t[p] == ':') {
      if (!digitsAt(t, p + 1, 2)) return false;
      p += 3;
    }
    if (p < t.size() && t[p] == '.') {
      std::size_t q = p + 1;
      while (q < t.size() && isDigit(t[q])) ++q;
      if (q == p + 1) return false;
      p = q;
    }
    if (p == t.size()) return true;
    // An offset needs a date: 07:32:00Z is refused.
    if (!date) return false;
    if ((t[p] == 'Z' || t[p] == 'z') && p + 1 == t.size()) return true;
    // An offset such as +08:00 is six characters, with the colon at p + 3, and must end the token.
    return (t[p] == '+' || t[p] == '-') && digitsAt(t, p + 1, 2) && p + 3 < t.size() && t[p + 3] == ':' &&
           digitsAt(t, p + 4, 2) && p + 6 == t.size();
  }
  // Underscores only between digits; the digits without them.
  static std::optional<std::string> digitsOf(std::string_view t, bool hex) {
    std::string out;
    // 1_000 gives 1000, while _1, 1_ and 1__0 give nothing.
    for (std::size_t k = 0; k < t.size(); ++k) {
      char c = t[k];
      bool digit = isDigit(c) || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
      if (digit) {
        out += c;
      } else if (c == '_' && k > 0 && k + 1 < t.size() && out.size() && t[k + 1] != '_') {
        continue;
      } else {
        return std::nullopt;
      }
    }
    if (out.empty()) return std::nullopt;
    return out;
  }
  static std::optional<std::int64_t> integer(std::string_view t) {
    int base = 10;
    // The prefix must come first and a sign is read only in base 10, so -0x1F is no integer.
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'o' || t[1] == 'b')) {
      base = t[1] == 'x' ? 16 : t[1] == 'o' ? 8 : 2;
      t.remove_prefix(2);
    }
    bool negative = false;
    if (base == 10 && !t.empty() && (t[0] == '+' || t[0] == '-')) {
      negative = t[0] == '-';
      t.remove_prefix(1);
    }
    // For octal and binary this lets 0 to 9 through; from_chars then stops at a digit outside the
    // base and the r.ptr test refuses it, as with 0o18.
    auto d = digitsOf(t, base == 16);
    if (!d) return std::nullopt;
    // 007 is refused, 0 and -0 are not. Prefixed numbers may start with zeros.
    if (base == 10 && d->size() > 1 && (*d)[0] == '0') return std::nullopt;
    // The minus goes into the parsed text, so the lowest 64-bit value works although its positive
    // form would overflow.
    std::string text = (negative ? "-" : "") + *d;
    std::int64_t n = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), n, base);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
    return n;
  }
  static std::optional<double> floating(std::string_view t) {
    std::string_view body = t;
    std::string sign;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
      // from_chars takes no leading plus, so it is dropped; one in the exponent is allowed and
      // kept. +1_0.5e+3 is handed over as 10.5e+3.
      sign = body[0] == '-' ? "-" : "";
      body.remove_prefix(1);
    }
    if (body == "inf") return sign == "-" ? -HUGE_VAL : HUGE_VAL;
    if (body == "nan") return std::nan("");
    std::size_t e = body.find_first_of("eE");
    std::string_view mant = body.substr(0, e);
    std::string_view expo = e == std::string_view::npos ? std::string_view() : body.substr(e + 1);
    // Leaves 42 to integer(). Without this, an integer too large for 64 bits would quietly become
    // a rounded float.
    if (e == std::string_view::npos && mant.find('.') == std::string_view::npos) return std::nullopt;
    std::size_t dot = mant.find('.');
    auto whole = digitsOf(mant.substr(0, dot), false);
    if (!whole || (whole->size() > 1 && (*whole)[0] == '0')) return std::nullopt;
    std::string text = sign + *whole;
    if (dot != std::string_view::npos) {
      // Digits are needed on both sides of the dot: digitsOf gives nothing for the empty half of
      // "1." or ".5".
      auto frac = digitsOf(mant.substr(dot + 1), false);
      if (!frac) return std::nullopt;
      text += "." + *frac;
    }
    if (e != std::string_view::npos) {
      std::string esign;
      if (!expo.empty() && (expo[0] == '+' || expo[0] == '-')) {
        esign = std::string(1, expo[0]);
        expo.remove_prefix(1);
      }
      auto ex = digitsOf(expo, false);
      if (!ex) return std::nullopt;
      text += "e" + esign + *ex;
    }
    double out = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), out);
    if (r.ptr != text.data() + text.size()) return std::nullopt;
    return out;
  }

  std::string_view s_;
  std::size_t i_ = 0;
  int line_ = 1;
};

bool controlFree(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char c) {
    // Tab counts as a control character here, so text holding one is written with escapes.
    auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
}

std::string basicEscaped(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (u < 0x20 || u == 0x7f) {
      out += Sprintf("\\u%04X", static_cast<int>(u));
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string keyText(std::string_view k) {
  // all_of is true for an empty name, so that case is tested apart and comes out as a pair of
  // quotes.
  if (!k.empty() && std::all_of(k.begin(), k.end(), bareKeyChar)) return std::string(k);
  return basicEscaped(k);
}

std::string floatText(double x) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  char buf[64];
  // 17 significant digits let any finite double read back exactly, at the price that 0.1 shows as
  // 0.10000000000000001.
  std::snprintf(buf, sizeof buf, "%.17g", x);
  std::string t = buf;
  // Without a dot or exponent the text would read back as an integer: 3 becomes 3.0, while 1e+20
  // stays.
  if (t.find_first_of(".e") == std::string::npos) t += ".0";
  return t;
}

}  // namespace

Result<TomlValue> ParseToml(std::string_view text) {
  // Checked up front because Reader copies bytes from 0x80 up without examining them.
  if (!IsUtf8(text)) return Fail("第 1 行:不是有效的 UTF-8");
  return Reader(text).Document();
}

std::string TomlString(std::string_view s) {
  if (controlFree(s)) {
    bool backslash = s.find('\\') != std::string_view::npos;
    if (!backslash && s.find('"') == std::string_view::npos) return "\"" + std::string(s) + "\"";
    if (s.find('\'') == std::string_view::npos) return "'" + std::string(s) + "'";
    // Text ending in one or two single quotes still reads back: with one there are four in a row,
    // and closes() keeps the extra one. Text with both quote kinds but no backslash goes to the
    // escaped form.
    if (backslash && s.find("'''") == std::string_view::npos) return "'''" + std::string(s) + "'''";
  }
  return basicEscaped(s);
}

std::string TomlInline(const TomlValue& v) {
  switch (v.kind) {
    case K::String:
      return TomlString(v.text);
    case K::Datetime:
      return v.text;
    case K::Integer:
      return std::to_string(v.integer);
    case K::Float:
      return floatText(v.number);
    case K::Bool:
      return v.boolean ? "true" : "false";
    case K::Array: {
      std::string out = "[";
      for (std::size_t k = 0; k < v.items.size(); ++k) out += (k ? ", " : "") + TomlInline(v.items[k]);
      return out + "]";
    }
    case K::Table: {
      if (v.names.empty()) return "{}";
      std::string out = "{ ";
      for (std::size_t k = 0; k < v.names.size(); ++k)
        out += (k ? ", " : "") + keyText(v.names[k]) + " = " + TomlInline(v.items[k]);
      return out + " }";
    }
  }
  return {};
}

}  // namespace fw::desktop
