// The studio's per-project event hub and the editor-wide socket registry: the places every part of
// the studio reports changes to. Folder watching and the sockets themselves join these.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "studio/reply.h"

namespace fw::studio {

// One event as the editor receives it: a JSON object text.
using EventText = std::string;
using Subscriber = std::function<void(const EventText&)>;

class Watchers {
 public:
  // Called for what a folder watcher saw on disk: (project key, event type).
  std::function<void(const std::string&, const std::string&)> OnChange;

  // Adds a subscriber for a project; the returned function removes it.
  std::function<void()> Subscribe(const std::string& root, Subscriber s);
  // Sends the event to the project's subscribers; dropped when it has none.
  void Emit(const std::string& root, const EventText& event);
  // The projects with at least one subscriber.
  std::vector<std::string> Roots();
  bool Watching(const std::string& root);
  void CloseAll();

 private:
  std::mutex mu_;
  std::map<std::string, std::map<int, Subscriber>> subs_;
  int next_ = 0;
  bool closed_ = false;
};

// The open editor pages' sockets.
class EditorState {
 public:
  std::function<void()> Register(Subscriber s);
  void Send(const EventText& event);
  int Pages();
  void Close();

 private:
  std::mutex mu_;
  std::map<int, Subscriber> pages_;
  int next_ = 0;
  bool closed_ = false;
};

}  // namespace fw::studio
