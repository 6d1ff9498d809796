// An insertion-ordered map keyed by text, the shape of most of the store's sets: a present key keeps
// its place when set again, and moving a key to the end is erase followed by set.
//
//   Ordered<std::int64_t> edited;
//   edited.erase(k); edited.set(k, stamp);        // k is now the most recently edited
//   for (auto& [key, at] : edited) ...
#pragma once

#include <cstddef>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace fw::personedits {

struct Nothing {};

template <class V>
class Ordered {
 public:
  using Entry = std::pair<std::string, V>;
  Ordered() = default;
  Ordered(const Ordered& o) : list_(o.list_) { reindex(); }
  Ordered& operator=(const Ordered& o) {
    if (this != &o) {
      list_ = o.list_;
      reindex();
    }
    return *this;
  }
  Ordered(Ordered&&) noexcept = default;
  Ordered& operator=(Ordered&&) noexcept = default;

  // Appends the key when absent; a present key keeps its place and value.
  void add(const std::string& key, V v = V{}) {
    if (!at_.count(key)) push(key, std::move(v));
  }
  // Changes the value in place when present, else appends.
  void set(const std::string& key, V v) {
    auto it = at_.find(key);
    if (it != at_.end()) {
      it->second->second = std::move(v);
      return;
    }
    push(key, std::move(v));
  }
  // The value, or null.
  V* get(std::string_view key) {
    auto it = at_.find(std::string(key));
    return it == at_.end() ? nullptr : &it->second->second;
  }
  const V* get(std::string_view key) const {
    auto it = at_.find(std::string(key));
    return it == at_.end() ? nullptr : &it->second->second;
  }
  bool has(std::string_view key) const { return at_.count(std::string(key)) != 0; }
  void erase(std::string_view key) {
    auto it = at_.find(std::string(key));
    if (it == at_.end()) return;
    list_.erase(it->second);
    at_.erase(it);
  }
  void popFront() {
    if (list_.empty()) return;
    at_.erase(list_.front().first);
    list_.pop_front();
  }
  std::vector<std::string> keys() const {
    std::vector<std::string> out;
    out.reserve(list_.size());
    for (const Entry& e : list_) out.push_back(e.first);
    return out;
  }
  std::size_t size() const { return list_.size(); }
  bool empty() const { return list_.empty(); }
  void clear() {
    list_.clear();
    at_.clear();
  }
  auto begin() { return list_.begin(); }
  auto end() { return list_.end(); }
  auto begin() const { return list_.begin(); }
  auto end() const { return list_.end(); }

 private:
  void push(const std::string& key, V v) {
    list_.emplace_back(key, std::move(v));
    at_[key] = std::prev(list_.end());
  }
  void reindex() {
    at_.clear();
    for (auto it = list_.begin(); it != list_.end(); ++it) at_[it->first] = it;
  }
  std::list<Entry> list_;
  std::unordered_map<std::string, typename std::list<Entry>::iterator> at_;
};

}  // namespace fw::personedits
