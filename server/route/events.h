// What a package's routes tell a project's open editor pages, without linking the studio's event hub.
// The studio's hub is the one in use; a test may bring its own.
#pragma once

#include <string>
#include <vector>

#include "jsval/value.h"

namespace fw::route {

class ProjectEvents {
 public:
  virtual ~ProjectEvents() = default;
  // Tells the open pages of the project at `root` that an export job changed, as the event
  // {"type":"export","job":job}; dropped when no page of it is open. Called on any thread.
  virtual void ExportChanged(const std::string& root, const jsval::Value& job) = 0;
  // The project keys (absolute, links resolved) that have an open page now, in no set order; a hub
  // without pages has none. Called on any thread.
  virtual std::vector<std::string> Roots() { return {}; }
  // Tells the open pages of the project key a spend question's news: {"type":"ask","ask":ask},
  // {"type":"asked","id":id} or {"type":"notice","notice":notice}, members left empty staying
  // out; dropped when no page of it is open. Called on any thread, without waiting.
  virtual void SpendChanged(const std::string& root, const std::string& type, const std::string& id,
                            const jsval::Value& ask, const jsval::Value& notice) {
    (void)root, (void)type, (void)id, (void)ask, (void)notice;
  }
};

}  // namespace fw::route
