#include "agent/textframe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "agent/internal.h"
#include "agent/stream.h"
#include "base/encode.h"
#include "base/utf16.h"

namespace fw::agent {
namespace {

struct DecodeOutcome {
  Decoded d;
  std::vector<std::pair<std::string, std::string>> deltas;
};

// Hands the bytes on in pieces of 1 to 300 bytes, so that the reader's buffer ends anywhere in a
// line, as a network stream's does.
class PieceReader : public Reader {
 public:
  PieceReader(std::string_view bytes, unsigned seed, std::size_t most)
      : bytes_(bytes), rng_(seed), most_(most) {}
  Result<std::size_t> Read(char* buf, std::size_t n) override {
    std::size_t k = std::min({n, bytes_.size(), std::uniform_int_distribution<std::size_t>(1, most_)(rng_)});
    std::copy_n(bytes_.data(), k, buf);
    bytes_.remove_prefix(k);
    return k;
  }

 private:
  std::string_view bytes_;
  std::mt19937 rng_;
  std::size_t most_;
};

// The stream decoded whole from memory, or through a PieceReader seeded with `pieces` when given.
DecodeOutcome decodeWith(const std::string& sse, bool scan, unsigned pieces = 0, std::size_t most = 300) {
  StringReader whole(sse);
  PieceReader cut(sse, pieces, most);
  DecodeOutcome o;
  o.d = decodeStream(
      pieces ? static_cast<Reader&>(cut) : whole,
      [&](std::string_view c, std::string_view re) { o.deltas.emplace_back(c, re); }, scan);
  return o;
}

// The stream decoded with the scan (read in pieces when `pieces` is given) and with every frame
// parsed in full reads alike.
void expectAlike(const std::string& sse, unsigned pieces = 0, std::size_t most = 300) {
  DecodeOutcome fast = decodeWith(sse, true, pieces, most), full = decodeWith(sse, false);
  SCOPED_TRACE(sse);
  ASSERT_EQ(fast.d.Err.has_value(), full.d.Err.has_value());
  if (full.d.Err) {
    EXPECT_EQ(fast.d.Err->text(), full.d.Err->text());
  }
  const Completion &a = fast.d.Completion, &b = full.d.Completion;
  EXPECT_EQ(a.Text, b.Text);
  EXPECT_EQ(a.Reasoning, b.Reasoning);
  EXPECT_EQ(a.FinishReason, b.FinishReason);
  EXPECT_EQ(a.Started, b.Started);
  EXPECT_EQ(a.Usage.has_value(), b.Usage.has_value());
  ASSERT_EQ(a.ToolCalls.size(), b.ToolCalls.size());
  for (std::size_t i = 0; i < a.ToolCalls.size(); ++i) {
    EXPECT_EQ(a.ToolCalls[i].ID, b.ToolCalls[i].ID);
    EXPECT_EQ(a.ToolCalls[i].Function.Name, b.ToolCalls[i].Function.Name);
    EXPECT_EQ(a.ToolCalls[i].Function.Arguments, b.ToolCalls[i].Function.Arguments);
  }
  EXPECT_EQ(fast.deltas, full.deltas);
}

std::string sse(const std::vector<std::string>& frames) {
  std::string out;
  for (const auto& f : frames) out += "data: " + f + "\n\n";
  return out;
}

// Frames of every shape a gateway sends, and the odd ones the scan must leave to the full parse.
const std::vector<std::string> kFrames = {
    R"({"id":"c1","object":"chat.completion.chunk","created":1712345678,"model":"m","choices":[{"index":0,"delta":{"role":"assistant","content":""},"logprobs":null,"finish_reason":null}]})",
    R"({"choices":[{"delta":{"content":"Hi"}}]})",
    R"({ "choices" : [ { "delta" : { "content" : "a\nb" } } ] } )",
    R"({"choices":[{"delta":{"content":"line\n\"q\" \\ \/ \b\f\r\t \u0041\u00e9\u4e2d"}}]})",
    R"({"choices":[{"delta":{"content":"中文 text ✓ \uFFFD"}}]})",
    "{\"choices\":[{\"delta\":{\"content\":\"\xef\xbf\xbd real replacement\"}}]}",
    "{\"choices\":[{\"delta\":{\"content\":\"bad \xff byte\"}}]}",
    "{\"choices\":[{\"delta\":{\"content\":\"cut \xe4\xb8\"}}]}",
    "{\"choices\":[{\"delta\":{\"content\":\"ctl \x01\"}}]}",
    R"({"choices":[{"delta":{"content":"\ud83d\ude00 emoji"}}]})",
    R"({"choices":[{"delta":{"content":"\ud800 lone"}}]})",
    R"({"choices":[{"delta":{"content":"\x bad escape"}}]})",
    R"({"choices":[{"delta":{"content":"\u12"}}]})",
    R"({"choices":[{"delta":{"content":null,"reasoning_content":"think"}}]})",
    R"({"choices":[{"delta":{"reasoning_content":"","reasoning":"other"}}]})",
    R"({"choices":[{"delta":{"reasoning_content":"first","reasoning":"second"}}]})",
    R"({"choices":[{"delta":{"reasoning_content":"x","reasoning":7}}]})",
    R"({"choices":[{"delta":{"reasoning_content":"","reasoning":7}}]})",
    R"({"choices":[{"delta":{"content":7}}]})",
    R"({"choices":[{"delta":{"content":"a","content":"b"}}]})",
    R"({"choices":[{"delta":{"content":null,"content":"b"}}]})",
    R"({"choices":[{"delta":{"cont\u0065nt":"escaped key"}}]})",
    R"({"choices":[{"delta":{},"finish_reason":"stop"}]})",
    R"({"choices":[{"delta":{},"finish_reason":5}]})",
    R"({"choices":[{"delta":{"content":"x"},"finish_reason":"length","finish_reason":null}]})",
    R"({"choices":[{"delta":{"content":"x"}},{"delta":{"content":"y"}}]})",
    R"({"choices":[]})",
    R"({"choices":[null]})",
    R"({"choices":null})",
    R"({"choices":{}})",
    R"({"choices":[{"delta":null}]})",
    R"({"choices":[{"delta":"text"}]})",
    R"({"usage":null,"error":null,"choices":[{"delta":{"content":"u"}}]})",
    R"({"usage":{"prompt_tokens":3,"completion_tokens":4,"total_tokens":7},"choices":[]})",
    R"({"error":{"message":"overloaded","type":"server"}})",
    R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"t","function":{"name":"f","arguments":"{}"}}]}}]})",
    R"({"choices":[{"delta":{"content":"x","extra":{"nested":true}}}]})",
    R"({"meta":[1,2],"choices":[{"delta":{"content":"x"}}]})",
    R"({"n":-0.5e+3,"m":0,"k":1E9,"choices":[{"delta":{"content":"num"}}]})",
    R"({"n":01,"choices":[{"delta":{"content":"num"}}]})",
    R"({"n":1.,"choices":[{"delta":{"content":"num"}}]})",
    R"({"n":-,"choices":[{"delta":{"content":"num"}}]})",
    R"({"t":true,"f":false,"z":null,"choices":[{"delta":{"content":"lit"}}]})",
    R"({"t":tru,"choices":[{"delta":{"content":"lit"}}]})",
    R"({"choices":[{"delta":{"content":"x"}}]} trailing)",
    R"({"choices":[{"delta":{"content":"x"}}]},)",
    R"({"choices":[{"delta":{"content":"x"}})",
    R"({"choices":[{"delta":{"content":"x)",
    R"([1,2])",
    R"("text")",
    R"({})",
    R"({"choices":[{"delta":{"content":"x",}}]})",
    R"({"id":"a\u00e9\ud800","choices":[{"delta":{"content":"skipped key text may be odd"}}]})",
    "{\"id\":\"\xff\",\"choices\":[{\"delta\":{\"content\":\"bad bytes in a skipped text\"}}]}",
    R"({"choices":[{"delta":{"content":"x"}}],"choices":[{"delta":{"content":"y"}}]})",
};

TEST(TextFrameTest, CommonFramesAreScannedInPlace) {
  TextFrameRoom room;
  TextFrame t;
  ASSERT_TRUE(ScanTextFrame(kFrames[0], &t, &room));
  EXPECT_EQ(t.Content, "");
  std::string plain = R"({"choices":[{"delta":{"content":"Hi"}}]})";
  ASSERT_TRUE(ScanTextFrame(plain, &t, &room));
  EXPECT_EQ(t.Content, "Hi");
  EXPECT_TRUE(t.Content.data() >= plain.data() && t.Content.data() < plain.data() + plain.size())
      << "a text without escapes is viewed in the frame, not copied";
  ASSERT_TRUE(ScanTextFrame(kFrames[3], &t, &room));
  EXPECT_EQ(t.Content, "line\n\"q\" \\ / \b\f\r\t A\xc3\xa9\xe4\xb8\xad");
  ASSERT_TRUE(ScanTextFrame(kFrames[15], &t, &room));
  EXPECT_EQ(t.Reasoning, "first");
  ASSERT_TRUE(ScanTextFrame(kFrames[14], &t, &room));
  EXPECT_EQ(t.Reasoning, "other");
  ASSERT_TRUE(ScanTextFrame(kFrames[22], &t, &room));
  EXPECT_EQ(t.FinishReason, "stop");
  for (int i : {6, 9, 10, 19, 20, 21, 25, 33, 34, 35, 36, 44})
    EXPECT_FALSE(ScanTextFrame(kFrames[i], &t, &room)) << kFrames[i];
}

TEST(TextFrameTest, ScanAndFullParseDecodeEveryFrameAlike) {
  for (const auto& f : kFrames) {
    expectAlike(sse({f}));
    expectAlike(sse({f, R"({"choices":[{"delta":{"content":"after"},"finish_reason":"stop"}]})"}) +
                "data: [DONE]\n\n");
  }
}

// Frames put together from the pieces a gateway sends, with white space, repeats, odd types,
// escapes, broken bytes and cuts thrown in.
class FrameMaker {
 public:
  explicit FrameMaker(unsigned seed) : rng_(seed) {}

  // A frame of one fixed shape whose content's string is made of pieces that may end it early or
  // break it: a stream of these takes the road of frames shaped like the last one.
  std::string shaped() {
    static const char* kRaw[] = {"\"", "}", "]", ",\"content\":\"", "\"}}]}", " ", "\\\"", "\\"};
    std::string body = text();
    body = body.substr(1, body.size() - 2);
    if (pick(3) == 0) body.insert(pick(static_cast<int>(body.size()) + 1), kRaw[pick(8)]);
    return R"({"id":"c","choices":[{"index":0,"delta":{"content":")" + body + R"("}}]})";
  }

  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  // A shaped frame whose text is sometimes made long, so that its bytes are scanned in bulk.
  std::string shapedLong() {
    std::string f = shaped();
    if (pick(2)) f.insert(f.find(":\"") + 10 + pick(3), std::string(pick(300), 'a'));
    return f;
  }

  std::string frame() {
    std::string f = object({"id", "object", "created", "model", "usage", "error", "choices", "choices", "x"},
                           [&](const std::string& key) { return topValue(key); });
    if (pick(20) == 0) f = f.substr(0, pick(static_cast<int>(f.size()) + 1));
    if (pick(30) == 0) f.insert(pick(static_cast<int>(f.size()) + 1), 1, static_cast<char>(pick(256)));
    return f;
  }

 private:
  std::string ws() {
    static const char* kSpaces[] = {"", "", "", " ", "\t", "\r\n ", "  "};
    return kSpaces[pick(7)];
  }

  template <typename Value>
  std::string object(const std::vector<std::string>& keys, Value&& value) {
    std::string out = "{" + ws();
    int n = pick(5);
    for (int i = 0; i < n; ++i) {
      const std::string& key = keys[pick(static_cast<int>(keys.size()))];
      if (i) out += "," + ws();
      out += "\"" + key + "\"" + ws() + ":" + ws() + value(key) + ws();
    }
    return out + "}";
  }

  std::string text() {
    static const char* kPieces[] = {
        "a",       " ",       "\\n", "\\\"", "\\\\",     "\\/", "\\u0041", "\\u4e2d",      "\\ud83d\\ude00",
        "\\ud800", "\\udc00", "中",  "\xff", "\xe4\xb8", "\\x", "\x01",    "\xef\xbf\xbd", "\xf0\x9f\x98\x80",
        "\\u00",   "\\t"};
    std::string out = "\"";
    int n = pick(6);
    for (int i = 0; i < n; ++i) out += kPieces[pick(20)];
    return out + "\"";
  }

  std::string scalar() {
    static const char* kScalars[] = {"0", "-1.5e3", "01", "1.", "true", "false", "null", "nul", "7"};
    if (pick(2)) return text();
    return kScalars[pick(9)];
  }

  std::string textOrOther() {
    switch (pick(6)) {
      case 0:
        return "null";
      case 1:
        return scalar();
      case 2:
        return "{}";
      default:
        return text();
    }
  }

  std::string topValue(const std::string& key) {
    if (key == "choices") {
      if (pick(8) == 0) return scalar();
      std::string out = "[" + ws();
      int n = pick(8) == 0 ? 2 : pick(8) == 0 ? 0 : 1;
      for (int i = 0; i < n; ++i) {
        if (i) out += ",";
        out += pick(15) == 0 ? "null" : choice();
      }
      return out + ws() + "]";
    }
    if (key == "usage" || key == "error") {
      if (pick(3)) return "null";
      return key == "usage" ? R"({"prompt_tokens":1,"completion_tokens":2,"total_tokens":3})"
                            : R"({"message":"m"})";
    }
    if (key == "x" && pick(3) == 0) return "[1,{\"a\":2}]";
    return scalar();
  }

  std::string choice() {
    return object({"index", "delta", "delta", "finish_reason", "logprobs"}, [&](const std::string& key) {
      if (key == "delta") return pick(10) == 0 ? scalar() : delta();
      if (key == "finish_reason") return pick(2) ? std::string("null") : textOrOther();
      return scalar();
    });
  }

  std::string delta() {
    return object({"role", "content", "content", "reasoning_content", "reasoning", "tool_calls", "y"},
                  [&](const std::string& key) {
                    if (key == "tool_calls")
                      return std::string(R"([{"index":0,"function":{"name":"f","arguments":"{}"}}])");
                    if (key == "role" || key == "y") return scalar();
                    return textOrOther();
                  });
  }

  std::mt19937 rng_;
};

TEST(TextFrameTest, GeneratedFramesDecodeAlikeWithAndWithoutTheScan) {
  FrameMaker make(20261217);
  TextFrameRoom room;
  TextFrame t;
  int scanned = 0;
  constexpr int kFramesMade = 30000;
  for (int i = 0; i < kFramesMade; ++i) {
    std::string f = make.frame();
    if (ScanTextFrame(f, &t, &room)) scanned++;
    expectAlike(sse({f}));
    if (HasFatalFailure() || HasNonfatalFailure()) return;
  }
  // Enough of both roads are taken for the comparison to mean something.
  EXPECT_GT(scanned, kFramesMade / 20);
  EXPECT_LT(scanned, kFramesMade * 19 / 20);
}

TEST(TextFrameTest, FramesShapedLikeTheLastDecodeAlike) {
  FrameMaker make(7);
  for (int round = 0; round < 2000; ++round) {
    std::vector<std::string> frames{R"({"id":"c","choices":[{"index":0,"delta":{"content":"first"}}]})"};
    for (int i = 0; i < 8; ++i) frames.push_back(make.shaped());
    expectAlike(sse(frames));
    if (HasFatalFailure() || HasNonfatalFailure()) return;
  }
  TextFrameRoom room;
  TextFrame t;
  ASSERT_TRUE(ScanTextFrame(R"({"id":"c","choices":[{"delta":{"content":"a"}}]})", &t, &room));
  ASSERT_TRUE(room.Shaped);
  EXPECT_EQ(room.Before, R"({"id":"c","choices":[{"delta":{"content":")");
  EXPECT_EQ(room.After, R"(}}]})");
  ASSERT_TRUE(ScanTextFrame(R"({"id":"c","choices":[{"delta":{"content":"b\n"}}]})", &t, &room));
  EXPECT_EQ(t.Content, "b\n");
  EXPECT_FALSE(ScanTextFrame(R"({"id":"c","choices":[{"delta":{"content":"a","content":"b"}}]})", &t, &room));
}

}  // namespace
}  // namespace fw::agent

namespace fw::agent {
namespace {

// Streams of shaped frames in lines written every way an event stream allows, read whole and in
// pieces that end anywhere: the lines taken straight from the buffer read as the parsed ones do.
TEST(TextFrameTest, LinesShapedLikeTheLastDecodeAlikeHoweverWritten) {
  static const char* kStarts[] = {"data: ", "data:", "data:  ", "data:\t", " data: "};
  static const char* kEnds[] = {"\n\n", "\n", "\r\n\r\n", "\r\n", " \n\n", "\n\n\n", "\r\r\n"};
  static const char* kOthers[] = {": keep-alive\n", "event: delta\n", "id: 7\n", "data:\n", "\r\n"};
  FrameMaker make(11);
  for (int round = 0; round < 600; ++round) {
    std::string sse;
    const char *start = kStarts[0], *end = kEnds[0];
    for (int i = 0; i < 40; ++i) {
      if (make.pick(6) == 0) start = kStarts[make.pick(5)];
      if (make.pick(6) == 0) end = kEnds[make.pick(7)];
      if (make.pick(10) == 0) sse += kOthers[make.pick(5)];
      sse += start + make.shapedLong() + end;
    }
    switch (make.pick(3)) {
      case 0:
        sse += "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\n\ndata: [DONE]\n\n";
        break;
      case 1:
        sse.resize(sse.size() - make.pick(40));  // cut off, the last line perhaps without its line feed
        break;
    }
    expectAlike(sse);
    expectAlike(sse, static_cast<unsigned>(round) + 1);
    if (HasFatalFailure() || HasNonfatalFailure()) return;
  }
}

// Long deltas land in their places among short ones and those of every other frame, read whole and
// in pieces large enough for long lines to lie whole in the reader's buffer, whether they fill the
// buffers they lie in or are few in them.
TEST(TextFrameTest, LongDeltasKeepTheirPlaceAmongTheOthers) {
  std::mt19937 rng(5);
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  const char* kOthers[] = {
      R"({"choices":[{"delta":{"reasoning_content":"thinking"}}]})",
      R"({"choices":[{"delta":{"content":"esc\n\u4e2d"}}]})",
      R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"name":"f","arguments":"{}"}}]}}]})",
      R"({"choices":[{"delta":{"content":"other shape"},"finish_reason":null}]})",
  };
  for (int round = 0; round < 40; ++round) {
    int longShare = pick(4);  // of 4: none, few, many, all
    std::string sse;
    for (int i = 0; sse.size() < 300000; ++i) {
      std::string text;
      if (pick(4) < longShare)
        text = std::string(1024 + pick(6000), static_cast<char>('a' + i % 26));
      else
        text = std::string(1 + pick(40), static_cast<char>('A' + i % 26));
      if (pick(20) == 0) text[pick(static_cast<int>(text.size()))] = '\x01';  // declined: a control
      sse += R"(data: {"id":"c","choices":[{"delta":{"content":")" + text + "\"}}]}\n\n";
      if (pick(30) == 0) sse += std::string("data: ") + kOthers[pick(4)] + "\n\n";
    }
    if (pick(2)) sse += "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n";
    expectAlike(sse);
    expectAlike(sse, static_cast<unsigned>(round) + 1, 40000);
    if (HasFatalFailure() || HasNonfatalFailure()) return;
  }
}

// A text that runs past the bytes scanned at a time ends at the first byte that is not plain text,
// wherever it lies.
TEST(TextFrameTest, LongTextsEndAtTheirFirstStopAtEveryOffset) {
  // Plain ends, escapes, controls, and UTF-8 well-formed and not: overlong, a surrogate, past
  // U+10FFFF, cut short, a stray continuation byte.
  for (std::string stop :
       {"\"", "\\n", "\x01", "\n", "\\u0041", "\xc3\xa9", "\xe4\xb8\xad", "\xf0\x9f\x98\x80", "\xef\xbf\xbd",
        "\xff", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xf5\x80\x80\x80",
        "\xe4\xb8", "\x80", "\xed\x9f\xbf", "\xf4\x8f\xbf\xbf"}) {
    std::vector<std::string> frames{R"({"choices":[{"delta":{"content":"first"}}]})"};
    for (std::size_t n = 0; n < 200; ++n)
      frames.push_back(R"({"choices":[{"delta":{"content":")" + std::string(n, 'a') + stop + R"(z"}}]})");
    expectAlike(sse(frames));
    if (HasFatalFailure() || HasNonfatalFailure()) return;
  }
}

// Every byte pair past ASCII, and three- and four-byte sequences around each edge of the ranges
// UTF-8 allows, read in a text where a 32-byte block begins and across the end of one: the scan
// reads the text exactly when it is well-formed.
TEST(TextFrameTest, TextsPastAsciiAreReadExactlyWhenWellFormed) {
  auto plain = [](unsigned char b) { return b >= 0x20 && b != '"' && b != '\\'; };
  std::vector<std::string> seqs;
  for (int a = 0x80; a < 0x100; ++a) {
    seqs.push_back(std::string(1, static_cast<char>(a)));
    for (int b = 0x20; b < 0x100; ++b)
      if (plain(static_cast<unsigned char>(b))) seqs.push_back({static_cast<char>(a), static_cast<char>(b)});
  }
  const int kEdges[] = {0x41, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0, 0xe4, 0xff};
  for (int a : {0xc2, 0xdf, 0xe0, 0xe1, 0xec, 0xed, 0xee, 0xef, 0xf0, 0xf1, 0xf3, 0xf4, 0xf5, 0xf8})
    for (int b = 0x80; b < 0x100; ++b)
      for (int c : kEdges) {
        std::string seq{static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)};
        seqs.push_back(seq);
        for (int d : kEdges) seqs.push_back(seq + static_cast<char>(d));
      }
  TextFrameRoom room;
  TextFrame t;
  for (std::size_t pad : {0, 30, 62}) {
    for (const auto& seq : seqs) {
      std::string text = std::string(pad, 'a') + seq + "z";
      bool read = ScanTextFrame(R"({"choices":[{"delta":{"content":")" + text + R"("}}]})", &t, &room);
      ASSERT_EQ(read, IsUtf8(text)) << pad << " " << Hex(seq);
      if (read) {
        ASSERT_EQ(t.Content, text);
      }
    }
  }
}

TEST(TextFrameTest, ShapedLinesAreTakenOnlyWholeAndAlike) {
  LineShape shape{.Before = R"(data: {"choices":[{"delta":{"content":")", .After = "}}]}\n", .Shaped = true};
  const std::string line = R"(data: {"choices":[{"delta":{"content":"Hi"}}]})";
  const std::string escaped = R"(data: {"choices":[{"delta":{"content":"a\"b\u4e2d"}}]})";
  struct Case {
    std::string bytes;
    std::size_t length;  // of the line taken, 0 for none
    std::string content;
  } cases[] = {
      {line + "\ndata: next", line.size() + 1, "Hi"},
      {line + "\n", line.size() + 1, "Hi"},
      {escaped + "\n", escaped.size() + 1, "a\"b\xe4\xb8\xad"},
      {R"(data: {"choices":[{"delta":{"content":""}}]})"
       "\n",
       45, ""},
      {line, 0, ""},           // not whole yet
      {line + "\r\n", 0, ""},  // another line end
      {line + " \n", 0, ""},   // white space the shape did not have
      {"data:  " + line.substr(6) + "\n", 0, ""},
      {"data: {\"choices\":[{\"delta\":{\"content\":\"a\nb\"}}]}\n", 0, ""},  // a raw line feed ends it
      {R"(data: {"choices":[{"delta":{"content":"a","x":1}}]})"
       "\n",
       0, ""},
      {"data: {\"choices\":[{\"delta\":{\"content\":\"\xff\"}}]}\n", 0, ""},
  };
  for (const auto& c : cases) {
    std::string room;
    std::string_view content;
    EXPECT_EQ(ScanShapedLine(c.bytes, shape, &content, &room), c.length) << c.bytes;
    if (c.length) {
      EXPECT_EQ(content, c.content) << c.bytes;
    }
  }
  std::string_view content;
  std::string room;
  EXPECT_EQ(ScanShapedLine(line + "\n", LineShape{}, &content, &room), 0u) << "no shape taken yet";
}

}  // namespace
}  // namespace fw::agent
