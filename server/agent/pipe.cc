/*
 * Hands bytes from one thread to another through a string under one mutex. `at_` marks how much of
 * it has been read, and a single condition variable wakes both sides after each change.
 */
#include "agent/pipe.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace fw::agent {

Status Pipe::Write(std::string_view p) {
  std::unique_lock<std::mutex> l(mu_);
  // The room is checked before the append, not for its size: with one byte less than kCap unread,
  // a 4,096-byte write still goes in whole.
  cv_.wait(l, [&] { return readErr_ || buf_.size() - at_ < kCap; });
  if (readErr_) return Fail(*readErr_);
  // Read bytes are dropped only once they fill at least half the buffer, so an erase moves no more
  // bytes than it frees: with 600 of 1,000 read, 400 move.
  if (at_ > 0 && at_ * 2 >= buf_.size()) buf_.erase(0, std::exchange(at_, 0));
  buf_.append(p);
  cv_.notify_all();
  return {};
}

void Pipe::CloseWrite(std::optional<Error> err) {
  std::lock_guard<std::mutex> l(mu_);
  writeClosed_ = true;
  writeErr_ = std::move(err);
  cv_.notify_all();
}

Result<std::size_t> Pipe::Read(char* out, std::size_t n) {
  std::unique_lock<std::mutex> l(mu_);
  cv_.wait(l, [&] { return readErr_ || at_ < buf_.size() || writeClosed_; });
  // The read end's error comes before unread bytes, while the write end's error waits until they
  // are drained.
  if (readErr_) return Fail(*readErr_);
  if (at_ < buf_.size()) {
    std::size_t k = std::min(n, buf_.size() - at_);
    std::memcpy(out, buf_.data() + at_, k);
    at_ += k;
    cv_.notify_all();
    return k;
  }
  if (writeErr_) return Fail(*writeErr_);
  return std::size_t{0};
}

void Pipe::CloseRead(Error err) {
  std::lock_guard<std::mutex> l(mu_);
  if (!readErr_) readErr_ = std::move(err);
  cv_.notify_all();
}

}  // namespace fw::agent
