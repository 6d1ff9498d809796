// The tool calls of one answer, run one after another on the turn's task: each is announced to the
// person, carried out, recorded and answered to the model. The project's tools come through
// `Tools`; the assistant's own `shell` tool runs a command line only with the person's permission,
// asked through the editor while one is watching the project.
//
//   agent::CallDeps cd{.Tools = &tools, .Watching = watching, .Ask = ask, .Approvals = &approvals};
//   turnDeps.RunCalls = [&](agent::Runner& r, const auto& calls) { return agent::RunCalls(r, cd, calls); };
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "agent/message.h"
#include "agent/request.h"
#include "agent/tools.h"
#include "agent/turn.h"
#include "base/context.h"
#include "jsval/value.h"

namespace fw::agent {

inline constexpr std::string_view kNotHere = "The person is not here to approve this command.";
inline constexpr std::string_view kDeclined = "The person declined to run this command.";
inline constexpr std::string_view kCancelledResult = "Cancelled.";

// The sessions of one project whose shell commands the person allowed for the whole conversation.
// Lives as long as the assistant manager; never stored.
class Approvals {
 public:
  bool Has(std::string_view session) const;
  void Add(std::string_view session);

 private:
  mutable std::mutex mu_;  // guards sessions_
  std::set<std::string, std::less<>> sessions_;
};

// Puts a "permission" or "question" event to the person and waits for the reply, on the turn's
// task: `event` builds the event from the request id that the asker makes. Gives the chosen option
// id (a text) for a permission and the answers for a question, or nothing (no reply in time, `ctx`
// ended, the manager closed).
using AskFn = std::function<std::optional<jsval::Value>(
    const Context& ctx, std::string_view kind,
    const std::function<jsval::Value(std::string_view requestId)>& event)>;

struct CallDeps {
  agent::Tools* Tools = nullptr;          // the project's tools; null: only the shell tool is known
  std::function<bool()> Watching;         // whether an editor page watches the project; absent: none does
  AskFn Ask;                              // absent: nobody can be asked
  agent::Approvals* Approvals = nullptr;  // the project's shell approvals; null: every command is asked
  std::filesystem::path ShellPath;        // the folder put first on a shell command's search path
};

// The shell tool as the model sees it; always the last of a turn's tools.
ToolSpec ShellSpec();

// Runs the calls in order, answers each with a tool message ("Cancelled." for those left after the
// turn's context ended) and adds the pictures they produced after the last tool message. Gives the
// outcome when the turn stops: "cancelled", or the failure of a store write.
std::optional<Outcome> RunCalls(Runner& r, const CallDeps& d, const std::vector<ToolCall>& calls);

}  // namespace fw::agent
