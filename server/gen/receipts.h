// The receipt a finished media request answers with: what was made, where it landed and how long
// it lasts, keys in a fixed order, never a money figure.
//   gen::Summary receipt = gen::receiptFor(root, "image", clean, result);
//   auto text = gen::show(receipt);   // indented by two spaces, money keys dropped at any depth
#pragma once

#include <string_view>

namespace fw::gen {

// What a speech receipt says when no transcript lies beside the recording.
inline constexpr std::string_view kNoTranscript =
    "none: the service does not time words; `get asr --src` makes one";

}  // namespace fw::gen
