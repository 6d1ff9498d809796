// Reads cases from standard input and prints what the value model makes of each, one line per case,
// for comparison with a browser engine (testdata/diff.mjs). A case is a kind letter, the byte length
// of its body in decimal, a colon and the body:
//   J  a JSON text: prints "ok " and Stringify of the parsed value, or "error"
//   N  16 hex digits, the bits of a double: prints FormatNumber of it
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "jsval/cases.h"
#include "jsval/value.h"

namespace {

std::optional<std::string> answer(char kind, std::string_view body) {
  std::string out;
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
    return std::nullopt;
  }
  return out;
}

}  // namespace

int main() { return fw::jsval::AnswerCases("jsval_diff", answer); }
