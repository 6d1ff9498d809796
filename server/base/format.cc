/*
 * Builds message texts from a format string and a list of typed arguments. SprintfArgs and
 * ErrorfArgs both run format, which walks the string once, takes arguments in order as verbs and
 * '*' widths ask for them, and turns them into text through argText, FormatG, Quote or Hex.
 * ErrorfArgs also learns from format which error %w named, so the new error can hold it. A missing
 * argument or a lone closing '%' leaves a mark in the text rather than failing the call.
 */
#include "base/format.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/encode.h"

namespace fw {
namespace {

std::string shortestExp(double d, int* exp10, std::string* digits) {
  char buf[64];
  // Without a precision, to_chars writes the fewest digits that read back as the same double.
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string s(buf, r.ptr);
  // s is like "-1.2345e+06"
  auto e = s.find('e');
  std::string mant = s.substr(0, e);
  *exp10 = std::stoi(s.substr(e + 1));
  // Sign and point are dropped, so 1500 ("1.5e+03") gives the digits "15" and the exponent 3.
  digits->clear();
  for (char c : mant)
    if (c >= '0' && c <= '9') digits->push_back(c);
  return s;
}

void appendQuotedRune(std::string& out, std::uint32_t r) {
  char buf[16];
  if (r < 0x10000) {
    std::snprintf(buf, sizeof buf, "\\u%04x", r);
  } else {
    std::snprintf(buf, sizeof buf, "\\U%08x", r);
  }
  out += buf;
}

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when it is not valid UTF-8.
int decodeUtf8(std::string_view s, size_t i, std::uint32_t* r) {
  unsigned char c = s[i];
  if (c < 0x80) {
    *r = c;
    return 1;
  }
  // Lead bytes 0x80 to 0xC1 give 0: they are continuation bytes, or could only start an overlong
  // form.
  int n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
  if (n == 0 || c > 0xF4 || i + n > s.size()) return 0;
  // Keeps the payload bits of the lead byte: the mask is 0x1F for two bytes, 0x0F for three and
  // 0x07 for four.
  std::uint32_t v = c & (0x7F >> n);
  for (int k = 1; k < n; k++) {
    unsigned char cc = s[i + k];
    if ((cc & 0xC0) != 0x80) return 0;
    v = (v << 6) | (cc & 0x3F);
  }
  // Refuses overlong forms, values past U+10FFFF and the surrogate halves, which have the right
  // bit pattern but are not valid UTF-8.
  if ((n == 3 && v < 0x800) || (n == 4 && (v < 0x10000 || v > 0x10FFFF)) || (v >= 0xD800 && v <= 0xDFFF))
    return 0;
  *r = v;
  return n;
}

}  // namespace

std::string FormatG(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  // Zero is settled here because the d < 0 test below is false for -0 and would lose its sign.
  if (d == 0) return std::signbit(d) ? "-0" : "0";
  int exp10;
  std::string digits;
  shortestExp(d, &exp10, &digits);
  std::string out = d < 0 ? "-" : "";
  if (exp10 < -4 || exp10 >= 6) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out += digits.substr(1);
    }
    char buf[16];
    // The exponent has a sign and at least two digits: 1234567 becomes "1.234567e+06".
    std::snprintf(buf, sizeof buf, "e%c%02d", exp10 < 0 ? '-' : '+', std::abs(exp10));
    return out + buf;
  }
  // With n as the point's place among k digits, 0.00012 (digits "12", n = -3) gets three zeros
  // after "0.", 1500 (digits "15", n = 4) gets two at its end, and 12.5 (digits "125", n = 2) is
  // split after "12".
  int n = exp10 + 1;  // position of the decimal point
  int k = static_cast<int>(digits.size());
  if (n <= 0) {
    out += "0.";
    out.append(-n, '0');
    out += digits;
  } else if (n >= k) {
    out += digits;
    out.append(n - k, '0');
  } else {
    out += digits.substr(0, n);
    out += '.';
    out += digits.substr(n);
  }
  return out;
}

// Printable characters are copied with their original bytes; only quotes, backslashes, control
// characters, some invisible or private-use ones and invalid bytes are escaped.
std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    std::uint32_t r;
    int n = decodeUtf8(s, i, &r);
    if (n == 0) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(s[i]));
      out += buf;
      // Only the bad byte is skipped, so a valid character right after it is still decoded.
      i++;
      continue;
    }
    switch (r) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (r < 0x20 || r == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", r);
          out += buf;
        } else if ((r >= 0x80 && r < 0xA0) || r == 0xAD || r == 0x2028 || r == 0x2029 || r == 0xFEFF ||
                   (r >= 0x200B && r <= 0x200F) || (r >= 0xE000 && r <= 0xF8FF)) {
          appendQuotedRune(out, r);
        } else {
          out.append(s.substr(i, n));
        }
    }
    i += n;
  }
  out += '"';
  return out;
}

namespace {

std::string argText(const FmtArg& a) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return v;
        } else if constexpr (std::is_same_v<T, bool>) {
          return v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, double>) {
          return FormatG(v);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return std::to_string(v);
        } else if constexpr (std::is_same_v<T, Error>) {
          return v.text();
        } else {
          // The list is the one alternative left here; a type added to Var would land in this
          // branch too unless it gets its own.
          std::string out = "[";
          for (size_t i = 0; i < v.size(); i++) {
            if (i) out += ' ';
            out += v[i];
          }
          return out + "]";
        }
      },
      a.var());
}

// Returns the finished text. When `wrapped` is given, it is pointed at an error inside `args`, so
// it is valid only as long as that vector is.
std::string format(std::string_view f, const std::vector<FmtArg>& args, const Error** wrapped) {
  std::string out;
  size_t ai = 0;
  auto next = [&]() -> const FmtArg* { return ai < args.size() ? &args[ai++] : nullptr; };
  for (size_t i = 0; i < f.size(); i++) {
    char c = f[i];
    if (c != '%') {
      out += c;
      continue;
    }
    if (i + 1 >= f.size()) {
      out += "%!(NOVERB)";
      break;
    }
    bool left = false, zero = false;
    int width = -1, prec = -1;
    size_t j = i + 1;
    // A '0' here is a flag, so a width starts with 1 to 9; '+' and a space are accepted but change
    // nothing.
    for (; j < f.size() && (f[j] == '-' || f[j] == '0' || f[j] == '+' || f[j] == ' '); j++) {
      if (f[j] == '-') left = true;
      if (f[j] == '0') zero = true;
    }
    if (j < f.size() && f[j] == '*') {
      const FmtArg* w = next();
      if (w && std::holds_alternative<std::int64_t>(w->var()))
        width = static_cast<int>(std::get<std::int64_t>(w->var()));
      // A negative width taken from the arguments means left-aligned: -8 pads on the right to 8.
      if (width < 0) {
        left = true;
        width = -width;
      }
      j++;
    } else {
      while (j < f.size() && f[j] >= '0' && f[j] <= '9') {
        // -1 stands for no width, so the first digit starts from 0: "12" goes 1, then 12.
        width = (width < 0 ? 0 : width) * 10 + (f[j] - '0');
        j++;
      }
    }
    if (j < f.size() && f[j] == '.') {
      j++;
      // A point without digits means precision 0; only %f uses the precision.
      prec = 0;
      while (j < f.size() && f[j] >= '0' && f[j] <= '9') prec = prec * 10 + (f[j++] - '0');
    }
    if (j >= f.size()) break;
    char verb = f[j];
    // Moves to the verb, so the loop's own step continues just after it.
    i = j;
    if (verb == '%') {
      out += '%';
      continue;
    }
    const FmtArg* a = next();
    if (!a) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    std::string piece;
    switch (verb) {
      case 'q':
        piece = Quote(argText(*a));
        break;
      case 'w':
        if (const Error* e = std::get_if<Error>(&a->var())) {
          // The first %w that gets an error wins; later ones only add their text.
          if (wrapped && !*wrapped) *wrapped = e;
        }
        piece = argText(*a);
        break;
      case 'x':
        if (const auto* n = std::get_if<std::int64_t>(&a->var())) {
          char buf[32];
          // A negative number prints as its 64-bit two's complement, so -1 gives sixteen f's.
          std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(*n));
          piece = buf;
        } else {
          piece = Hex(argText(*a));
        }
        break;
      case 'f':
        if (const auto* d = std::get_if<double>(&a->var())) {
          char buf[512];
          std::snprintf(buf, sizeof buf, "%.*f", prec < 0 ? 6 : prec, *d);
          piece = buf;
        } else if (const auto* n = std::get_if<std::int64_t>(&a->var())) {
          char buf[512];
          std::snprintf(buf, sizeof buf, "%.*f", prec < 0 ? 6 : prec, static_cast<double>(*n));
          piece = buf;
        } else {
          piece = argText(*a);
        }
        break;
      default:
        piece = argText(*a);
        break;
    }
    if (width > 0) {
      // Width counts characters, not bytes, as a terminal shows them.
      int chars = 0;
      // Bytes of the form 10xxxxxx continue a character and are not counted, so "é" is two bytes
      // but one character.
      for (unsigned char ch : piece)
        if ((ch & 0xC0) != 0x80) chars++;
      if (chars < width) {
        std::string pad(width - chars, zero && !left ? '0' : ' ');
        piece = left ? piece + pad : pad + piece;
      }
    }
    out += piece;
  }
  return out;
}

}  // namespace

std::string SprintfArgs(std::string_view f, const std::vector<FmtArg>& args) {
  return format(f, args, nullptr);
}

Error ErrorfArgs(std::string_view f, const std::vector<FmtArg>& args) {
  const Error* wrapped = nullptr;
  std::string text = format(f, args, &wrapped);
  // The error is passed on while `args`, which owns it, is still alive.
  if (wrapped) return Error(std::move(text), *wrapped);
  return Error(std::move(text));
}

}  // namespace fw
