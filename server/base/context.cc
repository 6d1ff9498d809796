/*
 * Ends contexts through shared state: a cancel marks the state done, wakes its waiters and then
 * runs its hooks, and a child follows its parent by being one of the parent's hooks. mu guards the
 * fields and runMu covers the running of hooks; where both are held, runMu is taken first. A null
 * state stands for the context that does not end.
 */
#include "base/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace fw {

struct ContextState {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  // Held while the hooks run, so that dropping a hook waits for a call that is under way.
  std::recursive_mutex runMu;
  std::map<std::uint64_t, std::function<void()>> hooks;
  std::uint64_t next = 1;
  DoneHook parentHook;
};

namespace {

void cancelState(const std::shared_ptr<ContextState>& s) {
  {
    std::lock_guard<std::recursive_mutex> run(s->runMu);
    std::map<std::uint64_t, std::function<void()>> hooks;
    {
      std::lock_guard<std::mutex> l(s->mu);
      if (s->done) return;
      s->done = true;
      // Moving the hooks out lets them run without mu, so a hook can call Done() or OnDone() on
      // this same context without deadlock.
      hooks = std::move(s->hooks);
      s->hooks.clear();
    }
    s->cv.notify_all();
    for (auto& [id, fn] : hooks) fn();
  }
  // Outside runMu: the parent may be ending at the same time and waiting for this context's hooks.
  DoneHook parent;
  {
    std::lock_guard<std::mutex> l(s->mu);
    parent = std::move(s->parentHook);
  }
  parent.Release();
}

}  // namespace

DoneHook& DoneHook::operator=(DoneHook&& o) noexcept {
  if (this != &o) {
    Release();
    state_ = std::move(o.state_);
    id_ = std::exchange(o.id_, 0);
  }
  return *this;
}

void DoneHook::Release() {
  if (state_ && id_) {
    std::lock_guard<std::recursive_mutex> run(state_->runMu);
    std::lock_guard<std::mutex> l(state_->mu);
    state_->hooks.erase(id_);
  }
  state_.reset();
  id_ = 0;
}

Context::Context() = default;

std::pair<Context, CancelFunc> Context::WithCancel(const Context& parent) {
  auto s = std::make_shared<ContextState>();
  if (parent.s_) {
    // Weak, because the child's parentHook holds the parent's state; a strong capture here would
    // close a cycle between the two.
    std::weak_ptr<ContextState> weak = s;
    DoneHook hook = parent.OnDone([weak] {
      if (auto c = weak.lock()) cancelState(c);
    });
    std::lock_guard<std::mutex> l(s->mu);
    // If the child has ended meanwhile, hook is dropped at the end of the block, after l has let
    // go of mu, so the parent's runMu is not taken under the child's mu.
    if (!s->done) s->parentHook = std::move(hook);
  }
  return {Context(s), [s] { cancelState(s); }};
}

bool Context::Done() const {
  if (!s_) return false;
  std::lock_guard<std::mutex> l(s_->mu);
  return s_->done;
}

void Context::Wait() const {
  if (!s_) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  std::unique_lock<std::mutex> l(s_->mu);
  s_->cv.wait(l, [&] { return s_->done; });
}

bool Context::WaitFor(std::chrono::milliseconds limit) const {
  if (!s_) {
    std::this_thread::sleep_for(limit);
    return false;
  }
  std::unique_lock<std::mutex> l(s_->mu);
  return s_->cv.wait_for(l, limit, [&] { return s_->done; });
}

DoneHook Context::OnDone(std::function<void()> fn) const {
  DoneHook h;
  if (!s_) return h;
  {
    std::lock_guard<std::mutex> l(s_->mu);
    if (!s_->done) {
      h.state_ = s_;
      h.id_ = s_->next++;
      s_->hooks.emplace(h.id_, std::move(fn));
      return h;
    }
  }
  fn();
  return h;
}

TimeLimit::TimeLimit(const Context& parent, std::chrono::milliseconds limit) {
  auto [ctx, cancel] = Context::WithCancel(parent);
  ctx_ = ctx;
  cancel_ = cancel;
  timer_ = std::thread([this, ctx, cancel, limit] {
    if (!ctx.WaitFor(limit)) {
      // Set before cancel(), so a task woken by that cancel already sees Expired() as true.
      expired_ = true;
      cancel();
    }
  });
}

TimeLimit::~TimeLimit() {
  // Ending the context wakes the timer early; the join must come before the members go, since the
  // thread uses them.
  cancel_();
  timer_.join();
}

}  // namespace fw
