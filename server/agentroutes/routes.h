// The studio's routes of the built-in assistant, all under /api/projects/:id/ behind the launch
// key: the seven of the assistant panel (models, prompt, steer, cancel, permission, answer, the
// running turn) and the nine of its saved chat (sessions, turns, logs, changes, the film put back,
// attachments, reference pictures, serving them). Without a manager every one answers 404 "the
// assistant is not available". The model the person last chose is kept in agent.json of the data
// folder; the catalog's categories tell the manager which models see pictures.
//
//   auto cats = std::make_shared<agentroutes::ModelCats>();
//   agentroutes::AddRoutes(api, {.Manager = m, .Projects = h.Projects, .Home = client, .Data = home, .Cats = cats});
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "agent/manager.h"
#include "base/tools.h"
#include "guard/guard.h"
#include "home/home.h"
#include "route/web.h"
#include "routehost/host.h"

namespace fw::agentroutes {

inline constexpr std::size_t kMessageBody = 67108864;
inline constexpr std::size_t kMaxPictures = 20;
inline constexpr std::size_t kPictureBase64 = 8388608;
inline constexpr std::uint64_t kAttachmentMax = 209715200;
inline constexpr long long kLogTail = 2097152;
inline constexpr std::string_view kVisionCategory = "多模态文本";

// The catalog category of every model id seen in a listing; lives as long as the studio. Safe from
// any task.
class ModelCats {
 public:
  void Note(const std::vector<home::CatalogEntry>& entries);
  bool Known(std::string_view id) const;
  // Whether the model's category is "多模态文本".
  bool Vision(std::string_view id) const;

 private:
  mutable std::mutex mu_;  // guards cats_
  std::map<std::string, std::string, std::less<>> cats_;
};

struct RouteDeps {
  std::shared_ptr<agent::Manager> Manager;          // null: the assistant is not available
  const guard::ProjectGuard* Projects = nullptr;    // the studio's; outlives the router
  std::shared_ptr<const home::Client> Home;         // the account client (sign-in, catalog)
  std::filesystem::path Data;                       // the data folder, where agent.json lives
  std::shared_ptr<ModelCats> Cats;                  // null: a table of the routes' own
};

// Adds the sixteen routes to the studio's key group.
void AddRoutes(route::Router::Group& api, RouteDeps d);

// The studio's built-in assistant: its manager, made before the studio starts, over the signed-in
// account's model gateway and the project's own MCP server; its events go to the project's sockets
// as "agent" events once AddRoutes has handed it the studio's event hub.
//   auto a = std::make_shared<agentroutes::Assistant>(agentroutes::AssistantDeps{.Home = client, ...});
//   opts.Routes.push_back([a](auto& api, const routehost::RouteHost& h) { a->AddRoutes(api, h); });
//   ... a->Working(root) ... a->Close();
struct AssistantDeps {
  std::shared_ptr<const home::Client> Home;
  std::string Manual;               // the film-making manual of the system prompt
  std::filesystem::path ShellPath;  // first on a shell command's search path
  ToolPaths Tools;                  // what the assistant's looks and renders start
  std::filesystem::path Data;       // the data folder (agent.json)
  // The studio's project library, which the assistant's tools open and list projects through.
  std::shared_ptr<const library::Library> Projects;
  std::chrono::milliseconds Stall{0};  // 0: the manager's default
};

class Assistant {
 public:
  explicit Assistant(AssistantDeps d);
  // Adds the sixteen routes and starts sending events to the studio's hub. Called once, while the
  // studio builds its router.
  void AddRoutes(route::Router::Group& api, const routehost::RouteHost& h);
  // Whether a turn runs in the project.
  bool Working(const std::string& root) const { return manager_->Working(root); }
  void Close() { manager_->Close(); }
  agent::Manager& manager() { return *manager_; }

 private:
  AssistantDeps d_;
  std::shared_ptr<ModelCats> cats_ = std::make_shared<ModelCats>();
  std::atomic<routehost::ProjectHub*> hub_{nullptr};         // set once by AddRoutes
  std::atomic<filmwrite::Pipeline*> writes_{nullptr};   // the studio's, set once by AddRoutes
  std::shared_ptr<agent::Manager> manager_;
};

}  // namespace fw::agentroutes
