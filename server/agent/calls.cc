/*
 * Runs the tool calls of one model answer in order and writes an answer to each into the history.
 * RunCalls makes a Call for each one it starts; Execute announces it, gets a result from the
 * project's tools or the shell, reports that result and hands it back to be stored as a tool
 * message. A shell command must first pass the argument check, then the session's approval or a
 * permission question. Pictures wait until the last tool message is stored. A refusal becomes an
 * error result for the model; a failed history write ends the turn.
 */
#include "agent/calls.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>
#include <utility>

#include "agent/internal.h"
#include "agent/request_internal.h"
#include "agent/shell.h"
#include "base/encode.h"
#include "base/utf16.h"
#include "jsval/object.h"

namespace fw::agent {

using jsval::Value;

namespace {

// Counted in decoded characters, not bytes; the tool's name and the separator count too.
constexpr std::size_t kTitleRunes = 120;

// Built on first use and kept for the life of the process, so the views handed out by toolKind
// stay valid.
const std::map<std::string_view, std::string_view>& kinds() {
  static const std::map<std::string_view, std::string_view> k{
      {"file_read", "read"},    {"file_search", "read"},  {"assets_list", "read"},  {"project_status", "read"},
      {"film_check", "read"},   {"list_skills", "read"},  {"get_skill", "read"},    {"file_write", "edit"},
      {"file_edit", "edit"},    {"film_edit", "edit"},    {"shell", "execute"},     {"film_render", "execute"},
      {"media_get", "fetch"},   {"film_review", "think"}, {"film_frames", "think"},
  };
  return k;
}

// A missing key, a value that is not a string and arguments that are not an object all give an
// empty text, so callers cannot tell these from an empty argument.
std::string textArg(const Value& args, std::string_view key) {
  const Value* v = args.Kind() == jsval::kObject ? args.Member(key) : nullptr;
  return v && v->Kind() == jsval::kString ? v->Str() : std::string();
}

// A failed save does not fail the call: the part is still built from the picture, with an empty
// path.
Part picturePart(Store& store, const Image& img) {
  auto saved = store.SaveImage(img.MIME, img.Data);
  return imagePart(saved ? *saved : "", img);
}

// Holds references only, so it must not outlive the runner, the deps or the call; RunCalls uses it
// as a temporary within one statement.
class Call {
 public:
  Call(Runner& r, const CallDeps& d, const ToolCall& c) : r_(r), d_(d), c_(c) {}

  ToolResult Execute() {
    auto parsed = jsval::Parse(c_.Function.Arguments);
    bool isObject = parsed && parsed->Kind() == jsval::kObject;
    // Arguments that are not a JSON object are still shown to the person, as their raw text: [1,2]
    // is announced as the string "[1,2]".
    Value input = isObject ? *parsed : Value::NewString(c_.Function.Arguments);
    // Kept in a member because askPermission shows the same title again.
    title_ = toolTitle(c_.Function.Name, input);
    r_.emit(jsval::Object({{"kind", Value::NewString(std::string(toolKind(c_.Function.Name)))},
                      {"rawInput", input},
                      {"sessionUpdate", Value::NewString("tool_call")},
                      {"status", Value::NewString("in_progress")},
                      {"title", Value::NewString(title_)},
                      {"toolCallId", Value::NewString(c_.ID)}}));
    ToolResult res = produce(isObject, input);
    // Once the turn is cancelled, even a successful tool result is replaced, so the person and the
    // model both read "Cancelled." as an error. A shell command that was started is the exception,
    // since its effects are real.
    if (r_.ctx().Done() && !ran_) res = ToolResult{.Text = std::string(kCancelledResult), .IsError = true};
    update(res);
    return res;
  }

 private:
  // The order of the checks matters: shell is handled before the test of Tools, so it works
  // without any project tools, and a name the runner does not know is refused before anything
  // runs.
  ToolResult produce(bool isObject, const Value& input) {
    const std::string& name = c_.Function.Name;
    if (!isObject) return {.Text = "Invalid arguments: not a JSON object.", .IsError = true};
    if (!r_.knows(name)) return {.Text = "Unknown tool: " + name, .IsError = true};
    if (name == "shell") return shell(input);
    if (!d_.Tools) return {.Text = "Unknown tool: " + name, .IsError = true};
    // The tool gets the argument text as the model wrote it, not the parsed value. The callback
    // captures this Call, so it may be used only while the call is running.
    auto got = d_.Tools->Call(r_.ctx(), name, c_.Function.Arguments,
                              [this](const Context& ctx, const Question& q) { return askQuestion(ctx, q); });
    if (!got) return {.Text = "Tool error: " + got.error().text(), .IsError = true};
    return std::move(*got);
  }

  // A question of the tool, cancelled as soon as either the tool's context or the turn's ends.
  std::optional<Value> askQuestion(const Context& toolCtx, const Question& q) {
    if (!d_.Ask) return std::nullopt;
    auto [ctx, cancel] = Context::WithCancel(toolCtx);
    // The derived context already ends with the tool's; this hook makes the end of the turn cancel
    // it too. It stays in a local so that it covers the whole wait in Ask.
    DoneHook hook = r_.ctx().OnDone(cancel);
    return d_.Ask(ctx, "question", [&](std::string_view requestId) {
      Value qv = QuestionValue(q);
      return jsval::Object({{"key", Value::NewString(r_.ids().Session)},
                       {"kind", Value::NewString("question")},
                       {"message", qv.Get("message")},
                       {"questions", qv.Get("questions")},
                       {"requestId", Value::NewString(std::string(requestId))},
                       {"toolCallId", Value::NewString(c_.ID)}});
    });
  }

  ToolResult shell(const Value& input) {
    std::string command = textArg(input, "command");
    if (JSBlank(command)) return {.Text = "Invalid arguments: command must be a non-empty string.", .IsError = true};
    const Value* t = input.Member("timeout");
    std::chrono::milliseconds limit = shellTimeout(t);
    // A timeout that is missing, not a number or not positive comes back as 0 and is left out of
    // the question, so the person is not shown a limit that will not be applied.
    bool timed = limit > std::chrono::milliseconds(0);
    const std::string& session = r_.ids().Session;
    // Without an Approvals object nothing can be remembered, and each command is asked about.
    if (!(d_.Approvals && d_.Approvals->Has(session))) {
      // Refused at once when nobody watches, rather than leaving the turn waiting for a reply. An
      // approved session skips this check as well as the question.
      if (!d_.Watching || !d_.Watching()) return {.Text = std::string(kNotHere), .IsError = true};
      std::string reply = askPermission(command, timed ? t : nullptr);
      if (reply == "allow_always" && d_.Approvals) d_.Approvals->Add(session);
      // Anything but the two allowing ids declines, including the empty text askPermission gives
      // when there was no reply.
      if (reply != "allow_once" && reply != "allow_always") return {.Text = std::string(kDeclined), .IsError = true};
    }
    // Set before the run, so that a cancel arriving while the command works does not hide its
    // result in Execute.
    ran_ = true;
    return RunShell(r_.ctx(), r_.store().root(), command, limit, d_.ShellPath);
  }

  // The permission event is a map like every assistant event: its keys, nested ones included, are
  // written in alphabetical order.
  std::string askPermission(const std::string& command, const Value* timeout) {
    if (!d_.Ask) return "";
    std::map<std::string, Value> raw{{"command", Value::NewString(command)}};
    if (timeout) raw["timeout"] = *timeout;
    Value options = Value::NewArray();
    // Each id serves as both kind and optionId, and shell compares the reply with these same
    // texts, so the two places must change together.
    for (auto [id, name] : {std::pair{"allow_once", "Allow"}, std::pair{"allow_always", "Allow for this conversation"},
                            std::pair{"reject_once", "Deny"}})
      options.Append(jsval::Object({{"kind", Value::NewString(id)}, {"name", Value::NewString(name)},
                               {"optionId", Value::NewString(id)}}));
    // Built ahead of the callback, which only adds the request id that the asker supplies.
    Value params = jsval::Object(
        {{"options", options},
         {"toolCall", jsval::Object({{"rawInput", jsval::Object(raw)}, {"title", Value::NewString(title_)}})}});
    auto reply = d_.Ask(r_.ctx(), "permission", [&](std::string_view requestId) {
      return jsval::Object({{"key", Value::NewString(r_.ids().Session)},
                       {"kind", Value::NewString("permission")},
                       {"params", params},
                       {"requestId", Value::NewString(std::string(requestId))}});
    });
    return reply && reply->Kind() == jsval::kString ? reply->Str() : "";
  }

  // The finished call; with pictures, the turn log keeps them by stored path instead of bytes.
  void update(const ToolResult& res) {
    // Builds the same event in two forms that differ only in how a picture is carried: Base64 data
    // for the person, byte count and stored path for the log.
    auto build = [&](bool logged) {
      Value content = Value::NewArray();
      auto wrap = [&](Value inner) {
        content.Append(jsval::Object({{"content", std::move(inner)}, {"type", Value::NewString("content")}}));
      };
      wrap(jsval::Object({{"text", Value::NewString(res.Text)}, {"type", Value::NewString("text")}}));
      for (const Image& img : res.Images) {
        std::map<std::string, Value> f{{"mimeType", Value::NewString(img.MIME)}, {"type", Value::NewString("image")}};
        if (logged) {
          auto saved = r_.store().SaveImage(img.MIME, img.Data);
          f["bytes"] = Value::NewNumber(static_cast<double>(img.Data.size()));
          f["file"] = Value::NewString(saved ? *saved : "");
        } else {
          f["data"] = Value::NewString(Base64(img.Data));
        }
        wrap(jsval::Object(f));
      }
      return jsval::Object({{"content", content},
                       {"rawOutput", Value::NewString(res.Text)},
                       {"sessionUpdate", Value::NewString("tool_call_update")},
                       {"status", Value::NewString(res.IsError ? "failed" : "completed")},
                       {"toolCallId", Value::NewString(c_.ID)}});
    };
    // Without pictures the two forms would be equal, so one event serves both uses.
    if (res.Images.empty()) return r_.emit(build(false));
    // The first argument goes to the person, the second to the log.
    r_.emit(build(false), build(true));
  }

  Runner& r_;
  const CallDeps& d_;
  const ToolCall& c_;
  std::string title_;
  bool ran_ = false;  // a shell command ran: its result stands even when the turn was cancelled
};

}  // namespace

bool Approvals::Has(std::string_view session) const {
  std::lock_guard lock(mu_);
  return sessions_.find(session) != sessions_.end();
}

void Approvals::Add(std::string_view session) {
  std::lock_guard lock(mu_);
  // Adding a session twice changes nothing, as the set keeps one entry.
  sessions_.emplace(session);
}

std::chrono::milliseconds shellTimeout(const Value* timeout) {
  // Written as a negated comparison so that NaN, which is not greater than 0, is turned away too.
  if (!timeout || timeout->Kind() != jsval::kNumber || !(timeout->Num() > 0)) return std::chrono::milliseconds(0);
  // Held at the cap while still a double: a number past what a count of milliseconds holds has no
  // conversion (its cast is undefined and came out negative, the 120 s default).
  double ms = std::min(timeout->Num() * 1000, static_cast<double>(kShellMaxLimit.count()));
  return std::chrono::milliseconds(static_cast<long long>(ms));
}

// Parameters is a JSON Schema kept as text. The numbers in both texts are what the model is told,
// so they must follow the real limits, such as the cap in kShellMaxLimit.
ToolSpec ShellSpec() {
  return ToolSpec{
      .Name = "shell",
      .Description =
          "Run a command line in the project folder and return its combined output (stdout and stderr). The "
          "person is asked to approve every command before it runs. Use it only for things the file_* and film_* "
          "tools cannot do. The command runs in sh on macOS and Linux, and in PowerShell on Windows. Background "
          "processes the command leaves behind are stopped when it returns. Only the last 2000 lines / 50 KB of "
          "output are returned.",
      .Parameters =
          "{\"type\":\"object\",\"properties\":{\"command\":{\"type\":\"string\",\"description\":\"The command line "
          "to run, in the project folder.\"},\"timeout\":{\"type\":\"number\",\"description\":\"Seconds before it is "
          "stopped (default 120, at most 1800).\"}},\"required\":[\"command\"]}",
  };
}

std::string_view toolKind(std::string_view name) {
  auto it = kinds().find(name);
  return it == kinds().end() ? "other" : it->second;
}

std::string toolTitle(std::string_view name, const Value& args) {
  std::string arg = textArg(args, name == "shell" ? "command" : "path");
  // With no argument the name stands alone, without a trailing colon or space.
  std::string raw = arg.empty() ? std::string(name) : std::string(name) + (name == "shell" ? ": " : " ") + arg;
  std::string title;
  // Joining the fields with single spaces folds line breaks and tabs: a command "  ls\n  -la\t\tx
  // " becomes "shell: ls -la x".
  for (std::string_view f : JSFields(raw)) {
    if (!title.empty()) title += ' ';
    title += f;
  }
  std::size_t at = 0;
  // Steps over whole characters to find the cut, so a multi-byte one is never split.
  for (std::size_t n = 0; at < title.size() && n < kTitleRunes; ++n) {
    std::size_t len = 1;
    DecodeRune(title, at, &len);
    at += len;
  }
  title.resize(at);
  return title;
}

std::optional<Outcome> RunCalls(Runner& r, const CallDeps& d, const std::vector<ToolCall>& calls) {
  std::vector<Message> pictures;
  std::size_t i = 0;
  // The index outlives this loop: after a cancel, the loop below takes over at the first call not
  // started.
  for (; i < calls.size() && !r.ctx().Done(); ++i) {
    const ToolCall& c = calls[i];
    ToolResult res = Call(r, d, c).Execute();
    if (!res.Images.empty() && r.vision()) {
      std::vector<Part> parts{Part{.Type = "text", .Text = "Images from " + c.Function.Name + ":"}};
      for (const Image& img : res.Images) parts.push_back(picturePart(r.store(), img));
      pictures.push_back(Message{.Role = "user", .Content = std::move(parts)});
    } else if (!res.Images.empty()) {
      // Added after Execute has sent its update, so the model reads this note but the person's
      // event does not carry it.
      res.Text += "\n(" + std::to_string(res.Images.size()) + " image(s) were produced; this model cannot see images.)";
    }
    if (auto st = r.add({Message{.Role = "tool", .Content = std::move(res.Text), .ToolCallID = c.ID}}); !st)
      return failed(st.error());
  }
  // Chat APIs commonly expect a tool message for each call id of the assistant's message, so calls
  // that never ran are answered as well.
  for (; i < calls.size(); ++i)
    if (auto st = r.add({Message{.Role = "tool", .Content = std::string(kCancelledResult), .ToolCallID = calls[i].ID}});
        !st)
      return failed(st.error());
  // User messages between the tool messages would separate them from the calls they answer, hence
  // the pictures come last. Those made before a cancel are stored too.
  if (!pictures.empty())
    if (auto st = r.add(std::move(pictures)); !st) return failed(st.error());
  // Checked only once the history is complete, so a cancelled turn leaves no call unanswered.
  if (r.ctx().Done()) return stopped("cancelled");
  return std::nullopt;
}

}  // namespace fw::agent
