// JSON text and number text as a browser's JSON.parse, JSON.stringify and String(x) make them.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/encode.h"
#include "base/format.h"
#include "jsval/value.h"

namespace fw::jsval {

// Builds and walks records without the copies and lookups of the public API.
struct ValueAccess {
  static Value array(std::shared_ptr<Array> a) {
    Value v;
    v.k_ = kArray;
    new (&v.arr_) std::shared_ptr<Array>(std::move(a));
    return v;
  }
  static Value object(std::shared_ptr<ObjectRec> o) {
    Value v;
    v.k_ = kObject;
    new (&v.obj_) std::shared_ptr<ObjectRec>(std::move(o));
    return v;
  }
  // A new value of a scalar kind, made in place at the end of a list.
  static Value& push(std::vector<Value>& list, ValueKind k) {
    Value& v = list.emplace_back();
    v.k_ = k;
    if (k == kString) new (&v.s_) std::string();
    return v;
  }
  static void setBool(Value& v, bool b) { v.b_ = b; }
  static void setNum(Value& v, double n) { v.n_ = n; }
  static std::string& strOf(Value& v) { return v.s_; }
  static const Array& items(const Value& v) { return *v.arr_; }
  static const ObjectRec& rec(const Value& v) { return *v.obj_; }
  static const std::string& str(const Value& v) { return v.s_; }
};

namespace {

// ---- shared byte helpers ----

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

inline std::uint64_t load8(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// High bit set in each byte of w equal to b; exact for the lowest such byte, which is all we use.
inline std::uint64_t bytesEqual(std::uint64_t w, unsigned char b) {
  std::uint64_t x = w ^ (kOnes * b);
  return (x - kOnes) & ~x & kHighs;
}

// High bit set at bytes below 0x20 (exact for the lowest one).
inline std::uint64_t bytesBelowSpace(std::uint64_t w) { return (w - kOnes * 0x20) & ~w & kHighs; }

inline int lowestByte(std::uint64_t mask) { return __builtin_ctzll(mask) >> 3; }

// ---- number text ----

constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

char* appendDigitsLayout(char* o, bool neg, const char* digits, int k, int n) {
  if (neg) *o++ = '-';
  if (k <= n && n <= 21) {
    std::memcpy(o, digits, k);
    o += k;
    std::memset(o, '0', n - k);
    return o + (n - k);
  }
  if (0 < n && n <= 21) {
    std::memcpy(o, digits, n);
    o += n;
    *o++ = '.';
    std::memcpy(o, digits + n, k - n);
    return o + (k - n);
  }
  if (-6 < n && n <= 0) {
    *o++ = '0';
    *o++ = '.';
    std::memset(o, '0', -n);
    o += -n;
    std::memcpy(o, digits, k);
    return o + k;
  }
  *o++ = digits[0];
  if (k > 1) {
    *o++ = '.';
    std::memcpy(o, digits + 1, k - 1);
    o += k - 1;
  }
  *o++ = 'e';
  int e = n - 1;
  *o++ = e >= 0 ? '+' : '-';
  return std::to_chars(o, o + 8, e >= 0 ? e : -e).ptr;
}

// Writes the number text into buf (at least 32 bytes) and returns its end.
char* formatNumber(char* buf, double x) {
  if (std::isnan(x)) {
    std::memcpy(buf, "NaN", 3);
    return buf + 3;
  }
  if (std::isinf(x)) {
    if (x > 0) {
      std::memcpy(buf, "Infinity", 8);
      return buf + 8;
    }
    std::memcpy(buf, "-Infinity", 9);
    return buf + 9;
  }
  if (x == 0) {
    *buf = '0';
    return buf + 1;
  }
  // Whole numbers below 2^53 are their own shortest digits.
  if (std::fabs(x) < 9007199254740992.0 && x == std::trunc(x)) {
    return std::to_chars(buf, buf + 32, static_cast<std::int64_t>(x)).ptr;
  }
  // Film numbers mostly carry a few decimals (times to the millisecond, box fractions). When x is
  // exactly m / 10^k, k <= 6, the digits of m with its trailing zeros dropped are the shortest
  // that read back as x: below 1e9 a double's spacing is far finer than 10^-6, so no other text of
  // as few decimals comes near. (m / 10^6 is correctly rounded, so the test is exact.)
  double ax = std::fabs(x);
  if (ax < 1e9 && ax >= 1e-6) {
    double m6 = static_cast<double>(static_cast<std::int64_t>(ax * 1e6 + 0.5));
    if (m6 / 1e6 == ax) {
      auto m = static_cast<std::int64_t>(m6);
      int k = 6;
      while (m % 10 == 0) {  // x is no whole number, so at least one decimal stays
        m /= 10;
        --k;
      }
      char* o = buf;
      if (x < 0) *o++ = '-';
      char ds[24];
      int nd = static_cast<int>(std::to_chars(ds, ds + sizeof ds, m).ptr - ds);
      if (nd > k) {
        std::memcpy(o, ds, nd - k);
        o += nd - k;
        *o++ = '.';
        std::memcpy(o, ds + nd - k, k);
        return o + k;
      }
      *o++ = '0';
      *o++ = '.';
      std::memset(o, '0', k - nd);
      o += k - nd;
      std::memcpy(o, ds, nd);
      return o + nd;
    }
  }
  char sci[40];
  char* end = std::to_chars(sci, sci + sizeof sci, std::fabs(x), std::chars_format::scientific).ptr;
  // sci is d[.ddd]e(+|-)XX
  char digits[24];
  int k = 0;
  const char* p = sci;
  for (; p < end && *p != 'e'; ++p)
    if (*p != '.') digits[k++] = *p;
  ++p;  // 'e'
  bool eneg = *p == '-';
  ++p;
  int e = 0;
  std::from_chars(p, end, e);
  int n = (eneg ? -e : e) + 1;
  return appendDigitsLayout(buf, x < 0, digits, k, n);
}

// ---- writer ----

constexpr char kHex[] = "0123456789abcdef";

void appendEscaped(std::string& out, const std::string& s) {
  out.push_back('"');
  const char* p = s.data();
  const char* end = p + s.size();
  const char* run = p;
  while (p < end) {
    if (end - p >= 8) {
      std::uint64_t w = load8(p);
      std::uint64_t m = bytesEqual(w, '"') | bytesEqual(w, '\\') | bytesBelowSpace(w);
      if (m == 0) {
        p += 8;
        continue;
      }
      p += lowestByte(m);
    } else {
      unsigned char c = static_cast<unsigned char>(*p);
      if (c != '"' && c != '\\' && c >= 0x20) {
        ++p;
        continue;
      }
    }
    out.append(run, p);
    unsigned char c = static_cast<unsigned char>(*p);
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\r':
        out.append("\\r");
        break;
      default: {
        char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        out.append(esc, 6);
      }
    }
    ++p;
    run = p;
  }
  out.append(run, end);
  out.push_back('"');
}

void appendNumber(std::string& out, double x) {
  if (!std::isfinite(x)) {
    out.append("null");
    return;
  }
  char buf[40];
  char* end = formatNumber(buf, x);
  out.append(buf, end);
}

// One open array or object of the writer. Its place in the parent is never revisited, so the walk
// keeps its own stack and handles nesting of any depth.
struct WriteFrame {
  const Value* v;
  std::size_t i = 0;
  bool any = false;                  // a member was written (objects)
  std::vector<std::uint32_t> order;  // places in key order, only when it differs from insertion order
};

// Writes a scalar, or opens a container (pushing its frame). Undefined writes nothing.
void writeOne(const Value& v, std::string& out, std::vector<WriteFrame>& stack) {
  switch (v.Kind()) {
    case kUndefined:
      return;
    case kNull:
      out.append("null");
      return;
    case kBoolean:
      out.append(v.Bool() ? "true" : "false");
      return;
    case kNumber:
      appendNumber(out, v.Num());
      return;
    case kString:
      appendEscaped(out, ValueAccess::str(v));
      return;
    case kArray:
      out.push_back('[');
      stack.push_back(WriteFrame{&v});
      return;
    case kObject: {
      out.push_back('{');
      WriteFrame f{&v};
      const auto& ms = ValueAccess::rec(v).members;
      bool indices = false;
      for (const auto& m : ms)
        if (IsArrayIndex(m.key)) {
          indices = true;
          break;
        }
      if (indices) {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> idx;  // index value, place
        for (std::size_t i = 0; i < ms.size(); ++i)
          if (IsArrayIndex(ms[i].key))
            idx.push_back({static_cast<std::uint32_t>(std::stoul(ms[i].key)), static_cast<std::uint32_t>(i)});
        std::sort(idx.begin(), idx.end());
        f.order.reserve(ms.size());
        for (const auto& e : idx) f.order.push_back(e.second);
        for (std::size_t i = 0; i < ms.size(); ++i)
          if (!IsArrayIndex(ms[i].key)) f.order.push_back(static_cast<std::uint32_t>(i));
      }
      stack.push_back(std::move(f));
      return;
    }
  }
}

void stringifyTo(const Value& root, std::string& out) {
  std::vector<WriteFrame> stack;
  writeOne(root, out, stack);
  while (!stack.empty()) {
    WriteFrame& f = stack.back();
    if (f.v->Kind() == kArray) {
      const Array& items = ValueAccess::items(*f.v);
      if (f.i == items.size()) {
        out.push_back(']');
        stack.pop_back();
        continue;
      }
      if (f.i > 0) out.push_back(',');
      const Value& item = items[f.i++];
      if (item.IsUndefined()) {
        out.append("null");
      } else {
        writeOne(item, out, stack);  // may grow the stack: f is not used after this
      }
      continue;
    }
    const ObjectRec& rec = ValueAccess::rec(*f.v);
    std::size_t n = rec.members.size();
    const std::string* key = nullptr;
    const Value* val = nullptr;
    while (f.i < n) {
      std::size_t at = f.order.empty() ? f.i : f.order[f.i];
      ++f.i;
      const Member& m = rec.members[at];
      if (!m.val.IsUndefined()) {
        key = &m.key;
        val = &m.val;
        break;
      }
    }
    if (!key) {
      out.push_back('}');
      stack.pop_back();
      continue;
    }
    if (f.any) out.push_back(',');
    f.any = true;
    appendEscaped(out, *key);
    out.push_back(':');
    writeOne(*val, out, stack);
  }
}

// ---- reader ----

inline bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Length of the well-formed UTF-8 sequence at p (1 to 4), or 0 when the bytes there are not one;
// *bad then holds how many bytes form the maximal ill-formed start that one U+FFFD replaces.
int utf8Length(const unsigned char* p, const unsigned char* end, int* bad) {
  unsigned char c = p[0];
  int need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    *bad = 1;
    return 0;
  }
  for (int i = 1; i <= need; ++i) {
    if (p + i >= end || p[i] < lo || p[i] > hi) {
      *bad = i;
      return 0;
    }
    lo = 0x80;
    hi = 0xBF;
  }
  return need + 1;
}

void appendUtf8(std::string& out, std::uint32_t cp) {
  char b[4];
  int n;
  if (cp < 0x80) {
    b[0] = static_cast<char>(cp);
    n = 1;
  } else if (cp < 0x800) {
    b[0] = static_cast<char>(0xC0 | (cp >> 6));
    b[1] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 2;
  } else if (cp < 0x10000) {
    b[0] = static_cast<char>(0xE0 | (cp >> 12));
    b[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    b[2] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 3;
  } else {
    b[0] = static_cast<char>(0xF0 | (cp >> 18));
    b[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    b[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    b[3] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 4;
  }
  out.append(b, n);
}

constexpr char kReplacement[] = "\xEF\xBF\xBD";

// A byte of the text as an error message shows it, in single quotes.
std::string quoteChar(const char* p, const char* end) {
  unsigned char c = static_cast<unsigned char>(*p);
  switch (c) {
    case '\'':
      return "'\\''";
    case '\b':
      return "'\\b'";
    case '\t':
      return "'\\t'";
    case '\n':
      return "'\\n'";
    case '\f':
      return "'\\f'";
    case '\r':
      return "'\\r'";
  }
  if (c >= 0x20 && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
  if (c >= 0x80) {
    int bad = 0;
    int len = utf8Length(reinterpret_cast<const unsigned char*>(p),
                         reinterpret_cast<const unsigned char*>(end), &bad);
    if (len > 0) return "'" + std::string(p, len) + "'";
  }
  return Sprintf("'\\x%s%x'", c < 16 ? "0" : "", static_cast<int>(c));
}

class Reader {
 public:
  // `first`: the first value is the result, and what follows it is left unread.
  explicit Reader(std::string_view text, bool first = false)
      : p_(text.data()), end_(text.data() + text.size()), first_(first) {
    frames_.reserve(16);
    vals_.reserve(64);
    keys_.reserve(32);
  }

  Result<Value> run();

 private:
  struct Frame {
    bool object;
    std::size_t vals;  // where its items (or member values) start on vals_
    std::size_t keys;  // where its member names start on keys_
  };

  void skipSpace() {
    while (p_ < end_ && isSpace(*p_)) ++p_;
  }
  bool fail(const ErrorId& id) {
    err_ = Errorf("jsval: %w", Error(id));
    return false;
  }
  bool syntax(const char* context) {
    err_ = Error("jsval: invalid character " + quoteChar(p_, end_) + " " + context);
    return false;
  }

  bool readString(std::string& out);
  bool readEscape(std::string& out);
  bool readNumber(double& out);
  bool readLiteral(const char* word, int len);
  bool readKey();
  bool open(bool object);
  void closeArray();
  void closeObject();

  const char* p_;
  const char* end_;
  bool first_;
  Error err_{""};
  std::vector<Frame> frames_;
  std::vector<Value> vals_;
  std::vector<std::string> keys_;
};

bool Reader::readLiteral(const char* word, int len) {
  for (int i = 0; i < len; ++i, ++p_) {
    if (p_ == end_) return fail(ErrUnexpectedEOF);
    if (*p_ != word[i])
      return syntax(Sprintf("in literal %s (expecting '%s')", word, std::string(1, word[i])).c_str());
  }
  return true;
}

bool Reader::readNumber(double& out) {
  const char* start = p_;
  bool neg = false;
  if (*p_ == '-') {
    neg = true;
    if (++p_ == end_) return fail(ErrUnexpectedEOF);
  }
  std::uint64_t mant = 0;
  int digits = 0;        // digits taken into mant
  bool dropped = false;  // more digits than mant holds
  if (*p_ == '0') {
    ++p_;
    if (p_ < end_ && isDigit(*p_)) return syntax("after leading zero in numeric literal");
  } else if (isDigit(*p_)) {
    do {
      if (digits < 19) {
        mant = mant * 10 + static_cast<unsigned>(*p_ - '0');
        ++digits;
      } else {
        dropped = true;
      }
      ++p_;
    } while (p_ < end_ && isDigit(*p_));
  } else {
    return syntax("in numeric literal");
  }
  bool plain = true;
  int fracDigits = 0;
  if (p_ < end_ && *p_ == '.') {
    plain = false;
    if (++p_ == end_) return fail(ErrUnexpectedEOF);
    if (!isDigit(*p_)) return syntax("after decimal point in numeric literal");
    do {
      if (digits < 19) {
        mant = mant * 10 + static_cast<unsigned>(*p_ - '0');
        ++digits;
        ++fracDigits;
      } else {
        dropped = true;
      }
      ++p_;
    } while (p_ < end_ && isDigit(*p_));
  }
  std::int64_t exp = 0;
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    plain = false;
    if (++p_ == end_) return fail(ErrUnexpectedEOF);
    bool eneg = false;
    if (*p_ == '+' || *p_ == '-') {
      eneg = *p_ == '-';
      if (++p_ == end_) return fail(ErrUnexpectedEOF);
    }
    if (!isDigit(*p_)) return syntax("in exponent of numeric literal");
    do {
      if (exp < 100000) exp = exp * 10 + (*p_ - '0');
      ++p_;
    } while (p_ < end_ && isDigit(*p_));
    if (eneg) exp = -exp;
  }
  // A mantissa of at most 15 digits and a power of ten up to 22 are both exact doubles, so one
  // multiplication or division rounds correctly.
  if (!dropped && digits <= 15) {
    if (plain) {
      out = neg ? -static_cast<double>(mant) : static_cast<double>(mant);
      return true;
    }
    std::int64_t e10 = exp - fracDigits;
    if (e10 >= -22 && e10 <= 22) {
      double m = static_cast<double>(mant);
      double d = e10 < 0 ? m / kPow10[-e10] : m * kPow10[e10];
      out = neg ? -d : d;
      return true;
    }
  }
  auto r = std::from_chars(start, p_, out);
  if (r.ec == std::errc::result_out_of_range) {
    // Beyond the double range: where the first significant digit stands decides which way.
    const char* s = neg ? start + 1 : start;
    const char* dot = s;
    while (dot < p_ && *dot != '.' && *dot != 'e' && *dot != 'E') ++dot;
    const char* first = s;
    while (first < p_ && (*first == '0' || *first == '.')) ++first;
    std::int64_t place = first < dot ? dot - first : -(first - dot - 1);
    place += exp;
    double mag = place > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    out = neg ? -mag : mag;
  }
  return true;
}

bool Reader::readEscape(std::string& out) {
  // p_ is just past the backslash.
  if (p_ == end_) return fail(ErrUnexpectedEOF);
  char c = *p_++;
  switch (c) {
    case '"':
      out.push_back('"');
      return true;
    case '\\':
      out.push_back('\\');
      return true;
    case '/':
      out.push_back('/');
      return true;
    case 'b':
      out.push_back('\b');
      return true;
    case 'f':
      out.push_back('\f');
      return true;
    case 'n':
      out.push_back('\n');
      return true;
    case 'r':
      out.push_back('\r');
      return true;
    case 't':
      out.push_back('\t');
      return true;
    case 'u':
      break;
    default:
      --p_;
      return syntax("in string escape code");
  }
  auto hex4 = [&](std::uint32_t& v) -> bool {
    v = 0;
    for (int i = 0; i < 4; ++i, ++p_) {
      if (p_ == end_) return fail(ErrUnexpectedEOF);
      char h = *p_;
      int d = HexDigitValue(h);
      if (d < 0) return syntax("in \\u hexadecimal character escape");
      v = v * 16 + static_cast<unsigned>(d);
    }
    return true;
  };
  std::uint32_t cp;
  if (!hex4(cp)) return false;
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    // A high surrogate joins only a low one escaped right after it.
    if (end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
      const char* save = p_;
      p_ += 2;
      std::uint32_t lo;
      if (!hex4(lo)) return false;
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        appendUtf8(out, 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00));
        return true;
      }
      p_ = save;  // read again as an escape of its own
    }
    out.append(kReplacement, 3);
    return true;
  }
  if (cp >= 0xDC00 && cp <= 0xDFFF) {
    out.append(kReplacement, 3);
    return true;
  }
  appendUtf8(out, cp);
  return true;
}

bool Reader::readString(std::string& out) {
  // p_ is just past the opening quote.
  const char* run = p_;
  for (;;) {
    while (end_ - p_ >= 8) {
      std::uint64_t w = load8(p_);
      std::uint64_t m = bytesEqual(w, '"') | bytesEqual(w, '\\') | bytesBelowSpace(w) | (w & kHighs);
      if (m) {
        p_ += lowestByte(m);
        goto special;
      }
      p_ += 8;
    }
    while (p_ < end_) {
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) goto special;
      ++p_;
    }
    return fail(ErrUnexpectedEOF);
  special:
    unsigned char c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      out.append(run, p_);
      ++p_;
      return true;
    }
    if (c == '\\') {
      out.append(run, p_);
      ++p_;
      if (!readEscape(out)) return false;
      run = p_;
      continue;
    }
    if (c < 0x20) return syntax("in string literal");
    int bad = 0;
    int len = utf8Length(reinterpret_cast<const unsigned char*>(p_),
                         reinterpret_cast<const unsigned char*>(end_), &bad);
    if (len > 0) {
      p_ += len;
      continue;
    }
    out.append(run, p_);
    out.append(kReplacement, 3);
    p_ += bad;
    run = p_;
  }
}

bool Reader::readKey() {
  // After "{" or "," of an object, white space skipped, not at the end.
  if (*p_ != '"') return syntax("looking for beginning of object key string");
  ++p_;
  keys_.emplace_back();
  if (!readString(keys_.back())) return false;
  skipSpace();
  if (p_ == end_) return fail(ErrUnexpectedEOF);
  if (*p_ != ':') return syntax("after object key");
  ++p_;
  return true;
}

bool Reader::open(bool object) {
  if (frames_.size() >= static_cast<std::size_t>(kMaxDepth)) {
    err_ = Error(Sprintf("jsval: exceeded max depth of %d", kMaxDepth));
    return false;
  }
  frames_.push_back(Frame{object, vals_.size(), keys_.size()});
  return true;
}

void Reader::closeArray() {
  std::size_t start = frames_.back().vals;
  frames_.pop_back();
  auto arr = std::make_shared<Array>(std::make_move_iterator(vals_.begin() + start),
                                     std::make_move_iterator(vals_.end()));
  vals_.resize(start);
  vals_.push_back(ValueAccess::array(std::move(arr)));
}

void Reader::closeObject() {
  Frame f = frames_.back();
  frames_.pop_back();
  auto rec = std::make_shared<ObjectRec>();
  std::size_t n = keys_.size() - f.keys;
  rec->members.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::string& k = keys_[f.keys + i];
    std::uint64_t tag = ObjectRec::TagOf(k);
    rec->members.push_back(Member{std::move(k), std::move(vals_[f.vals + i]), tag});
  }
  if (!rec->AdoptAll()) {
    // A repeated name keeps its first place and takes the last value.
    std::vector<Member> ms = std::move(rec->members);
    rec = std::make_shared<ObjectRec>();
    rec->Reserve(ms.size());
    for (Member& m : ms) {
      std::ptrdiff_t at = rec->Find(m.key);
      if (at >= 0) {
        rec->members[static_cast<std::size_t>(at)].val = std::move(m.val);
      } else {
        rec->Add(m.key, std::move(m.val));
      }
    }
  }
  keys_.resize(f.keys);
  vals_.resize(f.vals);
  vals_.push_back(ValueAccess::object(std::move(rec)));
}

Result<Value> Reader::run() {
  for (;;) {
    // A value must come here.
    skipSpace();
    if (p_ == end_) {
      fail(ErrUnexpectedEOF);
      return std::unexpected(err_);
    }
    switch (*p_) {
      case '[':
        if (!open(false)) return std::unexpected(err_);
        ++p_;
        skipSpace();
        if (p_ == end_) {
          fail(ErrEOF);
          return std::unexpected(err_);
        }
        if (*p_ != ']') continue;
        ++p_;
        closeArray();
        break;
      case '{':
        if (!open(true)) return std::unexpected(err_);
        ++p_;
        skipSpace();
        if (p_ == end_) {
          fail(ErrEOF);
          return std::unexpected(err_);
        }
        if (*p_ != '}') {
          if (!readKey()) return std::unexpected(err_);
          continue;
        }
        ++p_;
        closeObject();
        break;
      case '"':
        ++p_;
        if (!readString(ValueAccess::strOf(ValueAccess::push(vals_, kString)))) {
          return std::unexpected(err_);
        }
        break;
      case 't':
        if (!readLiteral("true", 4)) return std::unexpected(err_);
        ValueAccess::setBool(ValueAccess::push(vals_, kBoolean), true);
        break;
      case 'f':
        if (!readLiteral("false", 5)) return std::unexpected(err_);
        ValueAccess::push(vals_, kBoolean);
        break;
      case 'n':
        if (!readLiteral("null", 4)) return std::unexpected(err_);
        ValueAccess::push(vals_, kNull);
        break;
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9': {
        double d;
        if (!readNumber(d)) return std::unexpected(err_);
        ValueAccess::setNum(ValueAccess::push(vals_, kNumber), d);
        break;
      }
      default:
        syntax("looking for beginning of value");
        return std::unexpected(err_);
    }
    // A value is complete: close what it completes, up to where the next value must come.
    for (;;) {
      if (frames_.empty()) {
        skipSpace();
        if (p_ != end_ && !first_) {
          fail(ErrTrailingData);
          return std::unexpected(err_);
        }
        return std::move(vals_.back());
      }
      skipSpace();
      if (p_ == end_) {
        fail(ErrEOF);
        return std::unexpected(err_);
      }
      char c = *p_;
      if (!frames_.back().object) {
        if (c == ',') {
          ++p_;
          break;
        }
        if (c != ']') {
          syntax("after array element");
          return std::unexpected(err_);
        }
        ++p_;
        closeArray();
        continue;
      }
      if (c == ',') {
        ++p_;
        skipSpace();
        if (p_ == end_) {
          fail(ErrEOF);
          return std::unexpected(err_);
        }
        if (!readKey()) return std::unexpected(err_);
        break;
      }
      if (c != '}') {
        syntax("after object key:value pair");
        return std::unexpected(err_);
      }
      ++p_;
      closeObject();
    }
  }
}

}  // namespace

Result<Value> Parse(std::string_view text) { return Reader(text).run(); }

Result<Value> ParseFirst(std::string_view text) { return Reader(text, true).run(); }

std::string Stringify(const Value& v) {
  std::string out;
  stringifyTo(v, out);
  return out;
}

void StringifyTo(const Value& v, std::string& out) { stringifyTo(v, out); }

std::string FormatNumber(double x) {
  char buf[40];
  return std::string(buf, formatNumber(buf, x));
}

double Round(double x) {
  if (std::isnan(x) || std::isinf(x) || x == 0) return x;
  if (x < 0 && x >= -0.5) return -0.0;
  double f = std::floor(x);
  return x - f >= 0.5 ? f + 1 : f;
}

double ToMs(double seconds) {
  double y = Round(seconds * 1000) / 1000;
  if (y == 0 || std::isnan(y)) return 0;
  return y;
}

}  // namespace fw::jsval
