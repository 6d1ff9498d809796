#include "agent/manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <regex>

#include "agent/calls.h"
#include "agent/gateway_testing.h"

namespace fw::agent {
namespace {

using jsval::Value;
using testing::answer;
using testing::finish;
using testing::kChat;
using testing::text;
using namespace std::chrono_literals;

const std::string kHoldCall =
    R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"h1","function":{"name":"hold","arguments":"{}"}}]}}]})";

// Tools whose `hold` waits until the test lets go (or, unless stubborn, until the turn ends).
struct HeldTools {
  std::mutex Mu;  // guards Lets, Closed, Entered
  std::condition_variable Cv;
  // Stubborn is set before the turn starts and makes `hold` ignore cancelling.
  bool Closed = false, Stubborn = false;
  int Entered = 0, Lets = 0;  // calls begun; releases not yet used

  void release() {
    std::lock_guard l(Mu);
    // A count rather than a flag: a release made before the call arrives is not lost, and each one
    // frees a single call.
    ++Lets;
    Cv.notify_all();
  }
  // Counts calls since the start of the test, not those held now, so the second call is awaited
  // with 2 even after the first has returned.
  void waitEntered(int n) {
    std::unique_lock l(Mu);
    Cv.wait(l, [&] { return Entered >= n; });
  }
  // Each session refers to the test's one HeldTools, which must outlive every turn that still uses
  // it.
  class Session : public Tools {
   public:
    explicit Session(HeldTools& h) : h_(h) {}
    Result<ToolResult> Call(const Context& ctx, std::string_view name, std::string_view,
                            const Asker& ask) override {
      if (name == "ask_user") {
        // Blocks inside the manager's ask without holding Mu. The answer becomes the tool's text
        // as JSON, which the model and the history then see.
        auto got =
            ask(ctx, Question{.Message = "Blue or red?", .Questions = {{.ID = "q1", .Question = "Colour?"}}});
        return ToolResult{.Text = got ? jsval::Stringify(*got) : "no answer"};
      }
      // Waits in steps of 5 ms, because cancelling the turn does not notify Cv and would otherwise
      // go unseen.
      std::unique_lock l(h_.Mu);
      ++h_.Entered;
      h_.Cv.notify_all();
      while (h_.Lets == 0 && (h_.Stubborn || !ctx.Done())) h_.Cv.wait_for(l, 5ms);
      // A call that ended by cancelling has no release to use up, so the count must not drop below
      // zero.
      if (h_.Lets > 0) --h_.Lets;
      return ToolResult{.Text = "held"};
    }
    // Only notes the closing and does not wake a held call, so a test can see a closed session
    // whose call is still running.
    void Close() override {
      std::lock_guard l(h_.Mu);
      h_.Closed = true;
    }
    Result<std::vector<ToolSpec>> List(const Context&) override {
      return std::vector<ToolSpec>{{.Name = "hold", .Description = "waits", .Parameters = "{}"},
                                   {.Name = "ask_user", .Description = "asks", .Parameters = "{}"}};
    }

   private:
    HeldTools& h_;
  };
};

// Adds a Manager's dependencies and an event recorder to the signed-in gateway client.
class ManagerTest : public testing::GatewayTest {
 protected:
  void SetUp() override {
    GatewayTest::SetUp();
    // The same folder the base class opened as store_, so the tests read the manager's own logs
    // and history through it.
    root_ = (dir_ / "project").string();
  }
  ManagerDeps deps() {
    ManagerDeps d;
    d.Chat = chat();
    // Returns at once, so a pause asked for by the request code costs the tests no time.
    d.Sleep = [](const Context&, std::chrono::milliseconds) {};
    d.Tools = [this](const std::filesystem::path&) -> Result<std::unique_ptr<Tools>> {
      return std::make_unique<HeldTools::Session>(held_);
    };
    d.Sink = [this](const std::string&) -> Sink {
      // Called on the turn's thread while the test thread reads, hence the lock and the notify.
      return [this](const Value& e) {
        std::lock_guard l(mu_);
        events_.push_back(e);
        cv_.notify_all();
      };
    };
    d.Watching = [](const std::string&) { return true; };
    return d;
  }
  // Waits for the n-th done event and gives every event so far.
  std::vector<Value> waitDone(int n) {
    std::unique_lock l(mu_);
    // After 20 s it gives what there is instead of failing, so the caller has to check the count
    // itself. Done events are counted from the start of the test.
    cv_.wait_for(l, 20s, [&] {
      int done = 0;
      for (const Value& e : events_) done += e.Get("kind").Str() == "done";
      return done >= n;
    });
    return events_;
  }
  // Gives a copy, so the caller can go through it while a turn adds more events.
  std::vector<Value> kind(std::string_view k) {
    std::lock_guard l(mu_);
    std::vector<Value> out;
    for (const Value& e : events_)
      if (e.Get("kind").Str() == k) out.push_back(e);
    return out;
  }

  HeldTools held_;
  std::string root_;
  std::mutex mu_;  // guards events_
  std::condition_variable cv_;
  std::vector<Value> events_;
};

// Three turns share one project: t_1 is held while three messages queue up behind it, then c_1's
// first message runs, then c_2's, and c_1's last is cancelled before its turn comes.
TEST_F(ManagerTest, OneTurnAtATimeWithStepsQueuedAndCancelled) {
  Manager m(deps());
  // No turn has run yet, so there is no model to fall back on.
  EXPECT_TRUE(m.Steer(root_, "c_1", "x", {}).error().Is(ErrNoModel));
  EXPECT_TRUE(m.Prompt(root_, "c_1", "t/1", "x", {}, "m").error().Is(ErrBadTurn));
  EXPECT_TRUE(m.Prompt(root_, "c_1", "t_1", "x", {}, "").error().Is(ErrBadTurn));

  // Five answers for three turns: t_1 takes two, the tool call and the text after it; "more" takes
  // one; c_2's turn takes two again.
  fake_.script("POST", kChat, answer({kHoldCall, finish("tool_calls")}));
  fake_.script("POST", kChat, answer({text("first done"), finish("stop")}));
  fake_.script("POST", kChat, answer({text("steered done"), finish("stop")}));
  fake_.script("POST", kChat, answer({kHoldCall, finish("tool_calls")}));
  fake_.script("POST", kChat, answer({text("c_2 done"), finish("stop")}));
  ASSERT_TRUE(m.Prompt(root_, "c_1", "t_1", "go", {}, "model-x"));
  // From here t_1 is surely inside its tool call, so the checks below cannot race with its end.
  held_.waitEntered(1);
  EXPECT_TRUE(m.Working(root_));
  EXPECT_TRUE(m.Prompt(root_, "c_2", "t_2", "also", {}, "model-x").error().Is(ErrBusy));
  // Two steers of c_1 and one of c_2; cancelling c_1 later drops only its own.
  EXPECT_EQ(*m.Steer(root_, "c_1", "more", {}), false);
  EXPECT_EQ(*m.Steer(root_, "c_2", "other", {{"image/png", "PNG"}}), false);
  EXPECT_EQ(*m.Steer(root_, "c_1", "and more", {}), false);
  RunningTurn r = m.Running(root_);
  ASSERT_TRUE(r.Running);
  EXPECT_EQ(r.TurnID, "t_1");
  ASSERT_FALSE(r.Events.empty());
  // The call is still held, so its announcement is the newest event.
  EXPECT_EQ(r.Events.back().Get("update").Get("sessionUpdate").Str(), "tool_call");
  held_.release();
  held_.waitEntered(2);  // c_1's "more" has run; c_2's "other" holds
  // Both are in already: c_2's turn reached its tool only after the turn before it had sent its
  // done event.
  auto all = waitDone(2);
  auto done = kind("done");
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0].Get("turnId").Str(), "t_1");
  EXPECT_EQ(done[0].Get("stopReason").Str(), "end_turn");
  std::string next = done[1].Get("turnId").Str();
  // A queued message gets its id when it starts, in the form made by NewTurnID.
  EXPECT_TRUE(std::regex_match(next, std::regex("local:[0-9a-z]{10}"))) << next;
  EXPECT_EQ(done[1].Get("key").Str(), "c_1");
  auto log = store_->ReadLog("t_1", -1);
  ASSERT_TRUE(log);
  int steers = 0;
  for (const std::string& line : *log) steers += line.find(R"("kind":"steer")") != std::string::npos;
  // All three are logged under t_1, the turn running when they came, although two belong to c_1
  // and one to c_2.
  EXPECT_EQ(steers, 3);

  // The third turn is c_2's (c_1's second steer would run after it); cancelling c_1 drops that.
  m.Cancel(root_, "c_1");
  // The running turn is c_2's, so cancelling c_1 leaves it alone.
  EXPECT_TRUE(m.Working(root_));
  held_.release();
  waitDone(3);
  done = kind("done");
  ASSERT_GE(done.size(), 3u);
  EXPECT_EQ(done[2].Get("key").Str(), "c_2");
  // That a turn does not start cannot be waited for, so a dropped message gets a short time in
  // which it would show.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(kind("done").size(), 3u);  // c_1's "and more" was dropped
  // Reliable once the third done event is in, because the manager clears the running turn before
  // it sends that event.
  EXPECT_FALSE(m.Working(root_));
  // The change record of every turn exists.
  for (const Value& d : kind("done"))
    EXPECT_TRUE(*store_->LoadChanges(d.Get("turnId").Str())) << d.Get("turnId").Str();
}

TEST_F(ManagerTest, ACancelledTurnIsDoneAndALackOfCreditCarriesTheBalance) {
  Manager m(deps());
  fake_.script("POST", kChat, answer({kHoldCall, finish("tool_calls")}));
  ASSERT_TRUE(m.Prompt(root_, "c_1", "t_1", "go", {}, "model-x"));
  held_.waitEntered(1);
  m.Cancel(root_, "c_2");  // another session: nothing
  EXPECT_TRUE(m.Working(root_));
  // `hold` is not stubborn here, so it returns when the turn's context ends, without a release.
  m.Cancel(root_, "c_1");
  waitDone(1);
  // Cancelling counts as a good end: ok is true, and no error or balance is present.
  EXPECT_EQ(jsval::Stringify(kind("done")[0]),
            R"({"key":"c_1","kind":"done","ok":true,"stopReason":"cancelled","turnId":"t_1"})");

  fake_.script("POST", kChat, {.Status = 402, .Body = R"({"error":{"message":"no credit"}})"});
  // Nothing runs any more, so this steer starts a turn at once with model-x, remembered from the
  // prompt.
  ASSERT_TRUE(m.Steer(root_, "c_1", "again", {}));
  waitDone(2);
  EXPECT_EQ(jsval::Stringify(kind("done")[1].Get("balance")), R"({"provider":"home","url":null})");
  EXPECT_EQ(kind("done")[1].Get("error").Str(), "no credit");
}

// The request must survive an answer of the wrong kind, take one right answer and refuse the next.
TEST_F(ManagerTest, PermissionsAreAnsweredOnceAndSettled) {
  ManagerDeps d = deps();
  const std::string shell =
      R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"s1","function":{"name":"shell","arguments":"{\"command\":\"true\"}"}}]}}]})";
  Manager m(d);
  fake_.script("POST", kChat, answer({shell, finish("tool_calls")}));
  fake_.script("POST", kChat, answer({text("ran"), finish("stop")}));
  ASSERT_TRUE(m.Prompt(root_, "c_1", "t_1", "go", {}, "model-x"));
  std::string id;
  {
    std::unique_lock l(mu_);
    cv_.wait_for(l, 10s, [&] {
      for (const Value& e : events_)
        if (e.Get("kind").Str() == "permission") id = e.Get("requestId").Str();
      return !id.empty();
    });
  }
  ASSERT_TRUE(std::regex_match(id, std::regex("r_[0-9a-z]{10}"))) << id;
  // The turn is blocked on its request, so no later event can follow.
  EXPECT_EQ(m.Running(root_).Events.back().Get("kind").Str(), "permission");
  // Wrong kind: refused, and the request stays open, which the next line depends on.
  EXPECT_TRUE(m.Answer(root_, id, Value::NewObject()).error().Is(ErrNotPending));
  ASSERT_TRUE(m.Permission(root_, id, "allow_once"));
  // The first answer removed the request under the manager's lock, so a repeat finds nothing.
  EXPECT_TRUE(m.Permission(root_, id, "allow_once").error().Is(ErrNotPending));
  waitDone(1);
  auto settled = kind("settled");
  ASSERT_EQ(settled.size(), 1u);
  EXPECT_EQ(settled[0].Get("what").Str(), "permission");
  auto tools = kind("update");
  bool completed = false;
  for (const Value& e : tools)
    completed |= e.Get("update").Get("sessionUpdate").Str() == "tool_call_update" &&
                 e.Get("update").Get("status").Str() == "completed";
  // Shows that the allowed command really ran to its end and was not merely let through.
  EXPECT_TRUE(completed);
}

TEST_F(ManagerTest, AQuestionOfAToolIsAnsweredThroughTheManager) {
  const std::string askCall =
      R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"q1","function":{"name":"ask_user","arguments":"{}"}}]}}]})";
  Manager m(deps());
  fake_.script("POST", kChat, answer({askCall, finish("tool_calls")}));
  fake_.script("POST", kChat, answer({text("thanks"), finish("stop")}));
  ASSERT_TRUE(m.Prompt(root_, "c_1", "t_1", "go", {}, "model-x"));
  Value question;
  {
    std::unique_lock l(mu_);
    cv_.wait_for(l, 10s, [&] {
      for (const Value& e : events_)
        if (e.Get("kind").Str() == "question") question = e;
      return !question.IsUndefined();
    });
  }
  ASSERT_FALSE(question.IsUndefined());
  // The question carries the id of the model's call, so a page can place it beside that call.
  EXPECT_EQ(question.Get("toolCallId").Str(), "q1");
  EXPECT_EQ(question.Get("message").Str(), "Blue or red?");
  std::string id = question.Get("requestId").Str();
  EXPECT_TRUE(m.Permission(root_, id, "allow_once").error().Is(ErrNotPending));
  Value answers = Value::NewObject();
  answers.Set("q1", Value::NewString("blue"));
  ASSERT_TRUE(m.Answer(root_, id, answers));
  waitDone(1);
  auto h = store_->LoadHistory("c_1");
  ASSERT_TRUE(h);
  // The third message is the tool's result, after the prompt and the assistant's call.
  EXPECT_EQ((*h)[2].Text(), R"({"q1":"blue"})");
  EXPECT_EQ(kind("settled").size(), 1u);
  auto log = store_->ReadLog("t_1", -1);
  bool noted = false;
  // The kind is built from the request's own kind plus "-answer". It is written before Answer
  // returns, so it is surely there after the turn.
  for (const std::string& line : *log) noted |= line.find(R"("kind":"question-answer")") != std::string::npos;
  EXPECT_TRUE(noted);
}

TEST_F(ManagerTest, AnUnansweredPermissionSettlesAfterTheWait) {
  ManagerDeps d = deps();
  // Replaces the default wait of 900 s, so the request runs out within the test.
  d.Wait = 50ms;
  const std::string shell =
      R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"s1","function":{"name":"shell","arguments":"{\"command\":\"true\"}"}}]}}]})";
  Manager m(d);
  fake_.script("POST", kChat, answer({shell, finish("tool_calls")}));
  fake_.script("POST", kChat, answer({text("ok"), finish("stop")}));
  ASSERT_TRUE(m.Prompt(root_, "c_1", "t_1", "go", {}, "model-x"));
  waitDone(1);
  // A request that ran out is settled too, so pages can take it down.
  ASSERT_EQ(kind("settled").size(), 1u);
  auto h = store_->LoadHistory("c_1");
  ASSERT_TRUE(h);
  // Silence counts as a refusal: the model is told the call was declined, and the turn goes on to
  // its second answer.
  EXPECT_EQ((*h)[2].Text(), std::string(kDeclined));
}

TEST_F(ManagerTest, ToolsThatFailToStartFailTheTurnWithItsPromptLogged) {
  ManagerDeps d = deps();
  // Fails when the turn first asks for its tools. No answer is scripted, since the turn ends on
  // this error.
  d.Tools = [](const std::filesystem::path&) -> Result<std::unique_ptr<Tools>> { return Fail("no server"); };
  Manager m(d);
  ASSERT_TRUE(m.Prompt(root_, "c_1", "t_1", "make it blue", {}, "model-x"));
  waitDone(1);
  EXPECT_EQ(kind("done")[0].Get("error").Str(), "no server");
  auto log = store_->ReadLog("t_1", -1);
  ASSERT_TRUE(log);
  ASSERT_FALSE(log->empty());
  // The prompt comes first in the log because the session is made only after it is written.
  EXPECT_NE(log->front().find(R"("kind":"prompt")"), std::string::npos) << log->front();
  EXPECT_NE(log->front().find(R"("text":"make it blue")"), std::string::npos) << log->front();
}

TEST_F(ManagerTest, RunningReplaysEachEventAsItWentOut) {
  std::vector<std::string> frames;
  // Five separate frames, "a" to "e", that a merging replay would join into one.
  for (int i = 0; i < 5; ++i) frames.push_back(text(std::string(1, static_cast<char>('a' + i))));
  frames.push_back(kHoldCall);
  frames.push_back(finish("tool_calls"));
  fake_.script("POST", kChat, answer(frames));
  Manager m(deps());
  ASSERT_TRUE(m.Prompt(root_, "c_1", "t_1", "go", {}, "model-x"));
  held_.waitEntered(1);
  // A page compares the replay's tail with what its socket brought one event for one, so the
  // replay must hold the very events sent, text chunks unmerged.
  RunningTurn r = m.Running(root_);
  std::vector<std::string> sent, replayed;
  for (const Value& e : kind("update")) sent.push_back(jsval::Stringify(e));
  for (const Value& e : r.Events) replayed.push_back(jsval::Stringify(e));
  EXPECT_EQ(replayed, sent);
  ASSERT_EQ(r.Events.size(), 6u);  // five chunks, then the tool call
  EXPECT_EQ(r.Events[4].Get("update").Get("content").Get("text").Str(), "e");
  // Scripted before the release, as the turn asks for its next answer as soon as `hold` returns.
  fake_.script("POST", kChat, answer({text("x"), finish("stop")}));
  held_.release();
  waitDone(1);
}

TEST_F(ManagerTest, CloseWithAStuckTurnReturnsAndClosesItsToolsAnyway) {
  held_.Stubborn = true;
  fake_.script("POST", kChat, answer({kHoldCall, finish("tool_calls")}));
  auto m = std::make_unique<Manager>(deps());
  ASSERT_TRUE(m->Prompt(root_, "c_1", "t_1", "go", {}, "model-x"));
  held_.waitEntered(1);
  auto start = std::chrono::steady_clock::now();
  m->Close();
  auto took = std::chrono::steady_clock::now() - start;
  // The stubborn call ignores cancelling, so Close waits its full 5 s; the bounds leave room for
  // timer error below and a slow machine above.
  EXPECT_GE(took, 4900ms);
  EXPECT_LT(took, 7s);
  {
    std::lock_guard l(held_.Mu);
    EXPECT_TRUE(held_.Closed);  // although the turn still runs its call
  }
  EXPECT_TRUE(m->Prompt(root_, "c_2", "t_2", "x", {}, "m").error().Is(ErrClosed));
  // The destructor closes again, but returns at once because the manager is already closed.
  m.reset();
  held_.release();
  // The turn's thread outlives the manager and still uses held_ and the event list, so its done
  // event must arrive before the fixture goes.
  waitDone(1);
}

}  // namespace
}  // namespace fw::agent
