/*
 * Turns a time argument into either one moment or a stretch between two, and gives an empty
 * optional for text of another form.
 */
#include "cmd/frindlewick/when.h"

#include <charconv>
#include <cctype>

namespace fw::cli {

namespace {

// A number of the form digits[.digits], whole.
std::optional<double> plainNumber(std::string_view s) {
  size_t i = 0;
  auto digits = [&] {
    size_t start = i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    return i > start;
  };
  if (!digits()) return std::nullopt;
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits()) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  double v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

}  // namespace

std::optional<When> ParseWhen(std::string_view s) {
  // The first dash splits the text: "3-7.5" gives 3 and 7.5, while "-3" and "1-2-3" fail because
  // one side is not a plain number. "5-5" fails too, as the end must be later.
  size_t dash = s.find('-');
  if (dash == std::string_view::npos) {
    auto t = plainNumber(s);
    if (!t) return std::nullopt;
    return When{*t, std::nullopt};
  }
  auto a = plainNumber(s.substr(0, dash));
  auto b = plainNumber(s.substr(dash + 1));
  if (!a || !b || !(*b > *a)) return std::nullopt;
  return When{*a, *b};
}

}  // namespace fw::cli
