// What a package's routes tell a project's open editor pages, without linking the studio's event hub.
// The studio's hub is the one in use; a test may bring its own.
#pragma once

#include <string>

#include "jsval/value.h"

namespace fw::route {

class ProjectEvents {
 public:
  virtual ~ProjectEvents() = default;
  // Tells the open pages of the project at `root` that an export job changed, as the event
  // {"type":"export","job":job}; dropped when no page of it is open. Called on any thread.
  virtual void ExportChanged(const std::string& root, const jsval::Value& job) = 0;
};

}  // namespace fw::route
