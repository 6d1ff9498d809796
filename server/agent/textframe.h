// The common frame of a streamed reply read without building a JSON value: nearly every frame of a
// long answer only carries a few bytes of text for the first choice, and parsing each into a value
// tree costs many times reading it. DecodeStream asks ScanTextFrame first and parses the frame in
// full whenever it declines.
//
//   agent::TextFrameRoom room;
//   agent::TextFrame t;
//   if (agent::ScanTextFrame(R"({"choices":[{"delta":{"content":"Hi"}}]})", &t, &room)) use(t.Content);
#pragma once

#include <string>
#include <string_view>

namespace fw::agent {

// The texts of a frame's first choice; empty where the frame had none (or null). The views point
// into the frame or into its TextFrameRoom, and hold until either is used again.
struct TextFrame {
  std::string_view Content;       // delta.content
  std::string_view Reasoning;     // delta.reasoning_content, or delta.reasoning when that is empty
  std::string_view FinishReason;  // finish_reason
  bool NewShape = false;          // the frame's shape was just taken into the TextFrameRoom
};

// Room for texts that held escapes, kept from frame to frame so that its memory is reused, and the
// shape of the last plain text frame read: its bytes before and after the content's string.
struct TextFrameRoom {
  std::string Content, ReasoningContent, Reasoning, FinishReason;
  bool Shaped = false;
  std::string Before, After;
};

// Reads `data` when it is a JSON object whose members are scalars, a null "error" or "usage", and a
// "choices" array of one object whose members are scalars and a "delta" object of scalars, with no
// key given twice or written with escapes; the texts are then exactly those the browser's JSON.parse
// would give. False for any other frame (tool calls, usage, an error, several choices, nesting,
// a text with ill-formed UTF-8 or an escaped surrogate, a value of another type, text that is not
// JSON), which leaves it to the full parse to read or refuse.
bool ScanTextFrame(std::string_view data, TextFrame* out, TextFrameRoom* room);

// The bytes around the content's string of a line, kept so that the lines after it that differ
// only in that string are read straight from the reader's buffer.
struct LineShape {
  std::string Before;  // up to the string's opening quote, included
  std::string After;   // after its closing quote, to the line feed, included
  bool Shaped = false;
};

// The length of the line at the start of `bytes` when it lies there whole and is `shape`'s line but
// for a content string that ScanTextFrame would read, with that content into `content` (a view of
// `bytes`, or of `room` when it held escapes); 0 for any other bytes. The line reads as the shaped
// line's frame with that content would: After ends with the line's only line feed, so the line
// ends where the shape says, and the string is a token of its own whatever stands around it.
std::size_t ScanShapedLine(std::string_view bytes, const LineShape& shape, std::string_view* content,
                           std::string* room);

}  // namespace fw::agent
