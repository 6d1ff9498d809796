// The editor origin's router: crash recovery, the loopback host check, the launch-key guard, the
// routes outside it (health, open) and the not-found handler; and what the packages above the
// studio are handed to add their routes with.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fetch/fetch.h"
#include "filmwrite/filmwrite.h"
#include "platform/desktop.h"
#include "platform/pickers.h"
#include "problems/log.h"
#include "route/answer.h"
#include "guard/guard.h"
#include "route/reply.h"
#include "route/web.h"
#include "studio/files.h"
#include "studio/hub.h"
#include "studio/library.h"
#include "studio/pages.h"

namespace fw::studio {

// The route toolkit's names, as the studio's own routes use them.
using route::AbortResponse;
using route::Ctx;
using route::fail;
using route::HttpServer;
using route::JsonBody;
using route::JSONValue;
using route::kBodyLimit;
using route::Obj;
using route::ObjectBody;
using route::RawJSON;
using route::rawValue;
using route::readBody;
using guard::RequireReason;
using route::Router;
using route::writeJSON;

class ExternalAgents;
class OpenKeys;

// What the studio hands the route packages above it while it builds its router: the parts of the
// running studio their routes build on. Each pointer lives as long as the router; one may be null
// in an editor a test builds without that part.
struct RouteHost {
  const guard::ProjectGuard* Projects = nullptr;  // the editor's project guard
  Watchers* Events = nullptr;                     // the event hub of the project sockets
  Pages* FilmOrigin = nullptr;                    // the film origin
  filmwrite::Pipeline* Writes = nullptr;          // the film write pipeline every writer goes through
  problems::Log Log;                              // where failures nobody asked for are told
  const library::Library* Library = nullptr;      // the studio's project library over its data folder
  std::string Key;                                // the launch key
  std::function<std::string()> Origin;            // the editor origin; called on a request's task
  // Shows a file or folder selected in the file manager without waiting (the desktop's own unless
  // the editor was handed another). Called on the request's task.
  std::function<void(const std::filesystem::path& item)> Reveal;
  // The router itself, for the few routes outside the key group (the host guard still holds).
  Router* Root = nullptr;
  // Sends the editor-wide event of `type` (no other member) to every open editor page; from any
  // thread, without waiting. Does nothing in an editor without sockets.
  std::function<void(const std::string& type)> TellPages;
  // The number of open editor pages, visible or not; 0 in an editor without sockets.
  std::function<int()> OpenPages;
};

// How a package above the studio adds its routes to the key group (/api, behind the launch key)
// without the studio linking it: the studio calls each adder once, while its router is built, and
// the adder hands the package's AddRoutes what it needs of the host. Example:
//   opts.Routes.push_back([](Router::Group& api, const RouteHost& h) {
//     projectfiles::AddRoutes(api, {.Projects = h.Projects});
//   });
using RouteAdder = std::function<void(Router::Group& api, const RouteHost& host)>;

// A note about a person's edit that an agent's write kept, to be told to that agent once.
struct KeptNote {
  std::string id;
  std::string line;
};

// What the project routes ask of the person-edit store and of the spend questions. Each runs on the
// request or socket task that asks, concurrently with others, so it must be safe to call from any
// thread. An empty function answers as a store with nothing: no note, nothing said, no question.
struct KeptDeps {
  // The note waiting for the agent in the project folder (its real path), if any.
  std::function<std::optional<KeptNote>(const std::string& folder, const std::string& agent)> NoteFor;
  // Marks the note told; false when no such note waits.
  std::function<bool(const std::string& id)> NoteSaid;
  // The questions waiting in the project (its path), sent first to every new project socket.
  std::function<std::vector<Event>(const std::string& root)> WaitingAsks;
};

// Draws page `rel` of the project `root` through `origin` (the project's folder address on the film
// origin) at `ms` milliseconds (negative: the page's poster moment) and `width` pixels, as a JPEG. A
// page that is not there fails with ErrPageMissing (media.h). Called on a request's task, or on a task
// of its own that may outlive the request, several at once.
using PageDrawing = std::function<Result<std::string>(const std::filesystem::path& root, const std::string& origin,
                                                      const std::string& rel, double ms, double width)>;

// Where the library's repository fetches reach GitHub and git: empty fields give the fetch
// engine's own (GitHub's origins, git on the search path). Tests point them at a local stand-in.
struct FetchDeps {
  fetch::GithubHosts Hosts;
  fetch::GitRunner Git;                    // called on the fetch job's task
  std::chrono::milliseconds RetryWait{0};  // GitHub's retry unit
};

struct EditorDeps {
  std::string Key;
  std::function<std::string()> Origin;
  std::function<std::uint16_t()> Port;
  Pages* pages = nullptr;
  Watchers* watchers = nullptr;
  EditorState* state = nullptr;
  std::string EditorDir;  // serve the editor's files from this folder; "" for the built-in bundle
  bool NoFramed = false;
  ExternalAgents* agents = nullptr;  // the outside-agent registry; null: the routes keep their own
  // The film write pipeline, shared with the folder watchers; null: the editor makes its own.
  std::shared_ptr<filmwrite::Pipeline> writes;
  OpenKeys* opens = nullptr;         // the single-use open keys of agents' Studio links
  std::vector<RouteAdder> Routes;    // added after the studio's own routes, in this order
  KeptDeps Kept;
  // Whether an export of the project (by id) waits or runs; null: none ever does. Called on the
  // request's task.
  std::function<bool(const std::string& id)> ExportRunning;
  // Starts the file manager on a folder without waiting; null: the desktop's own (FileManager1,
  // else xdg-open). Called on the request's task.
  std::function<void(const std::filesystem::path& folder)> OpenFolder;
  // Shows a file or folder selected in the file manager without waiting; null: the desktop's own.
  // Called on the request's task.
  std::function<void(const std::filesystem::path& item)> Reveal;
  // The system's dialog programs and how they run; null: platform::PickersFromEnvironment(). Called
  // on the request's task, several at once.
  std::function<platform::Pickers()> Pickers;
  // The user's home folder, below which the folder browser lists; null: the library's (HOME).
  std::function<std::filesystem::path()> UserHome;
  // The drawing of posters and of covers from a film moment; null: they answer 501.
  PageDrawing PageFrame;
  FetchDeps Fetch;
  // Where failures nobody asked for are told: a route that crashed, a rename the versions could not
  // follow. Default: standard error only.
  problems::Log Log;
  // The studio's project library over its data folder; null: LibraryOfNoFolder().
  std::shared_ptr<const library::Library> Library;
  // The git program of the studio's version stores: a renamed project's store follows it with this.
  std::string Git = "git";
  // How the desktop's own file manager is reached when OpenFolder or Reveal is null.
  platform::Desktop Desktop;
};

// The editor origin's guards and pages; as the project guard it serves every package's routes.
class Editor : public guard::ProjectGuard {
 public:
  explicit Editor(EditorDeps d)
      : d_(std::move(d)), ui_(d_.EditorDir.empty() ? UITree::BuiltIn() : UITree::Folder(d_.EditorDir)) {
    if (!d_.writes) d_.writes = std::make_shared<filmwrite::Pipeline>();
    if (!d_.Library) d_.Library = std::make_shared<const library::Library>(LibraryOfNoFolder());
  }
  const EditorDeps& deps() const { return d_; }
  // The studio's project library; its data folder is deps().Library->deps().Home.
  const library::Library& library() const { return *d_.Library; }
  // The film write pipeline the editor's routes write through.
  filmwrite::Pipeline& writes() const { return *d_.writes; }

  // 0 when allowed, else 401 or 403 with the message.
  int authorized(const Ctx& c, bool originTest, std::string* msg) const;
  bool cookieKey(const Ctx& c) const;
  std::vector<std::string> cookieNames() const;
  std::vector<std::string> signIn() const;
  std::string keyed(const std::string& target) const;

  void requireKey(Ctx& c) const;
  void health(Ctx& c) const;
  void open(Ctx& c) const;
  void fallback(Ctx& c) const;
  void ownHost(Ctx& c) const;
  void recover(Ctx& c, const std::function<void()>& rest) const;

  // The project of the route's :id from the data folder's library (see guard::ProjectGuard).
  bool Admit(Ctx& c, bool needFilm, Project* out) const override;

  // The outside-agent registry: the studio's, or (without one) the editor's own that tells no one.
  ExternalAgents& agents() const;
  // After a project folder was renamed from `oldRoot` (its project key as taken before the rename)
  // to `newRoot`: carries the project's watchers over, then its outside-agent entry. Never fails.
  void renameProject(const std::string& oldRoot, const std::filesystem::path& newRoot) const;

  // The editor's files and page.
  const UITree& ui() const { return ui_; }
  void page(Ctx& c, bool framing, const std::vector<std::string>& cookies) const;
  void asset(Ctx& c, const std::string& path) const;
  bool rootStatic(Ctx& c, const std::string& path) const;
  void serveFile(Ctx& c, const std::string& name, bool immutable) const;

 private:
  bool keyIs(std::string_view given) const;
  EditorDeps d_;
  UITree ui_;
  mutable std::once_flag ownAgentsOnce_;
  mutable std::shared_ptr<ExternalAgents> ownAgents_;  // made once, when deps carry no registry
};

}  // namespace fw::studio
