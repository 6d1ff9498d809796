/*
 * Pins the size estimate, the compaction limit, the split and the transcript to exact numbers.
 * Messages are built to a known JSON length, so that a test can sit right on a limit and then just
 * beyond it. No model is called: the summary request is only compared as text.
 */
#include "agent/compact.h"

#include <gtest/gtest.h>

#include "agent/internal.h"
#include "agent/request.h"

namespace fw::agent {
namespace {

Message said(std::string role, std::string text) {
  return Message{.Role = std::move(role), .Content = std::move(text)};
}

// A user message whose JSON is exactly `bytes` long (`{"role":"user","content":""}` is 28).
Message sized(std::size_t bytes) { return said("user", std::string(bytes - 28, 'x')); }

TEST(Compact, EstimateCountsJSONBytesAndPicturesFlat) {
  EXPECT_EQ(Estimate({sized(300)}), 100);
  EXPECT_EQ(Estimate({sized(301), sized(301)}), 200) << "the bytes are summed before dividing";
  Message pic{.Role = "user",
              .Content = std::vector<Part>{
                  Part{.Type = "image_url", .Image = ImageURL{"data:" + std::string(90000, 'A')}}}};
  // The 90,000 characters of picture data must leave no trace in the size; the picture counts as a
  // flat 1,000 instead.
  MsgSize s = msgSize(pic);
  EXPECT_EQ(s.Pictures, 1);
  EXPECT_EQ(Estimate({pic}), static_cast<long long>(s.Bytes / 3 + 1000));
  EXPECT_LT(s.Bytes, 100u) << "a picture's URL is not counted";
}

TEST(Compact, CompactionIsDueOnlyAboveTheLimit) {
  // A system message's JSON is 30 bytes around its prompt.
  std::string exact(76000 * 3 - 30, 'p');
  // The JSON is 228,000 bytes, an estimate of exactly 76,000, which is not yet above
  // kCompactAbove. Three more bytes make it 76,001, and a 30-byte message makes it 76,010.
  EXPECT_FALSE(NeedsCompact(exact, {}));
  EXPECT_TRUE(NeedsCompact(exact + "ppp", {}));
  EXPECT_TRUE(NeedsCompact(exact, {sized(30)}));
}

TEST(Compact, TheKeptTailBeginsAtAPersonsMessage) {
  Message call = said("assistant", "");
  call.ToolCalls = {ToolCall{.ID = "c1", .Function = {"film_get", "{}"}}};
  // About 23,300 by estimate, so this answer alone exceeds kKeepTail. The split then moves back
  // past the call to the user message "now".
  Message big{.Role = "tool", .Content = std::string(70000, 'r'), .ToolCallID = "c1"};
  auto [older, kept] =
      SplitForCompact({said("user", "start"), said("assistant", "ok"), said("user", "now"), call, big});
  ASSERT_EQ(older.size(), 2u);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].Text(), "now");

  // Here the walk back ends at the first message, so nothing is split off.
  auto [none, all] = SplitForCompact({said("user", "start"), call, big});
  EXPECT_TRUE(none.empty()) << "the first message is never where the kept part begins";
  EXPECT_EQ(all.size(), 3u);
  EXPECT_TRUE(SplitForCompact({said("user", "a"), said("user", "b")}).first.empty()) << "too small to split";
}

TEST(Compact, WorthSummarisingAndTheTranscript) {
  EXPECT_FALSE(worthCompacting({}));
  // Large enough by size, but refused because it is a lone summary.
  EXPECT_FALSE(worthCompacting({SummaryMessage(std::string(30000, 's'))}));
  // 5,999 / 3 rounds down to 1,999, just below kWorthSummary; 6,000 bytes reach it.
  EXPECT_FALSE(worthCompacting({sized(5999)}));
  EXPECT_TRUE(worthCompacting({sized(6000)}));

  Message call = said("assistant", "checking");
  call.ToolCalls = {ToolCall{.ID = "c1", .Function = {"film_get", R"({"id":"f1"})"}}};
  // The last part has no text and must add nothing to the transcript, not even a line feed.
  Message pic{.Role = "user",
              .Content = std::vector<Part>{Part{.Type = "text", .Text = "see"},
                                           Part{.Type = "image_url", .Image = ImageURL{"a.png"}},
                                           Part{.Type = "text"}}};
  std::string longTool = "é" + std::string(2000, 'r');  // code points, not bytes, are counted
  // The tool text has 2,001 code points, one too many. The 2,000 kept are the two-byte "é" and
  // 1,999 letters, hence the 2,001 bytes expected below.
  auto req = SummaryRequest({pic, call, said("tool", longTool)});
  ASSERT_EQ(req.size(), 2u);
  EXPECT_EQ(req[0].Role, "system");
  EXPECT_EQ(req[1].Text(),
            "Summarize this conversation:\n\nUSER: see\n[image]\n\nASSISTANT: checking\n"
            "→ film_get({\"id\":\"f1\"})\n\nTOOL: " +
                longTool.substr(0, 2001) + "…[truncated]\n\n");
  EXPECT_EQ(cutRunes("日本語", 2), "日本…[truncated]");
  EXPECT_EQ(cutRunes("日本", 2), "日本");
}

}  // namespace
}  // namespace fw::agent
