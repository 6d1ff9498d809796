// Message formatting with the verbs that the system's message texts are written in:
//   %s text, %d whole number, %g shortest number (exponent form from 1e+06 up and below 1e-04),
//   %v default form (an error by its text, a list as "[a b c]", a number as %g), %q quoted text with
//   escapes, %w an error's text (Errorf keeps that error inside the new one), %x lower-case hex,
//   %-*s / %*s padded to a width taken from the argument list, %.Nf fixed decimals, %% a percent sign.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/error.h"

namespace fw {

class FmtArg {
 public:
  FmtArg(std::string_view s) : v_(std::string(s)) {}
  FmtArg(const std::string& s) : v_(s) {}
  FmtArg(const char* s) : v_(std::string(s ? s : "")) {}
  FmtArg(bool b) : v_(b) {}
  FmtArg(double d) : v_(d) {}
  FmtArg(float d) : v_(static_cast<double>(d)) {}
  template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>) FmtArg(I i)
      : v_(static_cast<std::int64_t>(i)) {}
  FmtArg(char c) : v_(std::string(1, c)) {}
  FmtArg(const Error& e) : v_(e) {}
  FmtArg(const std::vector<std::string>& list) : v_(list) {}

  using Var = std::variant<std::string, bool, double, std::int64_t, Error, std::vector<std::string>>;
  const Var& var() const { return v_; }

 private:
  Var v_;
};

std::string SprintfArgs(std::string_view format, const std::vector<FmtArg>& args);

template <class... A>
std::string Sprintf(std::string_view format, const A&... args) {
  return SprintfArgs(format, std::vector<FmtArg>{FmtArg(args)...});
}

// The error of a formatted message; the argument that %w formats is kept inside it.
Error ErrorfArgs(std::string_view format, const std::vector<FmtArg>& args);

template <class... A>
Error Errorf(std::string_view format, const A&... args) {
  return ErrorfArgs(format, std::vector<FmtArg>{FmtArg(args)...});
}

// A number in its shortest form that reads back the same, as %g prints it.
std::string FormatG(double d);
// A text in double quotes with escapes, as %q prints it.
std::string Quote(std::string_view s);

}  // namespace fw
