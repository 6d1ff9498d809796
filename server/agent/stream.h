// Reading the model gateway's streamed answer: server-sent events whose data frames each carry a
// small delta of the reply. DecodeStream hands every piece of text and reasoning on as it arrives
// and assembles the finished reply with its tool calls.
//
//   agent::StringReader body(sse);
//   auto got = agent::DecodeStream(body, [](std::string_view text, std::string_view reasoning) { ... });
//   // got.Completion holds what arrived even when got.Err says the stream broke off
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/message.h"
#include "base/error.h"

namespace fw::agent {

// The longest line of a stream, line feed included; one byte more is "SSE 单行超过 8 MiB".
inline constexpr std::size_t kMaxStreamLine = 8388608;
// The buffer the stream is read through.
inline constexpr std::size_t kStreamBuffer = 65536;

// The stream ended before a finish reason or "[DONE]".
inline constexpr ErrorId ErrUnexpectedEOF{"unexpected EOF"};
// A line longer than kMaxStreamLine.
inline constexpr ErrorId ErrLineTooLong{"SSE 单行超过 8 MiB"};
// An error frame of the gateway inside the stream; the error carries a StreamError as its detail.
inline constexpr ErrorId ErrStreamError{"model stream error"};

// A source of bytes read in order, on the calling task.
class Reader {
 public:
  virtual ~Reader() = default;
  // Up to `n` bytes into `buf`: how many, 0 only at the end of the stream, or the source's error.
  virtual Result<std::size_t> Read(char* buf, std::size_t n) = 0;
};

// A reader over bytes held in memory.
class StringReader : public Reader {
 public:
  explicit StringReader(std::string_view bytes) : bytes_(bytes) {}
  Result<std::size_t> Read(char* buf, std::size_t n) override;

 private:
  std::string_view bytes_;
};

// A reader with a buffer in front of another, from which whole lines are taken.
class BufReader : public Reader {
 public:
  BufReader(Reader& in, std::size_t size = kStreamBuffer);
  Result<std::size_t> Read(char* buf, std::size_t n) override;
  // The next line with its line feed appended to `line` in pieces of at most the buffer's size;
  // `piece` is called after each with the length so far and may stop the read with its error.
  // Gives whether a line feed ended it (false at the end of the stream) or the source's error.
  Result<bool> AppendLine(std::string* line, const std::function<Status(std::size_t)>& piece);
  // The next line with its line feed, as AppendLine reads it, into `line`: a view of the buffer when
  // the line lies whole in it, else assembled in `spill`; the view holds until the next read.
  // Gives whether a line feed ended it, ErrLineTooLong past kMaxStreamLine, or the source's error.
  Result<bool> ViewLine(std::string_view* line, std::string* spill);
  std::size_t Size() const { return buf_.size(); }
  // The bytes in the buffer not yet taken, without reading; the view holds until the next read.
  std::string_view Buffered() const { return {buf_.data() + at_, end_ - at_}; }
  // Takes the first `n` (at most Buffered's size) of the buffered bytes as read.
  void Skip(std::size_t n) { at_ += n; }

 private:
  Status fill();
  Reader& in_;
  std::vector<char> buf_;
  std::size_t at_ = 0, end_ = 0;
};

// An error that the gateway reported inside the stream. Its text is "模型流出错:<message>", or
// "模型流出错(<type>):<message>" when it has a type.
struct StreamError {
  std::string Message, Type;
  std::string Text() const;
};

// What DecodeStream assembles from one answer.
struct Completion {
  std::string Text;                   // the content deltas in arrival order
  std::string Reasoning;              // the reasoning deltas in arrival order
  std::vector<ToolCall> ToolCalls;    // by ascending stream index; ids "call_<index>" where none came
  std::string FinishReason;           // the last non-empty finish_reason
  std::optional<agent::Usage> Usage;  // the last usage seen
  bool Started = false;               // any text, reasoning or tool call arrived
};

// A completion and, when the stream did not end well, why.
struct Decoded {
  agent::Completion Completion;
  std::optional<Error> Err;
};

// Called for every frame whose content or reasoning delta is not empty, with both (either may be
// empty), on the decoding task and in stream order.
using DeltaFn = std::function<void(std::string_view content, std::string_view reasoning)>;

// Decodes the event stream until "[DONE]", or until its end after a finish reason. The completion
// so far is always given; Err is ErrLineTooLong, "解析模型流帧失败:<parse error>" (wrapping it),
// ErrStreamError (with the StreamError as detail), ErrUnexpectedEOF, or the reader's error. The
// reader is used as it is when it is a BufReader with at least kStreamBuffer of buffer.
Decoded DecodeStream(Reader& body, const DeltaFn& onDelta);

}  // namespace fw::agent
