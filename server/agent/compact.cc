/*
 * Estimates how much of the model's context a conversation takes, picks the point where its older
 * part can be split off, and builds the messages that ask for and carry the summary. Sizes all
 * come from msgSize by way of Estimate, which the limit, the split and the worth check share. The
 * transcript is made with contentText and cutRunes, so pictures become a short marker and long
 * texts are shortened.
 */
#include "agent/compact.h"

#include <cctype>

#include "agent/internal.h"

namespace fw::agent {

namespace {

constexpr std::string_view kSummaryInstructions =
    "You are summarising the earlier part of a conversation between a person and an assistant that "
    "edits a film in Frindlewick, so that the assistant can carry on from your summary alone. Write in "
    "the person's language. Cover, in this order: the person's goal; what has been done so far (files "
    "and clips changed, media made); the current state of the film; what is still unfinished; and the "
    "person's stated preferences and decisions. Keep names, ids, paths and numbers exactly as they "
    "are. Stay within 600 words. Reply with the summary only.";

// The byte length of the UTF-8 sequence that begins with `lead` (1 for a stray byte).
std::size_t runeLength(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

}  // namespace

MsgSize msgSize(const Message& m) {
  // Works on a copy, because the picture URLs are emptied before the JSON is measured and the
  // caller's message must keep them.
  Message bare = m;
  MsgSize size;
  if (auto* parts = std::get_if<std::vector<Part>>(&bare.Content))
    for (Part& p : *parts)
      if (p.IsImage()) {
        p.Image->URL.clear();
        ++size.Pictures;
      }
  size.Bytes = MessageJSON(bare).size();
  return size;
}

long long Estimate(const std::vector<Message>& msgs) {
  long long bytes = 0, pictures = 0;
  for (const Message& m : msgs) {
    MsgSize s = msgSize(m);
    bytes += static_cast<long long>(s.Bytes);
    pictures += s.Pictures;
  }
  return bytes / 3 + 1000 * pictures;
}

bool NeedsCompact(std::string_view systemPrompt, const std::vector<Message>& history) {
  // The prompt is measured as a whole message, so its JSON wrapping counts too.
  std::vector<Message> all{Message{.Role = "system", .Content = std::string(systemPrompt)}};
  all.insert(all.end(), history.begin(), history.end());
  return Estimate(all) > kCompactAbove;
}

std::pair<std::vector<Message>, std::vector<Message>> SplitForCompact(const std::vector<Message>& history) {
  long long sum = 0;
  std::ptrdiff_t at = -1;
  for (std::ptrdiff_t i = std::ssize(history) - 1; i >= 0; --i) {
    // Each message is rounded down by itself, so the sum can fall slightly below Estimate of the
    // whole tail: three messages of 301 bytes give 300 here, 301 together.
    sum += Estimate({history[static_cast<std::size_t>(i)]});
    if (sum > kKeepTail) {
      at = i;
      break;
    }
  }
  // The kept part starts at a person's message, so no tool answer loses the call that asked for it.
  while (at > 0 && history[static_cast<std::size_t>(at)].Role != "user") --at;
  // -1 means that the history never exceeded kKeepTail, 0 that no later user message was found;
  // either way all of it is kept.
  if (at <= 0) return {{}, history};
  auto cut = history.begin() + at;
  return {std::vector<Message>(history.begin(), cut), std::vector<Message>(cut, history.end())};
}

bool worthCompacting(const std::vector<Message>& older) {
  if (older.empty()) return false;
  // A lone summary is left as it is, however long, instead of being summarised again.
  if (older.size() == 1 && older[0].Role == "user" && contentText(older[0].Content).starts_with("<summary>"))
    return false;
  return Estimate(older) >= kWorthSummary;
}

std::string contentText(const MessageContent& c) {
  if (const auto* s = std::get_if<std::string>(&c)) return *s;
  std::string out;
  if (const auto* parts = std::get_if<std::vector<Part>>(&c))
    for (const Part& p : *parts) {
      // An empty text part would otherwise add a blank line.
      if (!p.IsImage() && p.Text.empty()) continue;
      if (!out.empty()) out += '\n';
      out += p.IsImage() ? "[image]" : p.Text;
    }
  return out;
}

std::string cutRunes(std::string_view s, std::size_t n) {
  std::size_t at = 0;
  for (std::size_t runes = 0; at < s.size(); ++runes) {
    // Checked only while text remains, so a text of exactly `n` code points comes back without the
    // mark.
    if (runes == n) return std::string(s.substr(0, at)) + "…[truncated]";
    at += runeLength(static_cast<unsigned char>(s[at]));
  }
  return std::string(s);
}

std::vector<Message> SummaryRequest(const std::vector<Message>& older) {
  std::string t = "Summarize this conversation:\n\n";
  for (const Message& m : older) {
    // toupper is undefined for negative values, hence the cast through unsigned char.
    for (char c : m.Role) t += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    t += ": " + cutRunes(contentText(m.Content), m.Role == "tool" ? 2000 : 4000) + "\n";
    for (const ToolCall& c : m.ToolCalls)
      t += "→ " + c.Function.Name + "(" + cutRunes(c.Function.Arguments, 2000) + ")\n";
    t += "\n";
  }
  return {Message{.Role = "system", .Content = std::string(kSummaryInstructions)},
          Message{.Role = "user", .Content = std::move(t)}};
}

Message SummaryMessage(std::string_view summary) {
  // worthCompacting recognises a summary by this opening tag, so the two must change together.
  return Message{.Role = "user", .Content = "<summary>\n" + std::string(summary) + "\n</summary>"};
}

}  // namespace fw::agent
