// One turn of the built-in assistant: the person's message joins the session's history, then the
// model is asked again and again (a step) until it answers without tool calls, the turn is
// cancelled, something fails or 60 steps have run. Every message is stored in the chat history
// before the turn relies on it, so a turn that stops leaves a history ending where it stopped.
//   agent::Runner r(ctx, deps, store, {.Session = "c_1", .Turn = "local:abc", .Model = "m"});
//   agent::Outcome out = r.Run(&tools, "make it blue", {});   // out.StopReason "end_turn", ...
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/message.h"
#include "agent/request.h"
#include "agent/store.h"
#include "agent/tools.h"
#include "base/context.h"
#include "base/error.h"
#include "jsval/value.h"

namespace fw::agent {

inline constexpr int kMaxSteps = 60;
inline constexpr int kMaxTruncated = 3;
inline constexpr int kContextSize = 100000;

class Runner;

struct TurnDeps {
  RequestDeps Request;
  std::string Manual;                                  // the film-making manual of the system prompt
  std::function<bool(std::string_view model)> Vision;  // absent: the model sees pictures
  // Takes one assistant event (key, kind "update", update), on the turn's task.
  std::function<void(jsval::Value event)> Emit;
  // Takes an event whose turn-log record is a lighter one (pictures named, not carried), on the
  // turn's task. Absent: the event goes to Emit.
  std::function<void(jsval::Value event, jsval::Value logged)> EmitLogged;
  // Runs the tool calls of one answer, adding their answers through Runner::add; gives the outcome
  // when the turn stops. Absent: a turn whose model calls tools fails.
  std::function<std::optional<Outcome>(Runner& r, const std::vector<ToolCall>& calls)> RunCalls;
  std::vector<ToolSpec> OwnTools;  // offered after the listed tools (the assistant's shell tool)
};

struct TurnIDs {
  std::string Session, Turn, Model;
};

class Runner {
 public:
  Runner(Context ctx, TurnDeps deps, Store& store, TurnIDs ids);
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  // The turn: logs the prompt, gets the tools from `tools` (its error fails the turn, the prompt
  // logged all the same), lists them, loads the history, adds the person's message and runs the
  // steps. A null Tools* means no tools but the own ones.
  Outcome Run(const std::function<Result<Tools*>()>& tools, std::string_view text,
              const std::vector<Image>& images);
  // Run with tools already at hand (null: none but the own ones).
  Outcome Run(Tools* tools, std::string_view text, const std::vector<Image>& images);
  // Appends `msgs` to the stored history and then to the in-memory one; a store error adds nothing.
  Status add(std::vector<Message> msgs);
  // Emits one update inside the event envelope.
  void emit(jsval::Value update);
  // Emits one update whose turn-log record is `logged` in place of the update.
  void emit(jsval::Value update, jsval::Value logged);

  Requester& requests() { return req_; }
  const std::vector<Message>& history() const { return req_.History; }
  const TurnIDs& ids() const { return ids_; }
  const Context& ctx() const { return ctx_; }
  Store& store() { return store_; }
  bool vision() const { return vision_; }
  // Whether the model was offered a tool of this name in this turn.
  bool knows(std::string_view name) const;

 private:
  std::optional<Outcome> start(const std::function<Result<Tools*>()>& getTools, std::string_view text,
                               const std::vector<Image>& images);
  Result<Message> userMessage(std::string_view text, const std::vector<Image>& images,
                              const std::vector<std::string>& stored);
  std::vector<std::string> logPrompt(std::string_view text, const std::vector<Image>& images);
  Outcome loop();
  jsval::Value envelope(jsval::Value update) const;
  // One step's answer; the outcome when the turn stops.
  std::optional<Outcome> step(int& truncated);
  Called complete(std::string_view systemPrompt);
  // Summarises the older part of the history; the outcome when the turn stops.
  std::optional<Outcome> compact();

  Context ctx_;
  TurnDeps deps_;
  Store& store_;
  TurnIDs ids_;
  bool vision_ = true;
  std::vector<std::string> known_;  // the tool names the model may call
  Requester req_;
};

}  // namespace fw::agent
