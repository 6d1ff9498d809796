// Reads cases from standard input and prints what the value model makes of each, one line per case,
// for comparison with a browser engine (testdata/diff.mjs). A case is a kind letter, the byte length
// of its body in decimal, a colon and the body:
//   J  a JSON text: prints "ok " and Stringify of the parsed value, or "error"
//   N  16 hex digits, the bits of a double: prints FormatNumber of it
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>

#include "jsval/value.h"

int main() {
  std::string in((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  std::string out;
  std::size_t p = 0;
  while (p < in.size()) {
    char kind = in[p++];
    std::size_t colon = in.find(':', p);
    if (colon == std::string::npos) {
      std::fprintf(stderr, "jsval_diff: bad case header at byte %zu\n", p);
      return 2;
    }
    std::size_t len = std::stoul(in.substr(p, colon - p));
    std::string_view body(in.data() + colon + 1, len);
    p = colon + 1 + len;
    if (kind == 'J') {
      auto v = fw::jsval::Parse(body);
      if (v) {
        out += "ok ";
        fw::jsval::StringifyTo(*v, out);
      } else {
        out += "error";
      }
    } else if (kind == 'N') {
      std::uint64_t bits = std::stoull(std::string(body), nullptr, 16);
      double x;
      std::memcpy(&x, &bits, sizeof x);
      out += fw::jsval::FormatNumber(x);
    } else {
      std::fprintf(stderr, "jsval_diff: unknown case kind %c\n", kind);
      return 2;
    }
    out += '\n';
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
