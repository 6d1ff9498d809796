#include "agent/request.h"

#include <gtest/gtest.h>

#include <atomic>

#include "agent/gateway_testing.h"
#include "agent/request_internal.h"
#include "base/encode.h"

namespace fw::agent {
namespace {

using home::testing::Canned;
using home::testing::SSE;
using namespace std::chrono_literals;

using testing::kChat;

// The text goes into the JSON unescaped, so it must hold no quote, backslash or control character.
std::string textFrame(std::string_view text) {
  return SSE(R"({"choices":[{"delta":{"content":")" + std::string(text) + R"("}}]})");
}

// The text is part 0 and the picture part 1, an order the StripOldImages test relies on. The
// picture is already a data URL, so a sent body can be searched for it.
Message pictureMessage(std::string_view text) {
  return Message{.Role = "user",
                 .Content = std::vector<Part>{
                     Part{.Type = "text", .Text = std::string(text)},
                     Part{.Type = "image_url", .Image = ImageURL{"data:image/png;base64,AAAA"}}}};
}

// A turn's requester against the account service stand-in on loopback; waits are recorded, not slept.
class RequestTest : public testing::GatewayTest {
 protected:
  // The default stall time is far longer than a test runs; only the stall test passes a short one,
  // so no other test can stall by being slow.
  RequestDeps deps(std::chrono::milliseconds stall = 5min) {
    return RequestDeps{.Chat = chat(),
                       .Sleep =
                           [this](const Context&, std::chrono::milliseconds d) {
                             waits_.push_back(d);
                             // Runs after the wait is recorded and before call goes on, so a test
                             // can change something, such as cancel, exactly in the middle of a
                             // retry wait.
                             if (onSleep_) onSleep_();
                           },
                       .Stall = stall};
  }
  Requester requester(std::chrono::milliseconds stall = 5min) {
    Requester r(ctx_, deps(stall), &*store_, "model-x");
    r.Emit = [this](jsval::Value u) { updates_.push_back(jsval::Stringify(u)); };
    return r;
  }
  // Wires the hooks as a turn does. The body is passed as a function, not a string, so that a
  // retry can be built with the Keep that shrinkImages has just lowered. The lambdas may hold r by
  // reference because call returns before ask does.
  Called ask(Requester& r) {
    return r.call([&] { return r.body("You edit films."); },
                  [&](std::string_view c, std::string_view t) { r.onDelta(c, t); },
                  [&] { return r.shrinkImages(); });
  }
  std::size_t requests() { return fake_.to(kChat).size(); }

  std::vector<std::chrono::milliseconds> waits_;
  std::function<void()> onSleep_;
  std::vector<std::string> updates_;
};

TEST_F(RequestTest, RefusalsAreRetriedWithTheirWaitsOrEndTheTurn) {
  using Header = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::string name;
    std::vector<Canned> refusals;  // answered before the stand-in's own streamed "Hello"
    // The exact waits in order; an empty list means the first failure was final.
    std::vector<std::chrono::milliseconds> waits;
    std::string error;  // empty: the answer arrives
    bool balance = false;
  };
  const std::string busy = R"({"error":{"message":"gateway busy"}})";
  // Two retries are allowed, so a third 503 ends the turn with its own text. A Retry-After of 30
  // is capped at 10 s, one of 3 is used as it is, and a bare 429 waits like a 503. The torn stream
  // is a 200 that closes without a single frame, which counts as an unexpected end and is retried.
  std::vector<Case> cases = {
      {"503 twice", {{.Status = 503, .Body = busy, .Times = 2}}, {2s, 5s}, ""},
      {"503 thrice", {{.Status = 503, .Body = busy, .Times = 3}}, {2s, 5s}, "gateway busy"},
      {"429 after 30", {{.Status = 429, .Body = busy, .Headers = Header{{"Retry-After", "30"}}}}, {10s}, ""},
      {"429 after 3", {{.Status = 429, .Body = busy, .Headers = Header{{"Retry-After", "3"}}}}, {3s}, ""},
      {"429 bare", {{.Status = 429, .Body = busy}}, {2s}, ""},
      {"502 then 504", {{.Status = 502, .Body = busy}, {.Status = 504, .Body = busy}}, {2s, 5s}, ""},
      {"400", {{.Status = 400, .Body = R"({"error":{"message":"bad model"}})"}}, {}, "bad model"},
      {"402", {{.Status = 402, .Body = R"({"error":{"message":"no credit"}})"}}, {}, "no credit", true},
      {"torn stream", {{.Status = 200, .Type = "text/event-stream", .Pieces = {""}}}, {2s}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one fixture, so the waits of the row before must go first.
    waits_.clear();
    // Each row scripts just as many refusals as it has failing attempts, three for "503 thrice"
    // and one for "400", so none is left over to answer the next row.
    for (const Canned& k : c.refusals) fake_.script("POST", kChat, k);
    Requester r = requester();
    Called got = ask(r);
    EXPECT_EQ(waits_, c.waits);
    if (c.error.empty()) {
      EXPECT_FALSE(got.Stop);
      EXPECT_EQ(got.Answer.Text, "Hello");
    } else {
      ASSERT_TRUE(got.Stop && got.Out);
      EXPECT_FALSE(got.Out->Ok);
      EXPECT_EQ(got.Out->Error, c.error);
      EXPECT_EQ(got.Out->Balance, c.balance);
    }
  }
}

TEST_F(RequestTest, TooLargeDropsPicturesOnceAndRetriesAtOnce) {
  const std::string big = R"({"error":{"message":"request too large"}})";
  {
    fake_.script("POST", kChat, {.Status = 413, .Body = big});
    Requester r = requester();
    r.History = {pictureMessage("a"), pictureMessage("b"), pictureMessage("c")};
    Called got = ask(r);
    EXPECT_FALSE(got.Stop);
    // Halving starts from the three pictures the request really carried, not from the Keep of 5,
    // which would give 2: 3 / 2 rounds down to 1.
    EXPECT_EQ(r.Keep, 1);
    EXPECT_TRUE(waits_.empty());
    auto sent = fake_.to(kChat);
    ASSERT_EQ(sent.size(), 2u);
    std::string second = sent[1].Body;
    auto count = [&](std::string_view what) {
      int n = 0;
      for (auto at = second.find(what); at != std::string::npos; at = second.find(what, at + 1)) ++n;
      return n;
    };
    // With Keep at 1, the retry carries one picture and a placeholder for each of the other two;
    // the texts stay.
    EXPECT_EQ(count("data:image/png"), 1);
    EXPECT_EQ(count(R"({"type":"text","text":"[image omitted]"})"), 2);
    // The newest picture is the one kept.
    EXPECT_LT(second.find("[image omitted]"), second.find("data:image/png"));
  }
  {
    // The second 413 meets a request that was already made smaller, so it ends the turn. Keep
    // staying at 1 shows that there was no second halving, which would have made it 0.
    fake_.script("POST", kChat, {.Status = 413, .Body = big, .Times = 2});
    Requester r = requester();
    r.History = {pictureMessage("a"), pictureMessage("b"), pictureMessage("c")};
    Called got = ask(r);
    ASSERT_TRUE(got.Out);
    EXPECT_EQ(got.Out->Error, "request too large");
    EXPECT_EQ(r.Keep, 1);
  }
  {
    // With no picture to drop, shrinkImages returns false, so the first 413 is final and Keep is
    // left alone.
    fake_.script("POST", kChat, {.Status = 413, .Body = big});
    Requester r = requester();
    r.History = {Message{.Role = "user", .Content = std::string("no pictures")}};
    Called got = ask(r);
    ASSERT_TRUE(got.Out);
    EXPECT_EQ(got.Out->Error, "request too large");
    EXPECT_EQ(r.Keep, 5);
  }
}

TEST_F(RequestTest, AStalledStreamIsRetriedUntilTextWasShown) {
  // Nothing at all within the stall time: cancelled and asked again, which answers.
  fake_.script(
      "POST", kChat,
      {.Status = 200, .Type = "text/event-stream", .Pieces = {"", textFrame("late")}, .Gap = 1500ms});
  // The 200 ms stall time is well below the 1500 ms gap, so the watch cancels the stream before
  // "late" is sent.
  Requester quiet = requester(200ms);
  Called first = ask(quiet);
  EXPECT_FALSE(first.Stop);
  EXPECT_EQ(first.Answer.Text, "Hello");
  EXPECT_EQ(waits_, std::vector<std::chrono::milliseconds>{2s});

  // Text shown, then silence: the turn ends and the text stays with the answer.
  waits_.clear();
  fake_.script("POST", kChat,
               {.Status = 200,
                .Type = "text/event-stream",
                .Pieces = {textFrame("Half"), textFrame(" more")},
                .Gap = 1500ms});
  Requester r = requester(200ms);
  Called got = ask(r);
  ASSERT_TRUE(got.Out);
  EXPECT_EQ(got.Out->Error, "The model stopped responding.");
  EXPECT_EQ(got.Answer.Text, "Half");
  // No wait means no retry: asking again after "Half" was shown would stream a second answer
  // behind it.
  EXPECT_TRUE(waits_.empty());
}

TEST_F(RequestTest, CancellingDuringARetryWaitEndsAsCancelled) {
  fake_.script("POST", kChat, {.Status = 503, .Body = "{}", .Times = 3});
  // The recorded sleep returns at once, so call itself has to notice the ended context before it
  // sends again; one request in total proves that it does.
  onSleep_ = [this] { cancel_(); };
  Requester r = requester();
  Called got = ask(r);
  ASSERT_TRUE(got.Out);
  // Being cancelled is a way to end, not a failure, so Ok is true and the reason tells it apart.
  EXPECT_TRUE(got.Out->Ok);
  EXPECT_EQ(got.Out->StopReason, "cancelled");
  EXPECT_EQ(requests(), 1u);
}

TEST_F(RequestTest, CancellingDuringAStreamEndsAsCancelledAtOnce) {
  fake_.script("POST", kChat,
               {.Status = 200,
                .Type = "text/event-stream",
                .Pieces = {textFrame("Hi"), textFrame(" there")},
                .Gap = 5s});
  Requester r = requester();
  // The first update, "Hi", cancels the turn from inside the delta callback, while the second
  // frame is still 5 s away. Finishing within 4.5 s shows that nobody waited for that frame.
  r.Emit = [this](jsval::Value) { cancel_(); };
  auto began = std::chrono::steady_clock::now();
  Called got = ask(r);
  ASSERT_TRUE(got.Out);
  EXPECT_EQ(got.Out->StopReason, "cancelled");
  EXPECT_EQ(got.Answer.Text, "Hi");
  EXPECT_LT(std::chrono::steady_clock::now() - began, 4500ms) << "the gateway call ends with the request";
}

// One frame carries both kinds with the content written first, yet the thought must come out
// first. The finishing frame has an empty delta and adds no update, hence exactly two.
TEST_F(RequestTest, DeltasBecomeThoughtThenMessageChunks) {
  fake_.script("POST", kChat,
               {.Status = 200,
                .Type = "text/event-stream",
                .Pieces = {SSE(R"({"choices":[{"delta":{"content":"A","reasoning_content":"think"}}]})"),
                           SSE(R"({"choices":[{"delta":{},"finish_reason":"stop"}]})"), SSE("[DONE]")}});
  Requester r = requester();
  Called got = ask(r);
  EXPECT_FALSE(got.Stop);
  ASSERT_EQ(updates_.size(), 2u);
  EXPECT_EQ(updates_[0],
            R"({"content":{"text":"think","type":"text"},"sessionUpdate":"agent_thought_chunk"})");
  EXPECT_EQ(updates_[1], R"({"content":{"text":"A","type":"text"},"sessionUpdate":"agent_message_chunk"})");
}

TEST_F(RequestTest, BodyCarriesPromptHistoryAndTools) {
  auto stored = store_->SaveImage("image/png", "PNGDATA");
  ASSERT_TRUE(stored);
  Requester r = requester();
  // The blank schema of the first tool must be sent as {"type":"object"}, the second one's as it
  // was given.
  r.Specs = {{"film_get", "Reads the film.", "  "},
             {"clip_add", "Adds.", R"({"type":"object","required":["x"]})"}};
  // One picture is in the store and one is not: the first becomes a data URL, the missing one a
  // text part instead of an error.
  r.History = {Message{.Role = "user",
                       .Content = std::vector<Part>{
                           Part{.Type = "image_url", .Image = ImageURL{*stored}},
                           Part{.Type = "image_url", .Image = ImageURL{".film/chat/images/gone.png"}}}}};
  auto body = r.body("Prompt");
  ASSERT_TRUE(body) << body.error().text();
  // The whole text is compared, so the order of the keys counts too.
  EXPECT_EQ(
      *body,
      R"({"model":"model-x","messages":[{"role":"system","content":"Prompt"},)"
      R"({"role":"user","content":[{"type":"image_url","image_url":{"url":"data:image/png;base64,)" +
          Base64("PNGDATA") +
          R"("}},{"type":"text","text":"[image omitted]"}]}],)"
          R"("tools":[{"type":"function","function":{"name":"film_get","description":"Reads the film.","parameters":{"type":"object"}}},)"
          R"({"type":"function","function":{"name":"clip_add","description":"Adds.","parameters":{"type":"object","required":["x"]}}}],)"
          R"("stream":true,"max_tokens":16000})");
  // A schema that is not JSON fails the whole body rather than dropping the tool.
  r.Specs = {{"bad", "", "{not json"}};
  EXPECT_FALSE(r.body("Prompt"));
}

TEST(StripOldImages, KeepsTheNewestPicturesAndEveryText) {
  std::vector<Message> msgs = {pictureMessage("one"), pictureMessage("two"),
                               Message{.Role = "assistant", .Content = std::string("ok")},
                               pictureMessage("three"), pictureMessage("four")};
  // Only messages with pictures count towards the 2 kept, so the assistant's text between them
  // uses up no place: "four" and "three" keep theirs, "two" and "one" lose them.
  auto out = StripOldImages(msgs, 2);
  std::vector<bool> pictures;
  for (const Message& m : out) pictures.push_back(hasImage(m));
  EXPECT_EQ(pictures, (std::vector<bool>{false, false, false, true, true}));
  const auto& first = std::get<std::vector<Part>>(out[0].Content);
  EXPECT_EQ(first[0].Text, "one");
  EXPECT_EQ(first[1].Text, "[image omitted]");
  EXPECT_TRUE(hasImage(msgs[0])) << "the input is left as it was";
  // Keeping 0 strips even the newest picture.
  EXPECT_EQ(StripOldImages(msgs, 0)[4].Content.index(), 2u);
  EXPECT_FALSE(hasImage(StripOldImages(msgs, 0)[4]));
}

}  // namespace
}  // namespace fw::agent
