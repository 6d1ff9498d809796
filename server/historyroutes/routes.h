// The studio's history routes (GET /projects/:id/history, .../versions/:commit and its preview,
// POST .../history/:action), the guard that lets a closing studio wait for running history calls,
// the version-preview cache and the automatic versions. The studio does not link this package nor
// this package the studio; the program adds the routes through a routehost::RouteAdder and closes
// the service around the studio.
//
//   auto svc = std::make_shared<historyroutes::HistoryService>(stores);   // the studio's history::Stores
//   historyroutes::AddRoutes(api, {.Service = svc, .Projects = host.Projects, .Events = host.Events, ...});
//   ... svc->StopAutos(); studio->Close(); svc->Close();
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "filmorigin/origin.h"
#include "filmwrite/filmwrite.h"
#include "guard/guard.h"
#include "history/auto.h"
#include "history/previews.h"
#include "history/stores.h"
#include "jsval/value.h"
#include "library/library.h"
#include "problems/log.h"
#include "route/web.h"
#include "routehost/events.h"

namespace fw::historyroutes {

// Running history calls, so that shutdown can wait for them.
class HistoryCalls {
 public:
  // Admits a call; false once closed.
  bool enter();
  void leave();
  // Closes the guard and waits until no call runs; false when the limit passed first.
  bool wait(std::chrono::milliseconds limit);

 private:
  std::mutex mu_;  // guards closed_ and running_
  std::condition_variable idle_;
  bool closed_ = false;
  int running_ = 0;
};

// What the history routes share for the life of one studio.
struct HistoryService {
  // `stores`: the running program's version stores, shared with its film write pipeline; null:
  // stores of the service's own.
  explicit HistoryService(std::shared_ptr<history::Stores> stores = nullptr);
  const std::shared_ptr<history::Stores> stores;
  HistoryCalls calls;
  history::Previews previews;
  history::AutoConfig autoTimes;  // Idle, Max, Poll for the automatic versions (zero: defaults)
  std::unique_ptr<history::AutoVersions> autos;  // made when the routes are added
  // Stops the automatic versions; the studio's close calls it before its HTTP server stops.
  void StopAutos();
  // After the HTTP server stopped: waits up to 30 s for running calls, then removes the previews.
  void Close();
};

struct RouteDeps {
  std::shared_ptr<HistoryService> Service;        // the studio's one service; closed after the studio
  const guard::ProjectGuard* Projects = nullptr;  // the studio's; outlives the router
  // The studio's event hub, told of new versions and of an operation's progress, and whose
  // watched projects get the automatic versions; null: neither.
  routehost::ProjectHub* Events = nullptr;
  filmorigin::FilmOrigin* FilmOrigin = nullptr;  // where version previews are served; null: they answer 503
  // The studio's film write pipeline: a version settles the outside writes first, and a switch of
  // version forgets the person's film edits before it. Outlives the router.
  filmwrite::Pipeline* Writes = nullptr;
  problems::Log Log;                    // where a failed automatic version is told
  // The studio's project library: where copies of a version become projects, and whose preferences
  // say whether automatic versions are made; outlives the router.
  const library::Library* Library = nullptr;
  // Whether the built-in assistant runs a turn in the project; null: it never does.
  std::function<bool(const std::string& root)> Working;
};

// Adds the history routes to the key group (/api) and starts the automatic versions.
void AddRoutes(route::Router::Group& api, const RouteDeps& d);

}  // namespace fw::historyroutes
