#include "studio/hub.h"

#include "studio/locks.h"

namespace fw::studio {

std::function<void()> Watchers::Subscribe(const std::string& root, Subscriber s) {
  std::string key = rootKey(root);
  std::lock_guard<std::mutex> l(mu_);
  int id = next_++;
  subs_[key][id] = std::move(s);
  return [this, key, id] {
    std::lock_guard<std::mutex> l2(mu_);
    auto it = subs_.find(key);
    if (it == subs_.end()) return;
    it->second.erase(id);
    if (it->second.empty()) subs_.erase(it);
  };
}

void Watchers::Emit(const std::string& root, const EventText& event) {
  std::vector<Subscriber> targets;
  {
    std::lock_guard<std::mutex> l(mu_);
    if (closed_) return;
    auto it = subs_.find(rootKey(root));
    if (it == subs_.end()) return;
    for (auto& [id, s] : it->second) targets.push_back(s);
  }
  // Delivered outside the lock: a subscriber only queues the frame.
  for (auto& s : targets) s(event);
}

std::vector<std::string> Watchers::Roots() {
  std::lock_guard<std::mutex> l(mu_);
  std::vector<std::string> out;
  for (auto& [k, v] : subs_) out.push_back(k);
  return out;
}

bool Watchers::Watching(const std::string& root) {
  std::lock_guard<std::mutex> l(mu_);
  return subs_.count(rootKey(root)) > 0;
}

void Watchers::CloseAll() {
  std::lock_guard<std::mutex> l(mu_);
  closed_ = true;
  subs_.clear();
}

std::function<void()> EditorState::Register(Subscriber s) {
  std::lock_guard<std::mutex> l(mu_);
  int id = next_++;
  pages_[id] = std::move(s);
  return [this, id] {
    std::lock_guard<std::mutex> l2(mu_);
    pages_.erase(id);
  };
}

void EditorState::Send(const EventText& event) {
  std::vector<Subscriber> targets;
  {
    std::lock_guard<std::mutex> l(mu_);
    if (closed_) return;
    for (auto& [id, s] : pages_) targets.push_back(s);
  }
  for (auto& s : targets) s(event);
}

int EditorState::Pages() {
  std::lock_guard<std::mutex> l(mu_);
  return static_cast<int>(pages_.size());
}

void EditorState::Close() {
  std::lock_guard<std::mutex> l(mu_);
  closed_ = true;
  pages_.clear();
}

}  // namespace fw::studio
