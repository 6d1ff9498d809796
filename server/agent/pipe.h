// An in-memory pipe between the task that receives a streamed answer (writing) and the task that
// decodes it (reading); the reading end is an agent::Reader.
//
//   agent::Pipe pipe;
//   std::thread in([&] { pipe.Write(bytes); pipe.CloseWrite(std::nullopt); });
//   agent::Decoded got = agent::DecodeStream(pipe, onDelta);
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "agent/stream.h"
#include "base/error.h"

namespace fw::agent {

// Writes wait while kCap bytes are unread, so a fast writer and a slow reader keep memory flat.
// Every method may be called from any task.
class Pipe : public Reader {
 public:
  static constexpr std::size_t kCap = 1 << 20;

  // Appends `p` once there is room; the read end's error once reading has ended.
  Status Write(std::string_view p);
  // Ends writing: reads drain what is left, then give 0, or `err` when one is given.
  void CloseWrite(std::optional<Error> err);
  // Up to `n` unread bytes, waiting for some; 0 once writing has ended well and all is read.
  Result<std::size_t> Read(char* out, std::size_t n) override;
  // Ends reading: later reads and writes fail with `err` (the first close's error wins).
  void CloseRead(Error err);

 private:
  std::mutex mu_;  // guards buf_, at_ and the close states
  std::condition_variable cv_;
  std::string buf_;
  std::size_t at_ = 0;
  bool writeClosed_ = false;
  std::optional<Error> writeErr_, readErr_;
};

}  // namespace fw::agent
