// One turn's requests to the model gateway: the request body with the conversation and the tools,
// the streamed answer decoded as it arrives, a watch that cancels a stream that stopped moving,
// retries of passing failures and one attempt to make a too-large request smaller by dropping
// pictures. The gateway call, the clock's waits and the stall time come in as dependencies, so
// tests run the waits exactly and at once.
//   agent::Requester req(ctx, deps, store, "model-x");
//   req.History = history;
//   auto got = req.call([&] { return req.body(prompt); }, onDelta, [&] { return req.shrinkImages(); });
//   if (got.Stop) return *got.Out;     // cancelled or failed; got.Answer keeps a partial reply
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/message.h"
#include "agent/store.h"
#include "agent/stream.h"
#include "agent/tools.h"
#include "base/context.h"
#include "base/error.h"
#include "jsval/value.h"

namespace fw::agent {

// The error of a stream that sent nothing for the stall time.
inline constexpr ErrorId ErrStalled{"The model stopped responding."};
// How the reading end of an answer is closed once decoding is over, so the gateway stops writing.
inline constexpr ErrorId ErrStreamDone{"agent: 流已读完"};

// Takes the answer's event stream piece by piece, on the gateway call's task.
using ChatWriter = std::function<Status(std::string_view piece)>;
// One streamed chat completion of `body`, written into the writer; returns when it is written
// completely or failed (the account client's errors, ErrCancelled when the context ended).
using ChatFn = std::function<Status(const Context& ctx, std::string body, const ChatWriter& out)>;
// Waits `d` or until the context ends, whichever comes first, on the calling task.
using SleepFn = std::function<void(const Context& ctx, std::chrono::milliseconds d)>;
// Takes one update event (an object whose "sessionUpdate" names its kind), on the turn's task.
using EmitFn = std::function<void(jsval::Value update)>;

struct RequestDeps {
  ChatFn Chat;
  SleepFn Sleep;                                             // absent: a real wait bounded by the context
  std::chrono::milliseconds Stall{std::chrono::minutes(5)};  // no byte for this long: the stream stalled
};

// How a turn ended.
struct Outcome {
  bool Ok = false;
  std::string StopReason;  // "end_turn", "cancelled", "max_steps"; empty for a failure
  std::string Error;       // the failure's text
  bool Balance = false;    // the credit ran out (a status 402)
};

// What one call with retries gave.
struct Called {
  std::optional<Outcome> Out;  // set exactly when the turn stops
  bool Stop = false;
  Completion Answer;  // the last attempt's answer, partial when it broke off
};

inline constexpr int kMaxRetries = 2;
inline constexpr int kStepMaxTokens = 16000;

// A copy in which every picture-carrying message older than the newest `keep` ones has each picture
// replaced by the text part "[image omitted]".
std::vector<Message> StripOldImages(const std::vector<Message>& msgs, int keep);

// The requests of one turn, used only on the turn's task.
class Requester {
 public:
  // `store` may be null (stored pictures then read as "[image omitted]").
  Requester(Context ctx, RequestDeps deps, const Store* store, std::string model);

  std::vector<Message> History;  // the conversation as the model sees it, the newest last
  std::vector<ToolSpec> Specs;   // the tools offered, in order
  int Keep = 5;                  // how many of the newest picture-carrying messages keep them
  EmitFn Emit;                   // absent: updates are dropped

  // The body of a step: the system prompt, the history with old pictures stripped and stored ones
  // turned into data URLs, the tools. Errors as chatBody's.
  Result<std::string> body(std::string_view systemPrompt) const;
  // Asks until an answer arrives, the turn's context ends or a failure is not retried; `onDelta`
  // and `shrink` may be absent.
  Called call(const std::function<Result<std::string>()>& build, const DeltaFn& onDelta,
              const std::function<bool()>& shrink);
  // One streamed request under the stall watch; an error of a stalled stream becomes ErrStalled.
  Decoded stream(std::string body, const DeltaFn& onDelta);
  // Halves Keep (rounded down) from the number of picture-carrying messages the next request would
  // send; false when there are none.
  bool shrinkImages();
  // Passes a frame's reasoning, then its content, on as update events.
  void onDelta(std::string_view content, std::string_view reasoning);
  // Emits one agent_message_chunk of `text`.
  void say(std::string_view text);

  const Context& ctx() const { return ctx_; }
  const std::string& model() const { return model_; }

 private:
  std::vector<Message> hydrate(std::vector<Message> msgs) const;
  void chunk(std::string_view kind, std::string_view text);
  Context ctx_;
  RequestDeps deps_;
  const Store* store_;
  std::string model_;
};

}  // namespace fw::agent
