/*
 * Checks reading and writing chat messages, the rules for ids and picture types, and the decoding
 * of a streamed answer. The decoder tests feed server-sent events to DecodeStream, mostly through
 * decode, which gathers the Decoded result and the deltas so that both can be compared. Input
 * comes from strings in memory, from a reader that breaks off with an error, and from a fake
 * gateway that sends its events with pauses. Errors are compared by text, by ErrorId or by detail,
 * since callers can tell them apart in these ways.
 */
#include "agent/stream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "agent/internal.h"
#include "agent/message.h"
#include "home/fake_testing.h"
#include "home/gateway.h"

namespace fw::agent {
namespace {

namespace fs = std::filesystem;

// The outcome of one decode beside the deltas its callback saw, in call order, as (content,
// reasoning) pairs.
struct Got {
  Decoded d;
  std::vector<std::pair<std::string, std::string>> deltas;
};

// The callback's views are copied into strings, because the deltas are looked at after the reader
// and its buffer are gone.
Got decode(std::string_view sse) {
  StringReader r(sse);
  Got g;
  g.d = DecodeStream(r, [&](std::string_view c, std::string_view re) { g.deltas.emplace_back(c, re); });
  return g;
}

// One content event with the blank line that closes it. The text goes into the JSON as it stands,
// so a caller must pass nothing that needs escaping. It carries no finish reason: a stream of
// these alone ends in ErrUnexpectedEOF.
std::string content(std::string_view text) {
  return "data: {\"choices\":[{\"delta\":{\"content\":\"" + std::string(text) + "\"}}]}\n\n";
}

// Writing need not give the input back: spaces go, a missing content becomes null, and a
// tool_call_id given first is written after the content.
TEST(MessageTest, ContentFormsReadAndWrite) {
  struct Case {
    std::string in;
    std::string err;   // "" when it reads
    std::string back;  // what writing it again gives
  } cases[] = {
      {R"({"role":"user","content":"hi"})", "", R"({"role":"user","content":"hi"})"},
      {R"({"role":"user","content":  null  })", "", R"({"role":"user","content":null})"},
      {R"({"role":"assistant"})", "", R"({"role":"assistant","content":null})"},
      {R"({"role":"user","content":[{"type":"text","text":"a"},{"type":"image_url","image_url":{"url":"data:x"}}]})",
       "",
       R"({"role":"user","content":[{"type":"text","text":"a"},{"type":"image_url","image_url":{"url":"data:x"}}]})"},
      {R"({"role":"user","content":7})", "agent: content 必须是字符串或数组", ""},
      {R"({"role":"user","content":{"a":1}})", "agent: content 必须是字符串或数组", ""},
      {R"({"role":"user","content":true})", "agent: content 必须是字符串或数组", ""},
      {R"({"tool_call_id":"c1","role":"tool","content":"ok"})", "",
       R"({"role":"tool","content":"ok","tool_call_id":"c1"})"},
      {R"({"role":"assistant","content":null,"tool_calls":[{"id":"a","type":"function","function":{"name":"f","arguments":"{}"}}]})",
       "",
       R"({"role":"assistant","content":null,"tool_calls":[{"id":"a","type":"function","function":{"name":"f","arguments":"{}"}}]})"},
  };
  for (const auto& c : cases) {
    auto m = ParseMessage(c.in);
    // A row with an error must fail with exactly that text; its `back` is not looked at.
    if (!c.err.empty()) {
      ASSERT_FALSE(m) << c.in;
      EXPECT_EQ(m.error().text(), c.err);
      continue;
    }
    ASSERT_TRUE(m) << c.in << ": " << m.error().text();
    EXPECT_EQ(MessageJSON(*m), c.back);
  }
  // Index 3 is the row whose content is an array of a text and a picture; a row put in before it
  // would shift this index.
  auto parts = ParseMessage(cases[3].in);
  ASSERT_TRUE(parts);
  const auto& list = std::get<std::vector<Part>>(parts->Content);
  EXPECT_FALSE(list[0].IsImage());
  EXPECT_TRUE(list[1].IsImage());
}

// An id may have 120 characters but not 121, and an empty one is refused, as are slashes, dots,
// spaces and letters past ASCII. Extensions are matched by case, so "PNG" gives nothing.
TEST(MessageTest, IdsAndPictureTypes) {
  EXPECT_TRUE(ValidID("local:abc-DEF_9"));
  EXPECT_TRUE(ValidID(std::string(120, 'a')));
  EXPECT_FALSE(ValidID(std::string(121, 'a')));
  for (std::string bad : {"", "a/b", "a.b", "..", "a b", "é"}) EXPECT_FALSE(ValidID(bad)) << bad;
  EXPECT_EQ(ExtOfMIME("image/jpeg"), "jpg");
  EXPECT_EQ(ExtOfMIME("image/gif"), "");
  EXPECT_EQ(MIMEOfExt("webp"), "image/webp");
  EXPECT_EQ(MIMEOfExt("PNG"), "");
}

// Several rows put a second content event after "[DONE]": a decoder that read on would give "ab"
// where "a" is expected.
TEST(DecodeStreamTest, EndsAndSkips) {
  struct Case {
    std::string name, sse;
    std::string err;  // "" for a good end
    std::string text;
  } cases[] = {
      {"done without blank", content("a") + "data:[DONE]\n" + content("b"), "", "a"},
      {"done with blank", content("a") + "data: [DONE]\n" + content("b"), "", "a"},
      {"skips blank data, events and comments",
       "event: message\n: comment\nid: 4\ndata:   \n" + content("a") + "data: [DONE]\n", "", "a"},
      {"finish reason without done",
       content("a") + "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\n", "", "a"},
      {"neither: unexpected EOF keeps the text", content("Hel") + content("lo"), "unexpected EOF", "Hello"},
      {"carriage returns and a last line without line feed",
       "data: {\"choices\":[{\"delta\":{\"content\":\"x\"}}]}\r\r\ndata: [DONE]", "", "x"},
      {"not JSON", content("a") + "data: {nope\n", "解析模型流帧失败:", "a"},
      {"wrong kind", "data: {\"choices\":[{\"delta\":{\"content\":5}}]}\n", "解析模型流帧失败:", ""},
      {"error without type", "data: {\"error\":{\"message\":\"boom\"}}\n", "模型流出错:boom", ""},
      {"error with type", "data: {\"error\":{\"message\":\"boom\",\"type\":\"rate\"}}\n",
       "模型流出错(rate):boom", ""},
  };
  for (const auto& c : cases) {
    Got g = decode(c.sse);
    EXPECT_EQ(g.d.Completion.Text, c.text) << c.name;
    if (c.err.empty()) {
      // The streamed message is evaluated only when the expectation fails, so an empty Err is not
      // dereferenced here.
      EXPECT_FALSE(g.d.Err) << c.name << ": " << g.d.Err->text();
    } else {
      ASSERT_TRUE(g.d.Err) << c.name;
      // Compared as a prefix, because the JSON parser's own words follow "解析模型流帧失败:".
      EXPECT_TRUE(g.d.Err->text().starts_with(c.err)) << c.name << ": " << g.d.Err->text();
    }
  }
  Got eof = decode(content("x"));
  EXPECT_TRUE(eof.d.Err->Is(ErrUnexpectedEOF));
  Got typed = decode("data: {\"error\":{\"message\":\"m\",\"type\":\"t\"}}\n");
  ASSERT_NE(typed.d.Err->Detail<StreamError>(), nullptr);
  EXPECT_EQ(typed.d.Err->Detail<StreamError>()->Type, "t");
}

// One stream mixes the cases, so that what a frame leaves behind is seen to survive the later
// ones.
TEST(DecodeStreamTest, DeltasReasoningUsageAndToolCalls) {
  std::string sse =
      "data: {\"choices\":[{\"delta\":{\"reasoning_content\":\"\",\"reasoning\":\"think\"}}]}\n"
      "data: {\"choices\":[{\"delta\":{\"reasoning_content\":\"more\",\"reasoning\":\"ignored\"}}]}\n"
      "data: {\"choices\":[{\"delta\":{\"reasoning_content\":\"\",\"reasoning\":\"\",\"content\":\"Hi\"}}]}\n"
      "data: {\"choices\":[{\"delta\":{\"content\":\"\"}}]}\n"
      "data: "
      "{\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":1,\"function\":{\"name\":\"b\",\"arguments\":\"{"
      "\\\"x\\\"\"}}]}}]}\n"
      "data: "
      "{\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"first\",\"type\":\"x\",\"function\":{"
      "\"name\":\"a\"}}]}}]}\n"
      "data: "
      "{\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":1,\"function\":{\"arguments\":\":1}\"}}]}}]}\n"
      "data: "
      "{\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"second\",\"function\":{\"name\":\"z\"}"
      "}]}}]}\n"
      "data: {\"usage\":{\"prompt_tokens\":1,\"completion_tokens\":2,\"total_tokens\":3}}\n"
      "data: "
      "{\"choices\":[{\"delta\":{},\"finish_reason\":\"tool_calls\"},{\"delta\":{\"content\":\"no\"}}]}\n"
      "data: {\"usage\":{\"prompt_tokens\":4,\"completion_tokens\":5,\"total_tokens\":9}}\n"
      "data: [DONE]\n";
  Got g = decode(sse);
  ASSERT_FALSE(g.d.Err) << g.d.Err->text();
  const Completion& c = g.d.Completion;
  EXPECT_EQ(c.Reasoning, "thinkmore");
  EXPECT_EQ(c.Text, "Hi");
  // Three calls from all these frames: an empty reasoning_content falls back to reasoning, a
  // non-empty one wins over it, and frames with empty content, tool calls or usage alone make no
  // call. The "no" of the second choice is dropped.
  EXPECT_EQ(g.deltas,
            (std::vector<std::pair<std::string, std::string>>{{"", "think"}, {"", "more"}, {"Hi", ""}}));
  // Index 1 arrived before index 0, yet the calls come out by index.
  ASSERT_EQ(c.ToolCalls.size(), 2u);
  EXPECT_EQ(c.ToolCalls[0].ID, "first");  // a later id for the same index does not count
  EXPECT_EQ(c.ToolCalls[0].Function.Name, "a");
  // No arguments ever came for index 0, so it gets an empty object; likewise the "x" sent as its
  // type gives way to "function".
  EXPECT_EQ(c.ToolCalls[0].Function.Arguments, "{}");
  EXPECT_EQ(c.ToolCalls[0].Type, "function");
  EXPECT_EQ(c.ToolCalls[1].ID, "call_1");
  // Joined from two frames: {"x" and then :1}.
  EXPECT_EQ(c.ToolCalls[1].Function.Arguments, "{\"x\":1}");
  EXPECT_EQ(c.FinishReason, "tool_calls");
  ASSERT_TRUE(c.Usage);
  // The later usage frame replaces the earlier one, whose total was 3.
  EXPECT_EQ(c.Usage->Total, 9);
  EXPECT_TRUE(c.Started);

  // Tool calls only still count as started, and are finished when the stream breaks off.
  Got cut = decode("data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"function\":{\"name\":\"f\"}}]}}]}\n");
  EXPECT_TRUE(cut.d.Err->Is(ErrUnexpectedEOF));
  EXPECT_TRUE(cut.d.Completion.Started);
  ASSERT_EQ(cut.d.Completion.ToolCalls.size(), 1u);
  // The frame gave neither index nor id: the index counts as 0, and the id is made from it.
  EXPECT_EQ(cut.d.Completion.ToolCalls[0].ID, "call_0");
  EXPECT_TRUE(cut.deltas.empty());
}

TEST(DecodeStreamTest, LineLimitIsEightMebibytesWithTheLineFeed) {
  std::string head = "data: {\"choices\":[{\"delta\":{\"content\":\"";
  std::string tail = "\"},\"finish_reason\":\"stop\"}]}";
  // The 1 is the line feed: 8388608 - 39 (head) - 28 (tail) - 1 leaves 8388540 bytes of text.
  std::string fill(kMaxStreamLine - head.size() - tail.size() - 1, 'x');
  std::string exact = head + fill + tail + "\n";
  ASSERT_EQ(exact.size(), kMaxStreamLine);
  Got ok = decode(exact);
  // The tail's finish reason makes the end of the stream a good one without "[DONE]".
  EXPECT_FALSE(ok.d.Err) << ok.d.Err->text();
  EXPECT_EQ(ok.d.Completion.Text.size(), fill.size());

  Got over = decode(head + fill + "y" + tail + "\n");
  ASSERT_TRUE(over.d.Err);
  EXPECT_EQ(over.d.Err->text(), "SSE 单行超过 8 MiB");
  // Without a line feed the line is as long as its bytes: the same limit holds.
  Got last = decode(head + fill + "yy" + tail);
  // The second "y" stands in for the missing line feed, so this line too has 8388609 bytes.
  ASSERT_TRUE(last.d.Err);
  EXPECT_TRUE(last.d.Err->Is(ErrLineTooLong));
}

// A reader that fails after its bytes.
class Failing : public Reader {
 public:
  explicit Failing(std::string bytes) : bytes_(std::move(bytes)), in_(bytes_) {}
  Result<std::size_t> Read(char* buf, std::size_t n) override {
    auto k = in_.Read(buf, n);
    // A read of 0 bytes means the end of the stream; turned into an error here, it reaches the
    // decoder after the bytes have been delivered.
    if (k && *k == 0) return Fail("link broke");
    return k;
  }

 private:
  // Must stay declared before in_, which is built as a view of it; members are initialised in
  // declaration order.
  std::string bytes_;
  StringReader in_;
};

TEST(DecodeStreamTest, ReaderErrorKeepsThePartialReply) {
  Failing r(content("part"));
  // With no callback to hand deltas to, the text must still be assembled.
  Decoded d = DecodeStream(r, nullptr);
  ASSERT_TRUE(d.Err);
  EXPECT_EQ(d.Err->text(), "link broke");
  EXPECT_EQ(d.Completion.Text, "part");
}

// The gateway stand-in streams events apart in time; what the account client copies out decodes
// to the reply, and the deltas come as the events do.
TEST(DecodeStreamTest, ReadsAStreamedChatFromTheGateway) {
  home::testing::FakeHome fake;
  // The process id keeps test processes running side by side out of each other's directory.
  fs::path dir = fs::temp_directory_path() / ("fw-agent-stream-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  home::Client client = home::New(
      home::Config{.HomeBase = fake.origin(), .CloudBase = fake.origin(), .OEM = "drell", .Dir = dir});
  ASSERT_TRUE(client.Use(fake.tokenFor("138"), "138"));
  using home::testing::SSE;
  fake.script(
      "POST", std::string(home::testing::kGatewayPrefix) + "chat/completions",
      {.Type = "text/event-stream",
       .Pieces = {SSE(R"({"choices":[{"delta":{"content":"Hel"}}]})"),
                  SSE(R"({"choices":[{"delta":{"content":"lo"},"finish_reason":"stop"}]})"), SSE("[DONE]")},
       .Gap = std::chrono::milliseconds(50)});
  std::string body;
  std::vector<std::chrono::steady_clock::time_point> arrivals;
  auto st = home::ChatStream(client, Context(), R"({"model":"m","stream":true})",
                             [&](std::string_view piece) -> Status {
                               // Copied at once, as the piece is only a view handed to the
                               // callback.
                               body.append(piece);
                               arrivals.push_back(std::chrono::steady_clock::now());
                               return {};
                             });
  ASSERT_TRUE(st) << st.error().text();
  // At least two rather than exactly three, since the transport may join or split what was sent.
  EXPECT_GE(arrivals.size(), 2u);  // the events came apart, not as one answer
  Got g = decode(body);
  EXPECT_FALSE(g.d.Err);
  EXPECT_EQ(g.d.Completion.Text, "Hello");
  EXPECT_EQ(g.d.Completion.FinishReason, "stop");
  // "lo" shares its frame with the finish reason and is still handed on; "[DONE]" makes no delta.
  EXPECT_EQ(g.deltas.size(), 2u);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace fw::agent
