// A channel without a buffer between two tasks: a send waits until a receiver has taken the value.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "base/context.h"

namespace fw {

template <class T>
class Chan {
 public:
  Chan() = default;
  Chan(const Chan&) = delete;
  Chan& operator=(const Chan&) = delete;

  // Hands `v` to a receiver and waits until it is taken. False when the channel is closed or `ctx`
  // ends first; the value is then dropped.
  bool Send(T v, const Context& ctx = Context()) {
    DoneHook hook = ctx.OnDone([this] {
      std::lock_guard<std::mutex> l(mu_);
      cv_.notify_all();
    });
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait(l, [&] { return !slot_ || closed_ || ctx.Done(); });
    if (closed_ || ctx.Done()) return false;
    slot_ = std::move(v);
    std::uint64_t mine = ++sent_;
    cv_.notify_all();
    cv_.wait(l, [&] { return taken_ >= mine || closed_ || ctx.Done(); });
    if (taken_ >= mine) return true;
    slot_.reset();
    cv_.notify_all();
    return false;
  }

  // The next value, or nothing once the channel is closed.
  std::optional<T> Receive() {
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait(l, [&] { return slot_ || closed_; });
    if (!slot_) return std::nullopt;
    std::optional<T> v = std::move(slot_);
    slot_.reset();
    taken_++;
    cv_.notify_all();
    return v;
  }

  // After Close every Receive gives nothing and every Send fails. Idempotent.
  void Close() {
    std::lock_guard<std::mutex> l(mu_);
    closed_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<T> slot_;
  bool closed_ = false;
  std::uint64_t sent_ = 0, taken_ = 0;
};

}  // namespace fw
