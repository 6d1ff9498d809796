#include "agent/calls.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "agent/gateway_testing.h"
#include "agent/internal.h"
#include "agent/request_internal.h"
#include "jsval/convert.h"

namespace fw::agent {
namespace {

using jsval::Value;
using testing::answer;
using testing::finish;
using testing::kChat;
using testing::text;

// A frame asking for the calls, each {id, name, arguments text}.
std::string callsFrame(const std::vector<std::array<std::string, 3>>& calls) {
  Value list = Value::NewArray();
  for (std::size_t i = 0; i < calls.size(); ++i) {
    Value fn = Value::NewObject();
    fn.Set("name", Value::NewString(calls[i][1]));
    // The arguments travel as a JSON string inside the frame, so a test can send text that is not
    // an object and have it arrive unchanged.
    fn.Set("arguments", Value::NewString(calls[i][2]));
    Value c = Value::NewObject();
    c.Set("index", Value::NewNumber(static_cast<double>(i)));
    c.Set("id", Value::NewString(calls[i][0]));
    c.Set("function", fn);
    list.Append(c);
  }
  // The closing text ends, in order, the delta, the choice, the list of choices and the frame.
  return R"({"choices":[{"delta":{"tool_calls":)" + jsval::Stringify(list) + "}}]}";
}

// The project's tools as the turn sees them: film_frames gives two pictures, slow_one runs `during`.
class StandInTools : public Tools {
 public:
  // Lets a test act in the middle of a call, for example to cancel the turn.
  std::function<void()> During;
  // Holds only calls that got past the checks in RunCalls; one refused earlier leaves no name
  // here.
  std::vector<std::string> Called;
  Result<ToolResult> Call(const Context&, std::string_view name, std::string_view, const Asker&) override {
    Called.emplace_back(name);
    if (name == "slow_one" && During) During();
    if (name == "film_frames")
      return ToolResult{.Text = "two frames", .Images = {{"image/png", "PNG1"}, {"image/png", "PNG2"}}};
    // A failure of the tools themselves, unlike a result with an error flag; it has to come out as
    // "Tool error: ...".
    if (name == "broken") return Fail("pipe closed");
    return ToolResult{.Text = "ok"};
  }
  void Close() override {}
  Result<std::vector<ToolSpec>> List(const Context&) override {
    std::vector<ToolSpec> specs;
    // Being listed is not enough to be callable: project_open is here, yet the first test expects
    // it to be unknown to the turn.
    for (const char* n : {"project_open", "film_frames", "slow_one", "film_get", "broken", "shell"})
      specs.push_back({.Name = n, .Description = n, .Parameters = "{}"});
    return specs;
  }
};

class CallsTest : public testing::GatewayTest {
 protected:
  // Makes a new Runner over the same store each time, so a second run with the same session adds
  // to its history.
  Outcome run(std::string session = "c_1", bool vision = true) {
    TurnDeps d;
    d.Request.Chat = chat();
    // Waits are skipped to keep the tests fast.
    d.Request.Sleep = [](const Context&, std::chrono::milliseconds) {};
    d.Vision = [vision](std::string_view) { return vision; };
    d.Emit = [this](Value e) { updates_.push_back(e.Get("update")); };
    // Called for events that have a separate log form, so logged_ fills only when a call made
    // pictures.
    d.EmitLogged = [this](Value e, Value logged) {
      updates_.push_back(e.Get("update"));
      logged_.push_back(logged.Get("update"));
    };
    d.OwnTools = {ShellSpec()};
    d.RunCalls = [this](Runner& r, const std::vector<ToolCall>& calls) { return RunCalls(r, cd_, calls); };
    Runner r(ctx_, std::move(d), *store_, {.Session = session, .Turn = "local:t1", .Model = "model-x"});
    return r.Run(&tools_, "go", {});
  }
  // A failed load marks the test as failed and gives an empty history.
  std::vector<Message> history(std::string session = "c_1") {
    auto h = store_->LoadHistory(session);
    EXPECT_TRUE(h) << h.error().text();
    return h ? *h : std::vector<Message>{};
  }
  // Picks the events of one type in the order they were emitted.
  std::vector<Value> kind(std::string_view k) {
    std::vector<Value> out;
    for (const Value& u : updates_)
      if (u.Get("sessionUpdate").Str() == k) out.push_back(u);
    return out;
  }

  StandInTools tools_;
  Approvals approvals_;
  std::vector<Value> asked_;
  // Watching and Ask start out absent, so a shell command is refused until a test sets them.
  CallDeps cd_{.Tools = &tools_, .Approvals = &approvals_};
  std::vector<Value> updates_, logged_;
};

TEST_F(CallsTest, BadCallsAreAnsweredAndPicturesFollowTheToolMessages) {
  fake_.script("POST", kChat,
               answer({callsFrame({{"a", "film_get", "[1,2]"},
                                   {"b", "project_open", "{}"},
                                   {"c", "film_frames", R"({"path":"film.html"})"},
                                   {"d", "broken", "{}"}}),
                       finish("tool_calls")}));
  fake_.script("POST", kChat, answer({text("seen"), finish("stop")}));
  Outcome out = run();
  EXPECT_EQ(out.StopReason, "end_turn");
  // The other two were stopped earlier: film_get because [1,2] is JSON but not an object,
  // project_open as unknown.
  EXPECT_EQ(tools_.Called, (std::vector<std::string>{"film_frames", "broken"}));

  auto h = history();
  ASSERT_EQ(h.size(), 8u);  // go, the calls, 4 tool messages, the pictures, "seen"
  EXPECT_EQ(h[2].Text(), "Invalid arguments: not a JSON object.");
  EXPECT_EQ(h[3].Text(), "Unknown tool: project_open");
  EXPECT_EQ(h[4].Text(), "two frames");
  EXPECT_EQ(h[5].Text(), "Tool error: pipe closed");
  EXPECT_EQ(h[5].ToolCallID, "d");
  ASSERT_EQ(h[6].Role, "user");
  const auto& parts = std::get<std::vector<Part>>(h[6].Content);
  // The leading text and the two frames.
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].Text, "Images from film_frames:");
  EXPECT_TRUE(parts[1].IsImage() && parts[2].IsImage());
  // Finding the prefix at position 0 means the URL begins with the store's picture folder, so the
  // history holds a path and not the bytes.
  EXPECT_EQ(parts[1].Image->URL.rfind(".film/chat/images/", 0), 0u) << parts[1].Image->URL;

  auto started = kind("tool_call");
  ASSERT_EQ(started.size(), 4u);
  EXPECT_EQ(started[0].Get("rawInput").Str(), "[1,2]");
  EXPECT_EQ(started[2].Get("title").Str(), "film_frames film.html");
  EXPECT_EQ(started[2].Get("kind").Str(), "think");
  auto ended = kind("tool_call_update");
  ASSERT_EQ(ended.size(), 4u);
  EXPECT_EQ(ended[0].Get("status").Str(), "failed");
  EXPECT_EQ(ended[2].Get("status").Str(), "completed");
  // Item 0 is the text, so item 1 is the first picture; the value is the Base64 of "PNG1".
  EXPECT_EQ(ended[2].Get("content").Index(1).Get("content").Get("data").Str(), "UE5HMQ==");
  // Of the four calls, only film_frames gave pictures.
  ASSERT_EQ(logged_.size(), 1u);
  Value light = logged_[0].Get("content").Index(1).Get("content");
  EXPECT_FALSE(light.Has("data"));
  // The length of "PNG1", recorded in place of its data.
  EXPECT_EQ(light.Get("bytes").Num(), 4);
  EXPECT_TRUE(std::filesystem::is_regular_file(store_->root() / light.Get("file").Str()));
}

TEST_F(CallsTest, AModelWithoutVisionIsToldHowManyPictures) {
  fake_.script("POST", kChat, answer({callsFrame({{"c", "film_frames", "{}"}}), finish("tool_calls")}));
  fake_.script("POST", kChat, answer({text("ok"), finish("stop")}));
  run("c_1", false);
  auto h = history();
  // The prompt, the calls, one tool message and the reply: no picture message is added without
  // vision.
  ASSERT_EQ(h.size(), 4u);
  EXPECT_EQ(h[2].Text(), "two frames\n(2 image(s) were produced; this model cannot see images.)");
}

TEST_F(CallsTest, CancellingDuringTheSecondCallAnswersTheRestCancelled) {
  // slow_one ends the turn's context while it runs and still returns "ok"; that result must not
  // survive.
  tools_.During = cancel_;
  fake_.script(
      "POST", kChat,
      answer({callsFrame({{"a", "film_get", "{}"}, {"b", "slow_one", "{}"}, {"c", "film_get", "{}"}}),
              finish("tool_calls")}));
  Outcome out = run();
  // A cancel is an orderly stop, not a failure.
  EXPECT_TRUE(out.Ok);
  EXPECT_EQ(out.StopReason, "cancelled");
  auto h = history();
  // The prompt, the calls and three tool messages; no further model answer is asked for, so one
  // scripted answer is enough.
  ASSERT_EQ(h.size(), 5u);
  EXPECT_EQ(h[2].Text(), "ok");
  EXPECT_EQ(h[3].Text(), "Cancelled.");
  EXPECT_EQ(h[4].Text(), "Cancelled.");
  EXPECT_EQ(h[4].ToolCallID, "c");
  EXPECT_EQ(kind("tool_call").size(), 2u);  // the third was never announced
  auto ended = kind("tool_call_update");
  ASSERT_EQ(ended.size(), 2u);
  EXPECT_EQ(ended[1].Get("status").Str(), "failed");
  EXPECT_EQ(tools_.Called, (std::vector<std::string>{"film_get", "slow_one"}));
}

TEST_F(CallsTest, ShellCommandsNeedAWatchingPersonAndTheirPermission) {
  // Scripts the two gateway answers one run uses up: the shell call and the closing text.
  auto shellCall = [&](std::string id, std::string args) {
    fake_.script("POST", kChat, answer({callsFrame({{id, "shell", args}}), finish("tool_calls")}));
    fake_.script("POST", kChat, answer({text("done"), finish("stop")}));
  };
  // Nobody watching: refused at once, nothing asked.
  shellCall("s1", R"({"command":"echo hi > ran.txt"})");
  // Calling the builder with a fixed id gives the exact event a person would see. Ask is set while
  // Watching is not, which shows that the watching check comes first.
  cd_.Ask = [&](const Context&, std::string_view, const auto& ev) {
    asked_.push_back(ev("r1"));
    return std::optional<Value>(Value::NewString("allow_always"));
  };
  run();
  EXPECT_EQ(history()[2].Text(), std::string(kNotHere));
  EXPECT_TRUE(asked_.empty());
  EXPECT_FALSE(std::filesystem::exists(store_->root() / "ran.txt"));

  // Watching: asked; "Allow for this conversation" runs it, and later calls of the session run unasked.
  cd_.Watching = [] { return true; };
  // The timeout is a string and therefore ignored, so the expected event has no timeout. The line
  // break stays in rawInput but is folded to a space in the title.
  shellCall("s2", R"({"command":"echo hi\n> ran.txt","timeout":"30"})");
  run();
  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_EQ(
      jsval::Stringify(asked_[0]),
      R"({"key":"c_1","kind":"permission","params":{"options":[{"kind":"allow_once","name":"Allow",)"
      R"("optionId":"allow_once"},{"kind":"allow_always","name":"Allow for this conversation","optionId":)"
      R"("allow_always"},{"kind":"reject_once","name":"Deny","optionId":"reject_once"}],"toolCall":{"rawInput":)"
      R"({"command":"echo hi\n> ran.txt"},"title":"shell: echo hi > ran.txt"}},"requestId":"r1"})");
  EXPECT_TRUE(std::filesystem::exists(store_->root() / "ran.txt"));
  shellCall("s3", R"({"command":"true","timeout":5})");
  run();
  // Still one question: the approval given for the call before covers this one.
  EXPECT_EQ(asked_.size(), 1u);

  // Another session is still asked; a refusal runs nothing.
  cd_.Ask = [&](const Context&, std::string_view, const auto& ev) {
    asked_.push_back(ev("r2"));
    return std::optional<Value>(Value::NewString("reject_once"));
  };
  shellCall("s4", R"({"command":"touch no.txt","timeout":5})");
  run("c_2");
  ASSERT_EQ(asked_.size(), 2u);
  // A valid number is shown to the person, in contrast to the string "30" above.
  EXPECT_EQ(asked_[1].Get("params").Get("toolCall").Get("rawInput").Get("timeout").Num(), 5);
  EXPECT_EQ(history("c_2")[2].Text(), std::string(kDeclined));
  EXPECT_FALSE(std::filesystem::exists(store_->root() / "no.txt"));

  // This session is already approved, so the refusal shows that a blank command is caught whatever
  // the approval.
  shellCall("s5", R"({"command":"  "})");
  run();
  EXPECT_EQ(history().back().Role, "assistant");
  // Counted from the end because the earlier runs of this session have filled the front of the
  // history.
  EXPECT_EQ(history()[history().size() - 2].Text(), "Invalid arguments: command must be a non-empty string.");
}

TEST(ShellTimeout, APositiveNumberOfSecondsHeldAtTheCap) {
  using std::chrono::milliseconds;
  // In the table, 1e16 seconds would be 1e19 milliseconds, more than the roughly 9.2e18 a signed
  // 64-bit count can hold, so the cap has to apply before the conversion.
  struct Case {
    Value timeout;
    milliseconds want;
  } cases[] = {
      {Value::NewNumber(5), milliseconds(5000)},
      {Value::NewNumber(2.5), milliseconds(2500)},
      {Value::NewNumber(1800), milliseconds(1800000)},
      // Numbers past what a count of milliseconds holds are the cap, not the 120 s default.
      {Value::NewNumber(1e300), milliseconds(1800000)},
      {Value::NewNumber(std::numeric_limits<double>::infinity()), milliseconds(1800000)},
      {Value::NewNumber(1e16), milliseconds(1800000)},
      {Value::NewNumber(0), milliseconds(0)},
      {Value::NewNumber(-3), milliseconds(0)},
      {Value::NewString("30"), milliseconds(0)},
      {Value(), milliseconds(0)},
  };
  for (const Case& c : cases) EXPECT_EQ(shellTimeout(&c.timeout), c.want) << jsval::jsStr(c.timeout);
  // A null pointer is what shell passes when the arguments have no timeout.
  EXPECT_EQ(shellTimeout(nullptr), milliseconds(0));
}

TEST(ToolTitle, FoldsWhiteSpaceAndKeeps120Characters) {
  auto obj = [](std::string key, std::string v) {
    Value o = Value::NewObject();
    o.Set(key, Value::NewString(v));
    return o;
  };
  // The cut counts the name: "file_read " takes 10 of the 120 characters and leaves 110 for the
  // path. film_edit ignores "command", since only shell reads that key.
  struct Case {
    std::string name;
    Value args;
    std::string want;
  } cases[] = {
      {"shell", obj("command", "  ls\n  -la\t\tx "), "shell: ls -la x"},
      {"shell", obj("command", ""), "shell"},
      {"file_read", obj("path", "scenes/a.html"), "file_read scenes/a.html"},
      {"file_read", Value::NewString("[1]"), "file_read"},
      {"film_edit", obj("command", "x"), "film_edit"},
      {"file_read", obj("path", std::string(200, 'x')), "file_read " + std::string(110, 'x')},
      {"file_read", obj("path", std::string(40, 'x') + std::string(100 * 3 / 3, 'y')),
       "file_read " + std::string(40, 'x') + std::string(70, 'y')},
  };
  for (const Case& c : cases) EXPECT_EQ(toolTitle(c.name, c.args), c.want);
  std::string wide;
  for (int i = 0; i < 130; ++i) wide += "画";
  std::string title = toolTitle("shell", obj("command", wide));
  // "shell: " uses 7 characters, so 113 of the 130 wide ones remain, each 3 bytes in UTF-8: 7 +
  // 339 = 346 bytes. A cut by bytes would give another size.
  EXPECT_EQ(title.size(), std::string("shell: ").size() + 113 * 3);
  EXPECT_EQ(toolKind("media_get"), "fetch");
  EXPECT_EQ(toolKind("film_check"), "read");
  EXPECT_EQ(toolKind("nothing_known"), "other");
}

}  // namespace
}  // namespace fw::agent
