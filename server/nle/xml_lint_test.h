// Test help for the XML writers: libxml2's xmllint as the reader that judges what they write.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/process.h"

namespace fw::nle {

// xmllint's complaints about the document read from standard input; "" when it is well-formed.
inline std::string LintErrors(const std::string& doc) {
  auto r =
      fw::Run(ProcessOptions{.argv = {"xmllint", "--noout", "--nonet", "-"}}, doc, std::chrono::seconds(60));
  if (!r) return r.error().text();
  return r->code == 0 ? "" : "exit " + std::to_string(r->code) + ": " + r->err;
}

// What `xmllint --xpath expr` prints for the document.
inline std::string XPath(const std::string& doc, const std::string& expr) {
  auto r = fw::Run(ProcessOptions{.argv = {"xmllint", "--nonet", "--xpath", expr, "-"}}, doc,
                   std::chrono::seconds(60));
  if (!r) return "error: " + r.error().text();
  return r->code == 0 ? r->out : "exit " + std::to_string(r->code) + ": " + r->err;
}

// How often `part` occurs in `text`.
inline int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

}  // namespace fw::nle
