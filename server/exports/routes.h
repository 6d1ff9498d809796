// The studio's export routes under /api: the project's jobs, starting, cancelling, and showing or
// opening a finished export; every job change reaches the project's event sockets as an `export`
// event. One queue per studio.
//
//   auto q = std::make_shared<exports::Queue>(deps);
//   exports::AddRoutes(api, {.Jobs = q, .Folders = roots, .Projects = host.Projects, .Events = host.Events});
//   // POST /api/projects/p1/exports {"kind":"video"} -> {"export":{"id":...,"status":"waiting",...}}
//   // POST /api/projects/p1/exports {"jobs":[{"kind":"video"},{"kind":"gif"}]} -> {"exports":[...]}
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "drafts/drafts.h"
#include "exports/queue.h"
#include "ffmpeg/encoders.h"
#include "guard/guard.h"
#include "route/events.h"
#include "route/reply.h"
#include "route/web.h"

namespace fw::exports {

// Where each project of the queue's jobs lives and the studio's event hub, so that a job's changes
// reach its project's sockets. Safe to use from any task.
class Roots {
 public:
  void Set(const std::string& project, const std::string& folder);
  // The studio's hub, given when the routes are added.
  void SetWatchers(route::ProjectEvents* w);
  // Sends the job's change as an `export` event to its project's sockets; nothing when the
  // project's folder or the hub is not known.
  void Send(const Job& j);

 private:
  std::mutex mu_;  // guards m_ and watchers_
  std::map<std::string, std::string> m_;
  route::ProjectEvents* watchers_ = nullptr;
};

struct RouteDeps {
  std::shared_ptr<Queue> Jobs;     // the studio's one queue; outlives the router
  std::shared_ptr<Roots> Folders;  // where the queue's jobs tell their changes; outlives the router
  const guard::ProjectGuard* Projects = nullptr;  // the studio's; outlives the router
  route::ProjectEvents* Events = nullptr;         // the studio's event hub; null: changes reach no socket
  // Shows a finished export selected in the file manager without waiting; null: the desktop's own.
  // Called on the request's task.
  std::function<void(const std::filesystem::path& item)> Reveal;
  // The encoders ffmpeg offers, for the list's `can`; null: a cache of the routes' own over `Tools`.
  std::shared_ptr<ffmpeg::EncoderCache> Encoders;
  ToolPaths Tools;
  // Where the draft-based editors keep their drafts, for the list's `drafts`; none: this machine's
  // layout below no home folder.
  std::optional<drafts::DraftsEnv> Drafts;
};

// The export dialog's codec offers by the encoders ffmpeg has, as the object
// {"h264":…,"hevc":…,"hevcAlpha":…,"vp9":…,"prores":…,"proresChip":false,"mp3":…}.
route::Obj Capabilities(const std::set<std::string>& encoders);

// Adds the export routes to the key group (/api) and gives `Folders` the event hub.
void AddRoutes(route::Router::Group& api, const RouteDeps& d);

}  // namespace fw::exports
