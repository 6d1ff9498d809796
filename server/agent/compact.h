// Keeping a long conversation inside the model's context: sizes are estimated from the JSON length
// of the messages (no tokenizer), the older part of a conversation that grew too large is
// summarised by the model and replaced by the summary, and only the newest picture-carrying
// messages keep their pictures in requests (StripOldImages, beside the requests).
//   if (agent::NeedsCompact(prompt, history)) { auto [older, kept] = agent::SplitForCompact(history); ... }
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/message.h"

namespace fw::agent {

// Above this estimate of the system prompt and the history a step compacts first.
inline constexpr long long kCompactAbove = 76000;
// The kept newest part is the shortest tail whose estimate exceeds this.
inline constexpr long long kKeepTail = 19999;
// An older part estimated below this is not worth a summary.
inline constexpr long long kWorthSummary = 2000;
inline constexpr int kSummaryMaxTokens = 2000;

struct MsgSize {
  std::size_t Bytes = 0;  // of the message's JSON with every picture's URL emptied
  int Pictures = 0;
};
// The sum of the messages' bytes divided by 3 (rounded down) plus 1000 for each picture.
long long Estimate(const std::vector<Message>& msgs);
// Whether a system message of `systemPrompt` followed by the history is estimated above kCompactAbove.
bool NeedsCompact(std::string_view systemPrompt, const std::vector<Message>& history);
// The older part and the kept part; the older part is empty when nothing can be split off. The kept
// part begins at a "user" message that is not the first of the history.
std::pair<std::vector<Message>, std::vector<Message>> SplitForCompact(const std::vector<Message>& history);
// The system message with the summary instructions and the user message with the transcript.
std::vector<Message> SummaryRequest(const std::vector<Message>& older);
// The user message that stands for the summarised part.
Message SummaryMessage(std::string_view summary);

}  // namespace fw::agent
