// The case stream of the programs that print the engine's answers for comparison with a browser
// engine (jsval_diff, filmdoc-dump): each case is a kind letter, the byte length of its body in
// decimal, a colon and the body.
//   return fw::jsval::AnswerCases("jsval_diff", [](char kind, std::string_view body) { ... });
#pragma once

#include <charconv>
#include <cstdio>
#include <functional>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace fw::jsval {

// Reads every case from standard input and prints `answer`'s text for each, one line a case, to
// standard output; returns the exit code: 0, or 2 after a message on standard error naming
// `program` when a header is malformed (no colon, no length, a body past the end) or `answer` knows
// no such kind (gives nullopt).
inline int AnswerCases(
    std::string_view program,
    const std::function<std::optional<std::string>(char kind, std::string_view body)>& answer) {
  std::string in((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  std::string out;
  std::size_t p = 0;
  while (p < in.size()) {
    char kind = in[p++];
    std::size_t colon = in.find(':', p);
    std::size_t len = 0;
    bool good = colon != std::string::npos;
    if (good) {
      auto [end, ec] = std::from_chars(in.data() + p, in.data() + colon, len);
      good = ec == std::errc() && end == in.data() + colon && len <= in.size() - colon - 1;
    }
    if (!good) {
      std::fprintf(stderr, "%.*s: bad case header at byte %zu\n", static_cast<int>(program.size()),
                   program.data(), p);
      return 2;
    }
    std::string_view body(in.data() + colon + 1, len);
    p = colon + 1 + len;
    auto text = answer(kind, body);
    if (!text) {
      std::fprintf(stderr, "%.*s: unknown case kind %c\n", static_cast<int>(program.size()), program.data(),
                   kind);
      return 2;
    }
    out += *text;
    out += '\n';
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

}  // namespace fw::jsval
