// The contract between the turn runner and the tools it calls: the tool list offered to the model,
// one call with its result, and the questions a tool puts to the person while it runs.
//
//   auto specs = tools.List(ctx);                        // name, description, input schema
//   auto r = tools.Call(ctx, "file_read", R"({"path":"film.html"})", asker);
//   if (r && !r->IsError) use(r->Text, r->Images);
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/message.h"
#include "base/context.h"
#include "base/error.h"
#include "jsval/value.h"

namespace fw::agent {

struct ToolSpec {
  std::string Name;
  std::string Description;
  std::string Parameters;  // the input schema as JSON text
};

struct ToolResult {
  std::string Text;
  std::vector<Image> Images;
  bool IsError = false;
};

struct QuestionOption {
  std::string Label;
  std::string Description;  // left out of the JSON when empty
};

// One question put to the person. All six keys are always written.
struct QuestionItem {
  std::string ID;
  std::string Question;
  std::optional<std::string> Header;                   // null when absent
  std::optional<std::vector<QuestionOption>> Options;  // null when there are none
  std::optional<std::string> CustomID;                 // set: the person may answer in own words under it
  bool Multi = false;
};

struct Question {
  std::string Message;
  std::vector<QuestionItem> Questions;
};

// The question as JSON: {message, questions:[{id, question, header, options, customId, multi}]}.
jsval::Value QuestionValue(const Question& q);

// Puts a question to the person and waits: the answers keyed by question id (a JSON object), or
// nothing when no answer came (the person left, or `ctx` ended). Runs on the task of the tool call.
using Asker = std::function<std::optional<jsval::Value>(const Context& ctx, const Question& q)>;

// A project's tools. Calls never overlap: the runner makes one at a time.
class Tools {
 public:
  virtual ~Tools() = default;
  // Runs one tool; a failure of the call itself (not the tool's own, which is IsError) is the error,
  // and ErrCancelled when `ctx` ended before the answer was taken.
  virtual Result<ToolResult> Call(const Context& ctx, std::string_view name, std::string_view args,
                                  const Asker& ask) = 0;
  // Ends the session; a call running on another task then fails. Safe to call more than once.
  virtual void Close() = 0;
  // The tools offered to the model, in the server's order.
  virtual Result<std::vector<ToolSpec>> List(const Context& ctx) = 0;
};

}  // namespace fw::agent
