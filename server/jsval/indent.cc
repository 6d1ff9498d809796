/*
 * Lays out JSON in one pass over its bytes, without parsing it. Strings are copied whole, so
 * brackets and commas inside them do not affect the layout, and depth carries the nesting from one
 * bracket to the next.
 */
#include "jsval/indent.h"

namespace fw::jsval {

namespace {

void newline(std::string& out, std::string_view unit, int depth) {
  out += '\n';
  for (int i = 0; i < depth; i++) out += unit;
}

// The index of the first byte after white space at or after i.
std::size_t skipSpace(std::string_view s, std::size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) i++;
  return i;
}

}  // namespace

std::string Indent(std::string_view s, std::string_view unit) {
  std::string out;
  out.reserve(s.size() + s.size() / 2);
  int depth = 0;
  for (std::size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    switch (c) {
      case ' ':
      case '\t':
      case '\n':
      case '\r':
        break;
      case '"': {
        // Finds the closing quote, stepping over two bytes at a backslash so that an escaped quote
        // does not end the string. If the quote is absent, substr stops at the end of the text.
        std::size_t j = i + 1;
        while (j < s.size() && s[j] != '"') j += s[j] == '\\' ? 2 : 1;
        out.append(s.substr(i, j + 1 - i));
        i = j;
        break;
      }
      case '{':
      case '[': {
        out += c;
        std::size_t next = skipSpace(s, i + 1);
        if (next < s.size() && (s[next] == '}' || s[next] == ']')) {
          out += s[next];  // an empty object or array stays on its line
          i = next;
          break;
        }
        newline(out, unit, ++depth);
        break;
      }
      case '}':
      case ']':
        // The closing bracket lines up with its parent's level; surplus closers stay at level 0.
        newline(out, unit, depth > 0 ? --depth : 0);
        out += c;
        break;
      case ',':
        out += c;
        newline(out, unit, depth);
        break;
      case ':':
        out += ": ";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace fw::jsval
