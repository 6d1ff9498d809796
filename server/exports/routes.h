// The studio's export routes under /api: the project's jobs, starting, cancelling, and showing or
// opening a finished export; every job change reaches the project's event sockets as an `export`
// event. One queue per studio.
//
//   auto q = std::make_shared<exports::Queue>(deps);
//   opts.Routes.push_back(exports::Routes(q, roots));   // studio::StartOptions
//   // POST /api/projects/p1/exports {"kind":"video"} -> {"export":{"id":...,"status":"waiting",...}}
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "exports/queue.h"
#include "studio/editor.h"
#include "studio/hub.h"

namespace fw::exports {

// Where each project of the queue's jobs lives and the studio's event hub, so that a job's changes
// reach its project's sockets. Safe to use from any task.
class Roots {
 public:
  void Set(const std::string& project, const std::string& folder);
  // The studio's hub, given when the routes are added.
  void SetWatchers(studio::Watchers* w);
  // Sends the job's change as an `export` event to its project's sockets; nothing when the
  // project's folder or the hub is not known.
  void Send(const Job& j);

 private:
  std::mutex mu_;  // guards m_ and watchers_
  std::map<std::string, std::string> m_;
  studio::Watchers* watchers_ = nullptr;
};

// The route adder; `q` and `roots` outlive the router.
studio::RouteAdder Routes(std::shared_ptr<Queue> q, std::shared_ptr<Roots> roots);

}  // namespace fw::exports
