// The built-in assistant's conversation records, in the chat-completions dialect that the model
// gateway speaks: the same records go to the gateway and, one JSON line each, into the chat history.
//
//   agent::Message m{.Role = "user", .Content = std::string("hello")};
//   std::string line = agent::MessageJSON(m);      // {"role":"user","content":"hello"}
//   auto back = agent::ParseMessage(line);         // the same message, or the reading's error
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "jsval/value.h"

namespace fw::agent {

// A picture's address: a project-relative path of a stored copy, or a data: URL.
struct ImageURL {
  std::string URL;
};

// One piece of an array content: "text" with Text, or "image_url" with ImageURL.
struct Part {
  std::string Type;
  std::string Text;               // left out of the JSON when empty
  std::optional<ImageURL> Image;  // a part is a picture exactly when this is set
  bool IsImage() const { return Image.has_value(); }
};

struct FunctionCall {
  std::string Name;
  std::string Arguments;  // the arguments' JSON text, exactly as the model wrote them
};

struct ToolCall {
  std::string ID;
  std::string Type = "function";
  FunctionCall Function;
};

// No content (JSON null), a text, or an array of parts.
using MessageContent = std::variant<std::monostate, std::string, std::vector<Part>>;

struct Message {
  std::string Role;  // "system", "user", "assistant" or "tool"
  MessageContent Content;
  std::vector<ToolCall> ToolCalls;  // left out of the JSON when empty
  std::string ToolCallID;           // left out of the JSON when empty

  bool HasText() const { return std::holds_alternative<std::string>(Content); }
  const std::string& Text() const;  // the text content, "" for the other forms
};

// A picture held in memory: as it comes with a prompt or back from a tool.
struct Image {
  std::string MIME;
  std::string Data;
};

// The token counts the gateway reports.
struct Usage {
  long long Prompt = 0, Completion = 0, Total = 0;
};

// The extension of a picture type: "png", "jpg", "webp", or "" for any other type.
std::string_view ExtOfMIME(std::string_view mime);
// The picture type of an extension (compared exactly): one of the three, or "" for any other.
std::string_view MIMEOfExt(std::string_view ext);

// Whether an id of a session or a turn is 1 to 120 ASCII letters, digits, "_", ":" or "-".
bool ValidID(std::string_view id);

// The message as a JSON value, keys in the order role, content, tool_calls, tool_call_id.
jsval::Value MessageValue(const Message& m);
// The message as one compact JSON text.
std::string MessageJSON(const Message& m);
// A message from its JSON value. The content may be null or absent (no content), a text or an
// array of parts; anything else fails with "agent: content 必须是字符串或数组", and a field of the
// wrong kind fails naming it.
Result<Message> MessageFromValue(const jsval::Value& v);
// MessageFromValue of a JSON text; a text that is not JSON fails with the parser's error.
Result<Message> ParseMessage(std::string_view json);

}  // namespace fw::agent
