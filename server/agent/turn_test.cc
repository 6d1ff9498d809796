/*
 * Runs whole turns against scripted model replies and checks the outcome, the stored history, the
 * emitted events and the requests sent. Each request takes the next scripted reply, so the order
 * of the script calls is the order of the steps. Every run builds a new Runner, but the store and
 * events_ last for the whole test, so a second run continues the first one's chat unless the test
 * wipes it.
 */
#include "agent/turn.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "agent/gateway_testing.h"
#include "agent/request_internal.h"
#include "base/encode.h"

namespace fw::agent {
namespace {

namespace fs = std::filesystem;
using home::testing::Canned;
using home::testing::SSE;
using namespace std::chrono_literals;

using testing::answer;
using testing::finish;
using testing::kChat;
using testing::text;

// One complete call in a single chunk, without a finish reason. The test adds that: "tool_calls"
// makes it a call to run, "length" a cut one.
const std::string kToolCall =
    R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"c1","function":{"name":"film_get","arguments":"{}"}}]}}]})";

// Fails each listing, after cancelling the context if it was given a cancel function. That reaches
// both branches of the listing check in Runner::start with the same error.
class ListingFails : public Tools {
 public:
  explicit ListingFails(CancelFunc cancel) : cancel_(std::move(cancel)) {}
  Result<ToolResult> Call(const Context&, std::string_view, std::string_view, const Asker&) override {
    return Fail("unused");
  }
  void Close() override {}
  Result<std::vector<ToolSpec>> List(const Context&) override {
    if (cancel_) cancel_();
    return Fail("agent: listing broke");
  }

 private:
  CancelFunc cancel_;
};

// Turns against the account service stand-in on loopback, with a stored chat in a temporary project.
class TurnTest : public testing::GatewayTest {
 protected:
  TurnDeps deps() {
    TurnDeps d;
    d.Request.Chat = chat();
    // Returns at once, so a wait between attempts costs the tests no time.
    d.Request.Sleep = [](const Context&, std::chrono::milliseconds) {};
    d.Emit = [this](jsval::Value e) { events_.push_back(jsval::Stringify(e)); };
    // Answers each call with "done" under its own id and returns nothing, which lets the turn go
    // on to the next step.
    d.RunCalls = [](Runner& r, const std::vector<ToolCall>& calls) -> std::optional<Outcome> {
      for (const ToolCall& c : calls)
        if (auto st = r.add({Message{.Role = "tool", .Content = std::string("done"), .ToolCallID = c.ID}});
            !st)
          return failed(st.error());
      return std::nullopt;
    };
    return d;
  }
  Outcome run(TurnDeps d, std::string_view prompt = "hi", std::vector<Image> images = {},
              Tools* tools = nullptr) {
    Runner r(ctx_, std::move(d), *store_, {.Session = "c_1", .Turn = "local:t1", .Model = "model-x"});
    return r.Run(tools, prompt, images);
  }
  // Reads back through the store and not from the Runner, so the tests see what was really saved.
  std::vector<Message> stored() {
    auto h = store_->LoadHistory("c_1");
    EXPECT_TRUE(h) << h.error().text();
    return h ? *h : std::vector<Message>{};
  }

  std::vector<std::string> events_;
};

TEST_F(TurnTest, ATextAnswerEndsTheTurnAfterOneStep) {
  fake_.script("POST", kChat,
               answer({text("All "), text("done"), finish("stop"),
                       R"({"usage":{"prompt_tokens":1,"completion_tokens":2,"total_tokens":1234}})"}));
  Outcome out = run(deps(), "make it blue");
  EXPECT_TRUE(out.Ok);
  EXPECT_EQ(out.StopReason, "end_turn");
  auto h = stored();
  // Just the person's message and the answer: the system message checked further down is sent but
  // not stored.
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0].Text(), "make it blue");
  EXPECT_EQ(h[1].Role, "assistant");
  EXPECT_EQ(h[1].Text(), "All done");
  // Two text chunks and then the usage update, which step emits once the reply is complete.
  ASSERT_EQ(events_.size(), 3u);
  EXPECT_EQ(
      events_[0],
      R"({"key":"c_1","kind":"update","update":{"content":{"text":"All ","type":"text"},"sessionUpdate":"agent_message_chunk"}})");
  EXPECT_EQ(
      events_[2],
      R"({"key":"c_1","kind":"update","update":{"sessionUpdate":"usage_update","size":100000,"used":1234}})");
  auto sent = fake_.to(kChat);
  ASSERT_EQ(sent.size(), 1u);
  auto body = jsval::Parse(sent[0].Body);
  ASSERT_TRUE(body);
  EXPECT_EQ(body->Get("messages").Index(0).Get("role").Str(), "system");
  auto log = store_->ReadLog("local:t1", -1);
  // The events go to events_ here and not to the log, so the prompt is its only record.
  ASSERT_TRUE(log && log->size() == 1u);
  EXPECT_NE((*log)[0].find(R"("kind":"prompt")"), std::string::npos);
}

TEST_F(TurnTest, ABrokenOffReplyIsKeptAndNotAskedAgain) {
  // The false ends the stream early, which gives the "unexpected EOF" below.
  fake_.script("POST", kChat, answer({text("Half a rep")}, false));
  Outcome out = run(deps());
  EXPECT_FALSE(out.Ok);
  EXPECT_EQ(out.Error, "unexpected EOF");
  // One request shows that a reply whose text has already been shown is not asked for again.
  EXPECT_EQ(fake_.to(kChat).size(), 1u);
  auto h = stored();
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[1].Text(), "Half a rep");
}

TEST_F(TurnTest, RepliesTruncatedInsideAToolCallAreAskedAgainTwice) {
  Canned cut = answer({text("Let me"), kToolCall, finish("length")});
  Canned called = answer({kToolCall, finish("tool_calls")});
  // cut, cut, a completed call (which resets the count), cut, cut, cut: the sixth step fails.
  for (const Canned& c : {cut, cut, called, cut, cut, cut}) fake_.script("POST", kChat, c);
  Outcome out = run(deps());
  EXPECT_FALSE(out.Ok);
  EXPECT_EQ(out.Error, "模型的回复连续 3 次在工具调用写完之前被截断");
  EXPECT_EQ(fake_.to(kChat).size(), 6u);
  auto h = stored();
  int asked = 0, tools = 0;
  for (const Message& m : h) {
    asked +=
        m.Text() == "Your last reply was cut off before the tool call was complete. Send it again, shorter.";
    tools += m.Role == "tool";
    // The text of a cut reply is kept without its calls, since a stored call that never ran would
    // have no answer.
    if (m.Role == "assistant" && m.Text() == "Let me") {
      EXPECT_TRUE(m.ToolCalls.empty());
    }
  }
  // Two retries before the completed call and two after it; the sixth step fails before adding a
  // fifth.
  EXPECT_EQ(asked, 4);
  // Only the completed call reached RunCalls; the five cut ones did not.
  EXPECT_EQ(tools, 1);

  // "length" without tool calls is an ordinary answer.
  fake_.script("POST", kChat, answer({text("short"), finish("length")}));
  // Same chat, new turn: the count of cut replies starts at zero again.
  Outcome plain = run(deps());
  EXPECT_EQ(plain.StopReason, "end_turn");
  EXPECT_EQ(stored().back().Text(), "short");
}

TEST_F(TurnTest, TheSixtyFirstStepIsNeverStarted) {
  // The -1 lets one scripted reply serve every request, so the model never stops calling tools by
  // itself.
  fake_.script("POST", kChat, answer({kToolCall, finish("tool_calls")}, true, -1));
  Outcome out = run(deps());
  EXPECT_TRUE(out.Ok);
  EXPECT_EQ(out.StopReason, "max_steps");
  EXPECT_EQ(fake_.to(kChat).size(), 60u);
  // Events are kept as JSON text, so the quotes carry backslashes here, while the stored message
  // below has them plain.
  const std::string note = R"(I stopped after 60 steps. Say \"continue\" if you want me to go on.)";
  ASSERT_FALSE(events_.empty());
  EXPECT_NE(events_.back().find(note), std::string::npos) << events_.back();
  EXPECT_EQ(stored().back().Text(), "I stopped after 60 steps. Say \"continue\" if you want me to go on.");
}

TEST_F(TurnTest, PicturesReachAModelByItsSight) {
  std::vector<Image> two{{"image/png", "PNG1"}, {"image/png", "PNG2"}};
  TurnDeps blind = deps();
  blind.Vision = [](std::string_view) { return false; };
  fake_.script("POST", kChat, answer({text("ok"), finish("stop")}));
  run(std::move(blind), "look", two);
  EXPECT_EQ(stored()[0].Text(), "look\n(2 image(s) attached, but this model cannot see images.)");

  // Wipes the first run's chat, so that stored()[0] is the message of the second run.
  fs::remove_all(dir_ / "project" / ".film");
  fake_.script("POST", kChat, answer({text("ok"), finish("stop")}));
  run(deps(), "look", two);
  auto h = stored();
  ASSERT_TRUE(hasImage(h[0]));
  const auto& parts = std::get<std::vector<Part>>(h[0].Content);
  // The text comes first, then one part for each picture.
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].Text, "look");
  EXPECT_FALSE(parts[1].Image->URL.starts_with("data:")) << "stored pictures are kept as paths";
  auto sent = fake_.to(kChat);
  // The history holds a path, yet the request must carry the bytes: the picture is turned into a
  // data URL when the body is built.
  EXPECT_NE(sent.back().Body.find("data:image/png;base64," + Base64("PNG2")), std::string::npos);
}

TEST_F(TurnTest, ToolListingEndsTheTurnAsCancelledOrFailed) {
  ListingFails cancelled(cancel_);
  // The context is cancelled inside List, after the turn has begun, so the listing error is
  // reported as "cancelled".
  EXPECT_EQ(run(deps(), "hi", {}, &cancelled).StopReason, "cancelled");
  // A cancelled context stays cancelled, so the second half needs a new one; with the old one this
  // listing would count as cancelled too.
  std::tie(ctx_, cancel_) = Context::WithCancel(Context());
  ListingFails broken(nullptr);
  Outcome out = run(deps(), "hi", {}, &broken);
  EXPECT_FALSE(out.Ok);
  EXPECT_EQ(out.Error, "agent: listing broke");
}

TEST_F(TurnTest, ALargeHistoryIsSummarisedBeforeTheStep) {
  // Starts the chat afresh with two long replies, 260000 characters in all, which is enough to
  // make the next step compact first.
  auto seed = [&] {
    fs::remove_all(dir_ / "project" / ".film");
    ASSERT_TRUE(
        store_->AppendHistory("c_1", {Message{.Role = "user", .Content = std::string("start")},
                                      Message{.Role = "assistant", .Content = std::string(130000, 'x')},
                                      Message{.Role = "user", .Content = std::string("next")},
                                      Message{.Role = "assistant", .Content = std::string(130000, 'y')}}));
  };
  seed();
  // The first reply answers the summary request and the second the step itself.
  fake_.script("POST", kChat, answer({text("the gist"), finish("stop")}));
  fake_.script("POST", kChat, answer({text("ok"), finish("stop")}));
  EXPECT_EQ(run(deps(), "go on").StopReason, "end_turn");
  auto sent = fake_.to(kChat);
  ASSERT_EQ(sent.size(), 2u);
  auto summary = jsval::Parse(sent[0].Body);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->Get("max_tokens").Num(), 2000);
  EXPECT_TRUE(summary->Get("tools").IsUndefined());
  EXPECT_TRUE(summary->Get("messages")
                  .Index(1)
                  .Get("content")
                  .Str()
                  .starts_with("Summarize this conversation:\n\nUSER: start\n"));
  auto step = jsval::Parse(sent[1].Body);
  ASSERT_TRUE(step);
  // The messages are system, summary, "next", the long 'y' reply and "go on", so only the first
  // exchange was summarised.
  auto msgs = step->Get("messages");
  EXPECT_EQ(msgs.Index(1).Get("content").Str(), "<summary>\nthe gist\n</summary>");
  EXPECT_EQ(msgs.Index(2).Get("content").Str(), "next");
  EXPECT_EQ(msgs.Index(4).Get("content").Str(), "go on");
  EXPECT_NE(
      std::find(
          events_.begin(), events_.end(),
          R"({"key":"c_1","kind":"update","update":{"sessionUpdate":"notice","severity":"info","title":"Earlier messages were summarized"}})"),
      events_.end());
  auto h = stored();
  // Summary, "next", the 'y' reply, "go on" and "ok".
  ASSERT_EQ(h.size(), 5u) << "the stored history starts again at the summary";
  EXPECT_EQ(h[0].Text(), "<summary>\nthe gist\n</summary>");

  seed();
  // A reply that finishes without text makes the summary empty.
  fake_.script("POST", kChat, answer({finish("stop")}));
  Outcome empty = run(deps(), "go on");
  EXPECT_EQ(empty.Error, "压缩对话时模型没有给出摘要");
  // The four seeded messages and "go on", which is stored before the step tries to compact.
  EXPECT_EQ(stored().size(), 5u) << "nothing is stored for an empty summary";
}

}  // namespace
}  // namespace fw::agent
