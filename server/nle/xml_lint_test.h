// Test help for the XML writers: libxml2's xmllint as the reader that judges what they write.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>

#include "base/process.h"
#include "base/testpaths.h"

namespace fw::nle {

// xmllint's complaints about the document read from standard input; "" when it is well-formed.
inline std::string LintErrors(const std::string& doc) {
  auto r =
      fw::Run(ProcessOptions{.argv = {"xmllint", "--noout", "--nonet", "-"}}, doc, std::chrono::seconds(60));
  if (!r) return r.error().text();
  return r->code == 0 ? "" : "exit " + std::to_string(r->code) + ": " + r->err;
}

// The FCPXML 1.10 DTD kept beside the clone in shared/formats/ (the clone's parent folder, or the one
// above it for a clone kept in a folder of worktrees); "" when neither holds it.
inline std::string FcpxmlDtd(const std::filesystem::path& sourceDir) {
  for (const char* up : {"..", "../.."}) {
    std::filesystem::path dtd = sourceDir / up / "shared/formats/FCPXMLv1_10.dtd";
    std::error_code ec;
    if (std::filesystem::is_regular_file(dtd, ec)) return dtd.lexically_normal().string();
  }
  return "";
}

// Whether the document keeps to the FCPXML 1.10 DTD, as xmllint --dtdvalid reads it; where the DTD is
// not beside the clone the check is skipped, and says so. (The clone's folder comes from the program's
// testpaths, which golden_test.cc has the build write.)
inline void ExpectValidFcpxml(const std::string& doc) {
  const std::filesystem::path sourceDir = testpaths::SourceDir();
  std::string dtd = FcpxmlDtd(sourceDir);
  if (dtd.empty()) {
    std::cout << "[ SKIPPED  ] FCPXML DTD check: no shared/formats/FCPXMLv1_10.dtd beside "
              << sourceDir.string() << std::endl;
    return;
  }
  auto r = fw::Run(ProcessOptions{.argv = {"xmllint", "--noout", "--nonet", "--dtdvalid", dtd, "-"}}, doc,
                   std::chrono::seconds(60));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->code, 0) << r->err;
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
