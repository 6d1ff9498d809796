// Outside agents at work: the studio's short-lived record of the MCP servers of outside agent
// programs that report while their tool calls run, announced to the project's editor pages as
// `agent` events; and the single-use open keys that let an agent's answer link into Studio without
// carrying the launch key.
//
//   ExternalAgents agents(std::chrono::seconds(10), [&](auto& key, bool busy, auto& name) { ... });
//   agents.Seen(rootKey(folder), cleanExternalName(name));  // true: recorded, an event may follow
//   auto [busy, name] = agents.State(rootKey(folder));
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "route/web.h"

namespace fw::studio {

class Editor;

class ExternalAgents {
 public:
  // Called with the project key, whether an agent is busy there, and its name (empty when not busy),
  // on the task of the change (a report's request task, or the registry's timer task).
  using EmitFn = std::function<void(const std::string& key, bool busy, const std::string& name)>;
  static constexpr std::size_t kMaxEntries = 256;

  ExternalAgents(std::chrono::milliseconds idle, EmitFn emit);
  ~ExternalAgents();
  ExternalAgents(const ExternalAgents&) = delete;
  ExternalAgents& operator=(const ExternalAgents&) = delete;

  // Records (or renews) an agent at work on the project; false when closed or full.
  bool Seen(const std::string& key, const std::string& name);
  // Moves an entry after its project was renamed; an entry already at the new key wins.
  void Move(const std::string& oldKey, const std::string& newKey);
  // Whether an agent is at work on the project, and its name.
  std::pair<bool, std::string> State(const std::string& key);
  // Forgets everything and refuses later reports; no event is sent.
  void Close();

 private:
  struct Sighting {
    std::string name;
    std::uint64_t gen = 0;
    std::chrono::steady_clock::time_point due;
  };
  void expire(const std::string& key, std::uint64_t gen);
  void timerLoop();

  std::chrono::milliseconds idle_;
  EmitFn emit_;
  std::mutex emitMu_;           // held around each whole change and its announcement; taken before mu_
  std::mutex mu_;               // guards byRoot_, closed_
  std::condition_variable cv_;  // an entry's due time moved, or the registry closed
  bool closed_ = false;
  std::map<std::string, Sighting> byRoot_;
  std::thread timer_;  // ends every entry whose due time passed
};

// Short-lived, single-use keys for links into Studio; each opens one editor address once.
class OpenKeys {
 public:
  static constexpr std::chrono::minutes kLife{10};
  // A new key for the editor address `to` (a local path).
  std::string Make(const std::string& to);
  // The address of a key that is known and not yet used or stale; the key is used up.
  std::optional<std::string> Take(std::string_view key);

 private:
  struct KeyEntry {
    std::string to;
    std::chrono::steady_clock::time_point made;
  };
  std::mutex mu_;  // guards keys_
  std::map<std::string, KeyEntry, std::less<>> keys_;
};

}  // namespace fw::studio
