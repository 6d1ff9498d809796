// Message streams of the MCP protocol layer: newline-delimited JSON texts over a pair of file
// descriptors (standard input and output) or over an in-memory pipe pair inside one process.
//
//   auto [a, b] = fw::mcpserver::PipePair();
//   a->WriteLine(R"({"jsonrpc":"2.0","method":"ping","id":1})");
//   auto line = b->ReadLine();  // the same text
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace fw::mcpserver {

// The stream has ended: the peer closed its side, or this side was closed.
inline constexpr ErrorId ErrEndOfInput{"mcp: end of input"};
// A line longer than kMaxLine; its bytes up to the next line feed were skipped.
inline constexpr ErrorId ErrLineTooLong{"mcp: message too long"};
inline constexpr std::size_t kMaxLine = 64u << 20;

// One message stream, both directions. ReadLine is called by one reader at a time; WriteLine may be
// called from any thread: each line goes out whole, one writer at a time.
class LineStream {
 public:
  virtual ~LineStream() = default;
  // The next line without its line feed (and without a carriage return before it); ErrEndOfInput
  // at the end (a last line without a line feed is still given), ErrLineTooLong for a skipped line.
  virtual Result<std::string> ReadLine() = 0;
  // Writes the text and a line feed; fails once the other side is gone or the stream is closed.
  virtual Status WriteLine(std::string_view line) = 0;
  // Ends both directions: a ReadLine waiting here returns ErrEndOfInput, and so does the peer's.
  virtual void Close() = 0;
};

// A stream that reads `in` and writes `out`. The descriptors stay open and belong to the caller.
std::unique_ptr<LineStream> FdStream(int in, int out);

// Two streams joined to each other inside the process: what one writes, the other reads.
std::pair<std::unique_ptr<LineStream>, std::unique_ptr<LineStream>> PipePair();

}  // namespace fw::mcpserver
