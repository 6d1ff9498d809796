// What open editor pages are told about a project, and the hub that tells them, as the route
// packages see it: the event record with its JSON form, and the interface of the studio's event hub
// (the studio's Watchers is the one in use; a test may bring its own).
//   routehost::Event ev;
//   ev.type = "history";
//   host.Events->Emit(project.Path, ev);
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "jsval/value.h"
#include "library/project.h"
#include "route/events.h"

namespace fw::routehost {

// One message to editor pages. Every field but `type` is left out of the JSON when empty.
struct Event {
  std::string type;
  std::string to;
  std::string rev;
  std::vector<std::string> paths;
  std::optional<library::Project> project;
  bool moved = false;
  std::string op;
  std::string phase;
  std::optional<std::int64_t> done;
  std::optional<std::int64_t> total;
  jsval::Value job;  // undefined: absent
  jsval::Value ask;
  std::string id;
  jsval::Value notice;
  jsval::Value agent;
};

// The compact JSON text of the event (angle brackets and ampersands as they are), or the encoder's
// failure.
Result<std::string> MarshalEvent(const Event& e);
// A project record in the form pages read it.
std::string ProjectJSON(const library::Project& p);

// The studio's per-project event hub as the route packages use it: on top of what exports tell
// (route::ProjectEvents), any event sent to a project's open pages, whether a project is watched,
// and the changes its folder watcher sees.
class ProjectHub : public route::ProjectEvents {
 public:
  // Delivers the event to the project's open pages (project key: absolute, links resolved); dropped
  // when it has none. Called on any thread, without waiting.
  virtual void Emit(const std::string& root, const Event& e) = 0;
  // Whether the project has an open page, so that its folder is watched. Called on any thread.
  virtual bool Watching(const std::string& root) = 0;
  // Adds a listener told of every event a folder watcher sends (project key, event), on the
  // watcher's task, and of every "film" and "files" event given to Emit, on Emit's caller, before
  // the pages are; listeners are added while the router is built, before any project is watched.
  virtual void ListenChanges(std::function<void(const std::string& root, const Event& e)> f) = 0;
};

}  // namespace fw::routehost
