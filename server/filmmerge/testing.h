// Helpers the package's tests share: values from JSON text and unit keys written with "|" for NUL.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "jsval/value.h"

namespace fw::filmmerge::testing {

// The value of a JSON text; a test's own text always parses.
inline jsval::Value V(std::string_view json) {
  auto v = jsval::Parse(json);
  if (!v) throw std::runtime_error("test JSON: " + v.error().text() + ": " + std::string(json));
  return *v;
}

// A unit key written with "|" between its parts.
inline std::string K(std::string_view shown) {
  std::string k(shown);
  for (char& c : k)
    if (c == '|') c = '\0';
  return k;
}

// Keys shown with "|" for NUL, for readable failures.
inline std::vector<std::string> shown(const std::vector<std::string>& keys) {
  std::vector<std::string> out;
  for (std::string k : keys) {
    for (char& c : k)
      if (c == '\0') c = '|';
    out.push_back(k);
  }
  return out;
}

inline std::vector<std::string> Ks(const std::vector<std::string>& shownKeys) {
  std::vector<std::string> out;
  for (const std::string& s : shownKeys) out.push_back(K(s));
  return out;
}

}  // namespace fw::filmmerge::testing
