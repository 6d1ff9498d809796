// The receipt a finished media request answers with: what was made, where it landed and how long
// it lasts, keys in a fixed order, never a money figure.
//   gen::Summary receipt = gen::receiptFor(root, "image", clean, result);
//   auto text = gen::show(receipt);   // indented by two spaces, money keys dropped at any depth
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "gen/errors.h"

namespace fw::gen {

// What a speech receipt says when no transcript lies beside the recording.
inline constexpr std::string_view kNoTranscript =
    "none: the service does not time words; `get asr --src` makes one";

// Whether a key names money (budget, balance, spent, plan, planName, price, prices, usd, cost,
// costUsd, charged).
bool isMoneyKey(std::string_view k);

// The printed receipt: the summary as JSON without money keys, indented by two spaces, numbers as
// the browser prints them, "<", ">" and "&" unescaped. Errors: a value that cannot be JSON.
Result<std::string> show(const Summary& s);

// The receipt of a run, after landing (its lengths are those measured on disk).
Summary receiptFor(const std::filesystem::path& root, std::string_view verb, const jsval::Value& args,
                   const RunResult& result);

// The receipt of a tts or asr request: src, dur, voiceId (tts) or text (asr), skip, note and the
// transcript beside src (or kNoTranscript).
Obj speechReceipt(const std::filesystem::path& root, std::string_view verb, const std::string& src,
                  const Obj& summary);

}  // namespace fw::gen
