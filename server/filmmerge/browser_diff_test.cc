// The merge's string order and hash against the real things: node's Array.prototype.sort and sha256sum.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "base/process.h"
#include "base/utf16.h"
#include "filmmerge/rules_internal.h"
#include "filmmerge/units.h"

namespace fw::filmmerge {
namespace {

// Texts that tell a code-point order from the browser's UTF-16 order: astral characters against BMP
// characters above the surrogates (private use, halfwidth forms), the empty text and prefixes.
std::vector<std::string> generatedTexts() {
  // U+10000 is the pair D800 DC00 in UTF-16, so it sorts before U+E000 there although its code
  // point is higher.
  const std::uint32_t pool[] = {'a',     'b',     'Z',     '0',     ' ',     0xE9,     0x4E2D,  0xD7FF,
                                0xE000,  0xE123,  0xF8FF,  0xFB01,  0xFF61,  0xFFFD,   0xFFFF,  0x10000,
                                0x1F600, 0x1F4A9, 0x1D11E, 0xF0000, 0xFFFFD, 0x10FFFD, 0x10FFFF};
  // The fixed seed gives the same texts on every run, so a failure can be repeated.
  std::mt19937 rng(20261215);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pool) - 1), len(0, 5), coin(0, 3);
  std::vector<std::string> out = {"", "", "a"};
  for (int i = 0; i < 600; i++) {
    std::string s;
    if (!out.empty() && coin(rng) == 0) {
      // A prefix or an extension of an earlier text.
      s = out[std::uniform_int_distribution<std::size_t>(0, out.size() - 1)(rng)];
      if (coin(rng) < 2) {
        // Keeps the first half in UTF-16 units, rounded up: 5 units leave 3.
        s = Utf16Slice(s, Utf16Len(s) / 2 + (Utf16Len(s) % 2));
      } else {
        AppendRune(s, pool[pick(rng)]);
      }
    } else {
      for (std::size_t n = len(rng); n > 0; n--) AppendRune(s, pool[pick(rng)]);
    }
    out.push_back(s);
  }
  return out;
}

TEST(BrowserDiff, SortJSIsNodesArraySort) {
  std::vector<std::string> texts = generatedTexts();
  Value list = Value::NewArray();
  for (const std::string& s : texts) list.Append(Value::NewString(s));
  ProcessOptions o;
  // Node reads the list as JSON from standard input and sorts with no comparator, which is the
  // UTF-16 order under test. Without a working node the test fails rather than being skipped.
  o.argv = {"node", "-e",
            "const a = JSON.parse(require('fs').readFileSync(0, 'utf8')); a.sort();"
            "process.stdout.write(JSON.stringify(a));"};
  o.in = Stdio::Pipe;
  Result<RunResult> r = fw::Run(o, jsval::Stringify(list), std::chrono::seconds(60));
  ASSERT_TRUE(r.has_value()) << r.error().text();
  ASSERT_EQ(r->code, 0) << r->err;
  Result<Value> sorted = jsval::Parse(r->out);
  ASSERT_TRUE(sorted.has_value());
  std::vector<std::string> node;
  for (const Value& v : sorted->Items()) node.push_back(v.Str());
  // Sorts in place; list was filled earlier, so node was given the unsorted order.
  sortJS(texts);
  EXPECT_EQ(texts, node);
}

TEST(BrowserDiff, HashOfIsSha256sumCut24) {
  // Each of the 256 byte values occurs once, so NUL and bytes that are not valid UTF-8 are hashed
  // too.
  std::string bytes;
  for (int i = 0; i < 256; i++) bytes += static_cast<char>(i);
  const std::string inputs[] = {"", "-\n", "{\"w\":1920,\"h\":1080}\n0123456789abcdef", bytes,
                                std::string(100000, 'x')};
  for (const std::string& in : inputs) {
    ProcessOptions o;
    // sha256sum prints 64 hex digits and a file name; cut keeps the first 24 digits, which stand
    // for 12 bytes of the digest.
    o.argv = {"sh", "-c", "sha256sum | cut -c1-24"};
    o.in = Stdio::Pipe;
    Result<RunResult> r = fw::Run(o, in, std::chrono::seconds(60));
    ASSERT_TRUE(r.has_value()) << r.error().text();
    // The shell reports the status of cut, so a failing sha256sum shows up only in the comparison
    // below.
    ASSERT_EQ(r->code, 0) << r->err;
    // cut ends its line with a newline, which HashOf does not give.
    EXPECT_EQ(HashOf(in) + "\n", r->out) << in.size();
  }
}

}  // namespace
}  // namespace fw::filmmerge
