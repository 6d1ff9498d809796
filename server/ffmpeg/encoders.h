// The encoders the local ffmpeg offers, as its listing names them (a name in the listing says the
// build has the encoder, not that this machine's hardware can run it).
//
//   ffmpeg::EncoderCache encoders;
//   if (encoders.Get().contains("libmp3lame")) ...
#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/tools.h"

namespace fw::ffmpeg {

// The names in the text of "ffmpeg -hide_banner -encoders": the second word of every line after the
// "------" line.
std::set<std::string> ParseEncoders(std::string_view listing);

// Runs "ffmpeg -hide_banner -encoders" with the tools' ffmpeg (30 s at most). Errors: ffmpeg
// missing, timed out or exiting with a code other than 0.
Result<std::set<std::string>> ListEncoders(const ToolPaths& tools);

// The listing of one run of the program, made once it first succeeds. Safe to call from any task.
class EncoderCache {
 public:
  explicit EncoderCache(ToolPaths tools) : tools_(std::move(tools)) {}
  // The cached listing; before one succeeded, a new listing (empty when it fails, tried again on the
  // next call).
  std::set<std::string> Get();

 private:
  const ToolPaths tools_;
  std::mutex mu_;  // guards got_; held while the listing runs, so callers at once share one run
  std::optional<std::set<std::string>> got_;
};

}  // namespace fw::ffmpeg
