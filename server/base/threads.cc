#include "base/threads.h"

namespace fw {

Threads::~Threads() { JoinAll(); }

std::list<Threads::Entry> Threads::takeEnded() {
  std::list<Entry> out;
  for (auto it = entries_.begin(); it != entries_.end();) {
    auto next = std::next(it);
    if (it->ended) out.splice(out.end(), entries_, it);
    it = next;
  }
  return out;
}

void Threads::Go(std::function<void()> work) {
  std::list<Entry> ended;
  {
    std::lock_guard lock(mu_);
    ended = takeEnded();
    auto it = entries_.emplace(entries_.end());
    // The thread marks its own entry under the lock, which this call still holds while it assigns
    // the thread to it; list entries keep their place while others come and go.
    it->thread = std::thread([this, it, work = std::move(work)] {
      work();
      std::lock_guard l(mu_);
      it->ended = true;
      ended_.notify_all();
    });
  }
  // An entry marked ended was marked under the lock, after its work: its thread only returns now.
  for (auto& e : ended) e.thread.join();
}

void Threads::JoinAll() {
  for (;;) {
    std::list<Entry> ended;
    {
      std::unique_lock lock(mu_);
      ended_.wait(lock, [this] {
        for (const auto& e : entries_)
          if (e.ended) return true;
        return entries_.empty();
      });
      if (entries_.empty()) return;
      ended = takeEnded();
    }
    for (auto& e : ended) e.thread.join();
  }
}

bool Threads::WaitFor(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return ended_.wait_for(lock, limit, [this] {
    for (const auto& e : entries_)
      if (!e.ended) return false;
    return true;
  });
}

std::size_t Threads::Count() {
  std::lock_guard lock(mu_);
  return entries_.size();
}

std::size_t Threads::Running() {
  std::lock_guard lock(mu_);
  std::size_t n = 0;
  for (const auto& e : entries_) n += !e.ended;
  return n;
}

}  // namespace fw
