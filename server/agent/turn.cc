/*
 * Drives one turn as a loop of model requests over a history held both in the store and in req_.
 * Run calls start once to prepare tools and history, then loop repeats step; throughout, an empty
 * optional means carry on and an Outcome means stop. Messages go through add, which writes the
 * store before memory, and compact swaps the older ones for a summary in the same order.
 */
#include "agent/turn.h"

#include <algorithm>
#include <utility>

#include "agent/compact.h"
#include "agent/internal.h"
#include "agent/prompt.h"
#include "agent/request_internal.h"
#include "base/encode.h"
#include "jsval/object.h"

namespace fw::agent {

using jsval::Value;

namespace {

constexpr std::string_view kTruncatedRetry =
    "Your last reply was cut off before the tool call was complete. Send it again, shorter.";
// The 60 is spelled out here, so it has to change together with kMaxSteps.
constexpr std::string_view kMaxStepsText =
    "I stopped after 60 steps. Say \"continue\" if you want me to go on.";

}  // namespace

// An empty `stored` means the picture could not be saved; its bytes then travel inline as a data
// URL, so the message still carries it.
Part imagePart(std::string_view stored, const Image& img) {
  std::string url = !stored.empty() ? std::string(stored) : "data:" + img.MIME + ";base64," + Base64(img.Data);
  return Part{.Type = "image_url", .Image = ImageURL{std::move(url)}};
}

// req_ reads deps_ and ids_, not the moved-from parameters. That works because the class declares
// it after them, and members are initialised in declaration order.
Runner::Runner(Context ctx, TurnDeps deps, Store& store, TurnIDs ids)
    : ctx_(ctx),
      deps_(std::move(deps)),
      store_(store),
      ids_(std::move(ids)),
      req_(ctx, deps_.Request, &store, ids_.Model) {
  // Capturing `this` holds up because a Runner can be neither copied nor moved.
  req_.Emit = [this](Value u) { emit(std::move(u)); };
}

Value Runner::envelope(Value update) const {
  return jsval::Object({{"key", Value::NewString(ids_.Session)},
                   {"kind", Value::NewString("update")},
                   {"update", std::move(update)}});
}

void Runner::emit(Value update) {
  if (deps_.Emit) deps_.Emit(envelope(std::move(update)));
}

void Runner::emit(Value update, Value logged) {
  if (!deps_.EmitLogged) return emit(std::move(update));
  deps_.EmitLogged(envelope(std::move(update)), envelope(std::move(logged)));
}

bool Runner::knows(std::string_view name) const {
  return std::find(known_.begin(), known_.end(), name) != known_.end();
}

Status Runner::add(std::vector<Message> msgs) {
  if (auto st = store_.AppendHistory(ids_.Session, msgs); !st) return st;
  // Moving the messages has to wait until the store has read them.
  for (Message& m : msgs) req_.History.push_back(std::move(m));
  return {};
}

std::vector<std::string> Runner::logPrompt(std::string_view text, const std::vector<Image>& images) {
  std::vector<std::string> stored;
  Value list = Value::NewArray();
  for (const Image& img : images) {
    auto saved = store_.SaveImage(img.MIME, img.Data);
    // A failed save still takes a slot, as "", so that stored[i] keeps matching images[i] in
    // userMessage.
    stored.push_back(saved ? *saved : "");
    list.Append(jsval::Object({{"bytes", Value::NewNumber(static_cast<double>(img.Data.size()))},
                          {"file", Value::NewString(stored.back())},
                          {"mimeType", Value::NewString(img.MIME)}}));
  }
  store_.Log(ids_.Turn, "prompt",
             {{"images", list},
              {"model", Value::NewString(ids_.Model)},
              {"session", Value::NewString(ids_.Session)},
              {"text", Value::NewString(std::string(text))}});
  return stored;
}

Result<Message> Runner::userMessage(std::string_view text, const std::vector<Image>& images,
                                    const std::vector<std::string>& stored) {
  Message m{.Role = "user", .Content = std::string(text)};
  if (images.empty()) return m;
  if (!vision_) {
    m.Content = std::string(text) + "\n(" + std::to_string(images.size()) +
                " image(s) attached, but this model cannot see images.)";
    return m;
  }
  std::vector<Part> parts{Part{.Type = "text", .Text = std::string(text)}};
  for (std::size_t i = 0; i < images.size(); ++i) parts.push_back(imagePart(stored[i], images[i]));
  m.Content = std::move(parts);
  return m;
}

std::optional<Outcome> Runner::start(const std::function<Result<Tools*>()>& getTools, std::string_view text,
                                     const std::vector<Image>& images) {
  std::vector<std::string> stored = logPrompt(text, images);
  vision_ = !deps_.Vision || deps_.Vision(ids_.Model);
  req_.Keep = 5;
  auto got = getTools();
  if (!got) return failed(got.error());
  if (Tools* tools = *got) {
    auto listed = tools->List(ctx_);
    // Cancelling can itself make the listing fail, so the context is looked at first and decides
    // between "cancelled" and a failure.
    if (!listed) return ctx_.Done() ? stopped("cancelled") : failed(listed.error());
    // These two listed tools are withheld from the model. The own tools join after this filter, so
    // one of them may be named "shell" and is still offered.
    for (ToolSpec& t : *listed)
      if (t.Name != "project_open" && t.Name != "shell") req_.Specs.push_back(std::move(t));
  }
  for (const ToolSpec& t : deps_.OwnTools) req_.Specs.push_back(t);
  // Built from the finished list, so knows() answers for just what the model was offered.
  for (const ToolSpec& t : req_.Specs) known_.push_back(t.Name);
  auto history = store_.LoadHistory(ids_.Session);
  if (!history) return failed(history.error());
  req_.History = std::move(*history);
  auto msg = userMessage(text, images, stored);
  if (!msg) return failed(msg.error());
  // This has to follow the load: the assignment above replaces the whole in-memory history, and a
  // message added earlier would be read back from the store as well.
  if (auto st = add({std::move(*msg)}); !st) return failed(st.error());
  return std::nullopt;
}

Outcome Runner::Run(const std::function<Result<Tools*>()>& tools, std::string_view text,
                    const std::vector<Image>& images) {
  if (auto out = start(tools, text, images)) return *out;
  return loop();
}

Outcome Runner::Run(Tools* tools, std::string_view text, const std::vector<Image>& images) {
  return Run([tools]() -> Result<Tools*> { return tools; }, text, images);
}

Called Runner::complete(std::string_view systemPrompt) {
  Called got = req_.call([&] { return req_.body(systemPrompt); },
                         [this](std::string_view c, std::string_view r) { req_.onDelta(c, r); },
                         [this] { return req_.shrinkImages(); });
  if (got.Stop && !got.Answer.Text.empty()) {
    // What the person already saw stays in the history.
    auto st = add({Message{.Role = "assistant", .Content = got.Answer.Text}});
    // A store error is reported only where the outcome was Ok. An earlier failure, such as a
    // broken stream, stays the reported cause.
    if (!st && got.Out->Ok) got.Out = failed(st.error());
  }
  return got;
}

// `truncated` lives in loop, so the count of cut replies carries over from one step to the next.
std::optional<Outcome> Runner::step(int& truncated) {
  std::string prompt = SystemPrompt(deps_.Manual, store_.root());
  // Compacting comes before the request, so that the request is built from the shortened history.
  if (NeedsCompact(prompt, req_.History))
    if (auto out = compact()) return *out;
  Called got = complete(prompt);
  if (got.Stop) return *got.Out;
  const Completion& a = got.Answer;
  if (a.Usage)
    emit(jsval::Object({{"sessionUpdate", Value::NewString("usage_update")},
                   {"size", Value::NewNumber(kContextSize)},
                   {"used", Value::NewNumber(static_cast<double>(a.Usage->Total))}}));
  if (a.FinishReason == "length" && !a.ToolCalls.empty()) {
    // The reply broke off inside a tool call: its calls cannot be run.
    if (!a.Text.empty())
      if (auto st = add({Message{.Role = "assistant", .Content = a.Text}}); !st) return failed(st.error());
    // With a limit of 3, the first and second cut replies in a row get a retry message and the
    // third fails the turn without one.
    if (++truncated >= kMaxTruncated) return failed(Error("模型的回复连续 3 次在工具调用写完之前被截断"));
    if (auto st = add({Message{.Role = "user", .Content = std::string(kTruncatedRetry)}}); !st)
      return failed(st.error());
    return std::nullopt;
  }
  // Stored before the calls run, so the tool answers that RunCalls adds come after the assistant
  // message that asked for them.
  if (auto st = add({Message{.Role = "assistant", .Content = a.Text, .ToolCalls = a.ToolCalls}}); !st)
    return failed(st.error());
  // A "length" reply without tool calls also ends here, as an ordinary answer.
  if (a.ToolCalls.empty()) return stopped("end_turn");
  if (!deps_.RunCalls) return failed(Error("agent: 没有可以执行工具调用的部件"));
  if (auto out = deps_.RunCalls(*this, a.ToolCalls)) return *out;
  // Calls that ran break the row: cut, cut, run, cut leaves the count at 1, not 3.
  truncated = 0;
  return std::nullopt;
}

std::optional<Outcome> Runner::compact() {
  auto [older, kept] = SplitForCompact(req_.History);
  // When too little would be gained, the step goes on with the history as it is.
  if (!worthCompacting(older)) return std::nullopt;
  std::vector<Message> ask = SummaryRequest(older);
  // No tools are offered and no delta callback is given, so the summary text is not streamed to
  // the person as an answer.
  Called got = req_.call([&] { return chatBody(req_.model(), ask, {}, kSummaryMaxTokens); }, nullptr, nullptr);
  if (got.Stop) return *got.Out;
  const std::string& summary = got.Answer.Text;
  // Checked before the store or memory is touched, so an empty summary cannot replace real
  // messages.
  if (summary.empty()) return failed(Error("压缩对话时模型没有给出摘要"));
  // The store gets the number of messages replaced and the ones kept; memory changes only once
  // that has succeeded.
  if (auto st = store_.AppendSummary(ids_.Session, summary, std::ssize(older), kept); !st) return failed(st.error());
  kept.insert(kept.begin(), SummaryMessage(summary));
  req_.History = std::move(kept);
  emit(jsval::Object({{"sessionUpdate", Value::NewString("notice")},
                 {"severity", Value::NewString("info")},
                 {"title", Value::NewString("Earlier messages were summarized")}}));
  return std::nullopt;
}

Outcome Runner::loop() {
  int truncated = 0;
  for (int i = 0; i < kMaxSteps; ++i) {
    // Looked at before each step, so a cancel that came while tools ran starts no further request.
    if (ctx_.Done()) return stopped("cancelled");
    if (auto out = step(truncated)) return *out;
  }
  // The note is both shown and stored, so a later "continue" follows it in the history.
  req_.say(kMaxStepsText);
  if (auto st = add({Message{.Role = "assistant", .Content = std::string(kMaxStepsText)}}); !st)
    return failed(st.error());
  return stopped("max_steps");
}

}  // namespace fw::agent
