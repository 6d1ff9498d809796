/*
 * Gets the names of the encoders ffmpeg lists and keeps the first listing that succeeds. A call to
 * the cache takes the lock, runs the program if nothing is stored yet, and hands its output to the
 * parser. A run that cannot start, times out or exits with another code than 0 stores nothing.
 */
#include "ffmpeg/encoders.h"

#include <chrono>

#include "base/format.h"
#include "base/process.h"

namespace fw::ffmpeg {

std::set<std::string> ParseEncoders(std::string_view listing) {
  std::set<std::string> names;
  bool table = false;
  while (!listing.empty()) {
    std::size_t nl = listing.find('\n');
    std::string_view line = listing.substr(0, nl);
    // A last line without a newline takes all the remaining text, which ends the loop.
    listing.remove_prefix(nl == std::string_view::npos ? listing.size() : nl + 1);
    std::size_t at = line.find_first_not_of(" \t");
    if (at == std::string_view::npos) continue;
    line.remove_prefix(at);
    if (!table) {
      table = line.starts_with("------");
      continue;
    }
    // "V....D h264_nvenc NVIDIA" splits at the first blank into flags and the rest; flags with
    // nothing after them give no name.
    std::size_t flagsEnd = line.find_first_of(" \t");
    if (flagsEnd == std::string_view::npos) continue;
    std::string_view rest = line.substr(flagsEnd);
    std::size_t from = rest.find_first_not_of(" \t");
    if (from == std::string_view::npos) continue;
    rest.remove_prefix(from);
    names.emplace(rest.substr(0, rest.find_first_of(" \t\r")));
  }
  return names;
}

Result<std::set<std::string>> ListEncoders(const ToolPaths& tools) {
  auto r = Run(ProcessOptions{.argv = {tools.Ffmpeg, "-hide_banner", "-encoders"}, .err = Stdio::Null}, {},
               std::chrono::seconds(30));
  if (!r) return Fail(r.error());
  if (r->timedOut) return Fail("ffmpeg -encoders: no answer within 30 s");
  if (r->code != 0) return Fail(Sprintf("ffmpeg -encoders exited with %d", r->code));
  return ParseEncoders(r->out);
}

std::set<std::string> EncoderCache::Get() {
  std::lock_guard<std::mutex> l(mu_);
  if (got_) return *got_;
  auto listed = ListEncoders(tools_);
  if (!listed) return {};
  got_ = std::move(*listed);
  return *got_;
}

}  // namespace fw::ffmpeg
