/*
 * Runs model requests: builds the JSON body, streams the answer and decides whether a failed
 * attempt is made again. `call` loops over attempts; in each, `stream` runs the gateway on its own
 * thread and decodes on the caller's, with a Pipe between them and a stall watch beside them.
 * `body` reads History and Keep anew each time, so a smaller Keep set by shrinkImages shows in the
 * next body built. Pieces of the answer leave through Emit as session updates.
 */
#include "agent/request.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "agent/pipe.h"
#include "agent/request_internal.h"
#include "base/encode.h"
#include "base/idle.h"
#include "home/home.h"
#include "jsval/object.h"

namespace fw::agent {

using jsval::Value;
using namespace std::chrono_literals;

Outcome failed(const Error& e) {
  return Outcome{.Ok = false, .Error = e.text(), .Balance = e.HttpStatus() == 402};
}

// A stop is an Ok outcome with a reason, not an error; `call` ends a cancelled turn this way.
Outcome stopped(std::string_view reason) { return Outcome{.Ok = true, .StopReason = std::string(reason)}; }

// Account errors are judged by their HTTP status alone, so a 400 or 402 is final. Of the others, a
// stream that broke off or stalled may be tried again.
bool retryable(const Error& e) {
  if (e.Is(home::ErrAccount)) {
    int s = e.HttpStatus();
    return s == 429 || s == 502 || s == 503 || s == 504;
  }
  return e.Is(ErrUnexpectedEOF) || e.Is(ErrStalled);
}

// `retries` counts the retries already made. A 429 that asks for 3 seconds gets 3, one that asks
// for 30 gets 10, and one that names no time falls through to 2 seconds at first and 5 after that.
std::chrono::milliseconds retryWait(const Error& e, int retries) {
  if (e.Is(home::ErrAccount) && e.HttpStatus() == 429) {
    int after = home::RetryAfterOf(e);
    if (after > 0) return std::chrono::seconds(std::min(after, 10));
  }
  return retries == 0 ? 2s : 5s;
}

bool hasImage(const Message& m) {
  const auto* parts = std::get_if<std::vector<Part>>(&m.Content);
  return parts && std::any_of(parts->begin(), parts->end(), [](const Part& p) { return p.IsImage(); });
}

namespace {

Part textPart(std::string text) { return Part{.Type = "text", .Text = std::move(text)}; }

// The answer's reader: every read with bytes puts the stall watch back to the full time.
class StallReader : public Reader {
 public:
  StallReader(Pipe& p, IdleTimer& dog) : pipe_(p), dog_(dog) {}
  Result<std::size_t> Read(char* buf, std::size_t n) override {
    auto got = pipe_.Read(buf, n);
    if (got && *got > 0) dog_.Touch();
    return got;
  }

 private:
  Pipe& pipe_;
  IdleTimer& dog_;
};

// Hands back a value even when the schema does not parse and reports that through `bad`, which a
// later good tool does not reset. chatBody checks it once after the loop and then discards the
// values.
Value toolValue(const ToolSpec& t, Status* bad) {
  Value fn = Value::NewObject();
  fn.Set("name", Value::NewString(t.Name));
  fn.Set("description", Value::NewString(t.Description));
  bool blank = std::all_of(t.Parameters.begin(), t.Parameters.end(),
                           [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
  auto schema =
      jsval::Parse(blank ? std::string_view(R"({"type":"object"})") : std::string_view(t.Parameters));
  if (!schema) *bad = Fail(schema.error().Wrap("agent: 工具 " + t.Name + " 的参数结构不是 JSON: "));
  fn.Set("parameters", schema ? *schema : Value::NewObject());
  Value o = Value::NewObject();
  o.Set("type", Value::NewString("function"));
  o.Set("function", fn);
  return o;
}

}  // namespace

std::vector<Message> StripOldImages(const std::vector<Message>& msgs, int keep) {
  std::vector<Message> out = msgs;
  int seen = 0;
  for (auto it = out.rbegin(); it != out.rend(); ++it) {
    // Counts messages with pictures, not pictures, from the newest back; the short circuit keeps
    // other messages out of the count. With `keep` 1 and three such messages, the newest keeps all
    // its pictures and the two older ones get the placeholder text.
    if (!hasImage(*it) || ++seen <= keep) continue;
    for (Part& p : std::get<std::vector<Part>>(it->Content))
      if (p.IsImage()) p = textPart("[image omitted]");
  }
  return out;
}

Result<std::string> chatBody(std::string_view model, const std::vector<Message>& msgs,
                             const std::vector<ToolSpec>& tools, int maxTokens) {
  Value o = Value::NewObject();
  o.Set("model", Value::NewString(std::string(model)));
  Value ms = Value::NewArray();
  for (const Message& m : msgs) ms.Append(MessageValue(m));
  o.Set("messages", ms);
  if (!tools.empty()) {
    Status bad;
    Value ts = Value::NewArray();
    for (const ToolSpec& t : tools) ts.Append(toolValue(t, &bad));
    if (!bad) return Fail(bad.error());
    o.Set("tools", ts);
  }
  o.Set("stream", Value::NewBool(true));
  o.Set("max_tokens", Value::NewNumber(maxTokens));
  return jsval::Stringify(o);
}

Requester::Requester(Context ctx, RequestDeps deps, const Store* store, std::string model)
    : ctx_(std::move(ctx)), deps_(std::move(deps)), store_(store), model_(std::move(model)) {
  if (!deps_.Sleep) deps_.Sleep = [](const Context& c, std::chrono::milliseconds d) { c.WaitFor(d); };
}

// Works on its own copy, so the picture data does not get into the caller's messages. A picture
// that cannot be read becomes a text part instead of failing the request.
std::vector<Message> Requester::hydrate(std::vector<Message> msgs) const {
  for (Message& m : msgs) {
    if (!hasImage(m)) continue;
    for (Part& p : std::get<std::vector<Part>>(m.Content)) {
      if (!p.IsImage() || p.Image->URL.starts_with("data:")) continue;
      auto img = store_ ? store_->ReadImage(p.Image->URL) : Result<Image>(Fail("agent: 没有聊天存储"));
      if (img)
        p.Image->URL = "data:" + img->MIME + ";base64," + Base64(img->Data);
      else
        p = textPart("[image omitted]");
    }
  }
  return msgs;
}

Result<std::string> Requester::body(std::string_view systemPrompt) const {
  std::vector<Message> msgs{Message{.Role = "system", .Content = std::string(systemPrompt)}};
  // Stripping comes first, so pictures that are to be left out are not read from the store.
  for (Message& m : hydrate(StripOldImages(History, Keep))) msgs.push_back(std::move(m));
  return chatBody(model_, msgs, Specs, kStepMaxTokens);
}

Decoded Requester::stream(std::string body, const DeltaFn& onDelta) {
  auto [rctx, cancel] = Context::WithCancel(ctx_);
  Pipe pipe;
  // A cancelled request (the turn's end or the stall watch) stops the decoding at once, whatever
  // the gateway call is doing meanwhile.
  DoneHook hook = rctx.OnDone([&pipe] { pipe.CloseRead(Error(ErrCancelled)); });
  std::atomic<bool> stalled{false};
  IdleTimer dog(deps_.Stall, [&stalled, cancel] {
    // The flag is set before the cancel, so it is already true when the decoder comes back with
    // the error that the cancel causes.
    stalled = true;
    cancel();
  });
  std::thread gateway([&, reqCtx = rctx] {
    Status st = deps_.Chat(reqCtx, std::move(body), [&pipe](std::string_view p) { return pipe.Write(p); });
    // The gateway's error travels through the pipe, so the decoder meets it only after the bytes
    // that arrived before it.
    pipe.CloseWrite(st ? std::nullopt : std::optional<Error>(st.error()));
  });
  StallReader in(pipe, dog);
  Decoded got = DecodeStream(in, onDelta);
  dog.Stop();
  // Decoding can end while the gateway is still sending. Closing the read end releases a write
  // that waits for room, and the cancel tells the call to end; without them the join could wait
  // forever. Closing before the cancel also makes ErrStreamDone the error kept, unless an earlier
  // cancel has already set one.
  pipe.CloseRead(Error(ErrStreamDone));
  cancel();
  // The thread uses locals of this function by reference, so it must have ended before they go.
  gateway.join();
  // A stall reaches the decoder as a cancellation, which retryable does not accept; the new name
  // makes it one that may be retried. An answer decoded without an error stays as it is.
  if (got.Err && stalled) got.Err = Error(ErrStalled);
  return got;
}

// Makes at most kMaxRetries retries, plus one more attempt after a successful shrink. The order of
// the checks matters: cancellation first, then a started reply, then the shrink, then the retry.
Called Requester::call(const std::function<Result<std::string>()>& build, const DeltaFn& onDelta,
                       const std::function<bool()>& shrink) {
  int retries = 0;
  bool shrunk = false;
  Completion last;
  for (;;) {
    auto b = build();
    // A body that cannot be built is final; what the previous attempt decoded still goes back with
    // the error.
    if (!b) return {failed(b.error()), true, std::move(last)};
    Decoded got = stream(std::move(*b), onDelta);
    last = std::move(got.Completion);
    if (!got.Err) return {std::nullopt, false, std::move(last)};
    const Error& e = *got.Err;
    // A cancelled turn also shows up as a stream error, so this has to come before the error is
    // judged.
    if (ctx_.Done()) return {stopped("cancelled"), true, std::move(last)};
    // A reply the person already partly saw is never asked for again.
    if (last.Started) return {failed(e), true, std::move(last)};
    // A 413 would fail again with the same body, so it is repeated only if `shrink` reports a
    // change. This takes no wait and uses up no retry.
    if (e.Is(home::ErrAccount) && e.HttpStatus() == 413 && shrink && !shrunk) {
      shrunk = shrink();
      if (shrunk) continue;
    }
    if (retryable(e) && retries < kMaxRetries) {
      deps_.Sleep(ctx_, retryWait(e, retries));
      if (ctx_.Done()) return {stopped("cancelled"), true, std::move(last)};
      ++retries;
      continue;
    }
    return {failed(e), true, std::move(last)};
  }
}

bool Requester::shrinkImages() {
  auto view = StripOldImages(History, Keep);
  // Counts what is really sent instead of halving Keep: with Keep at 10 and three picture
  // messages, 5 would change nothing, while 3 / 2 gives 1. From 1 it goes to 0, and after that
  // there is nothing left to shrink.
  int n = static_cast<int>(std::count_if(view.begin(), view.end(), hasImage));
  if (n == 0) return false;
  Keep = n / 2;
  return true;
}

void Requester::chunk(std::string_view kind, std::string_view text) {
  // Without a listener the pieces are dropped and the request goes on.
  if (!Emit) return;
  Value content =
      jsval::Object({{"text", Value::NewString(std::string(text))}, {"type", Value::NewString("text")}});
  Emit(jsval::Object({{"content", content}, {"sessionUpdate", Value::NewString(std::string(kind))}}));
}

void Requester::say(std::string_view text) { chunk("agent_message_chunk", text); }

void Requester::onDelta(std::string_view content, std::string_view reasoning) {
  // When one delta carries both, the reasoning goes out before the answer's text.
  if (!reasoning.empty()) chunk("agent_thought_chunk", reasoning);
  if (!content.empty()) say(content);
}

}  // namespace fw::agent
