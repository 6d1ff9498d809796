// Cancellation contexts: a tree of "stop now" signals shared between tasks. A child ends when its
// own cancel is called or when its parent ends; the background context never ends.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

#include "base/error.h"

namespace fw {

// The error of work stopped because its context ended.
inline constexpr ErrorId ErrCancelled{"cancelled"};

class Context;
struct ContextState;

// Ends the context it came with. Safe to call from any task, any number of times.
using CancelFunc = std::function<void()>;

// A callback registered with Context::OnDone; dropping it unregisters the callback and, when the
// callback is running on another task, waits for it to return.
class DoneHook {
 public:
  DoneHook() = default;
  DoneHook(DoneHook&& o) noexcept : state_(std::move(o.state_)), id_(std::exchange(o.id_, 0)) {}
  DoneHook& operator=(DoneHook&& o) noexcept;
  DoneHook(const DoneHook&) = delete;
  DoneHook& operator=(const DoneHook&) = delete;
  ~DoneHook() { Release(); }
  void Release();

 private:
  friend class Context;
  std::shared_ptr<ContextState> state_;
  std::uint64_t id_ = 0;
};

class Context {
 public:
  // The background context: never ends.
  Context();
  static Context Background() { return Context(); }
  // A child of `parent` and the function that ends it.
  static std::pair<Context, CancelFunc> WithCancel(const Context& parent);

  bool Done() const;
  // Blocks until the context ends.
  void Wait() const;
  // Blocks at most `limit`; whether the context has ended.
  bool WaitFor(std::chrono::milliseconds limit) const;
  // Calls `fn` once when the context ends, on the task that ends it (at once, on this task, when it
  // has already ended). `fn` must not drop its own hook.
  [[nodiscard]] DoneHook OnDone(std::function<void()> fn) const;

 private:
  explicit Context(std::shared_ptr<ContextState> s) : s_(std::move(s)) {}
  std::shared_ptr<ContextState> s_;  // null for the background context
};

// A child of `parent` that ends by itself once `limit` has passed: work bound to Ctx() stops at the
// time limit, and Expired() tells afterwards whether the limit (rather than the parent or an
// earlier end) ended it. Dropping it ends the child and waits for its timer.
class TimeLimit {
 public:
  TimeLimit(const Context& parent, std::chrono::milliseconds limit);
  ~TimeLimit();
  TimeLimit(const TimeLimit&) = delete;
  TimeLimit& operator=(const TimeLimit&) = delete;
  const Context& Ctx() const { return ctx_; }
  bool Expired() const { return expired_; }

 private:
  Context ctx_;
  CancelFunc cancel_;
  std::atomic<bool> expired_{false};
  std::thread timer_;  // waits on ctx_ until the limit
};

}  // namespace fw
