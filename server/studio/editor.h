// The editor origin's router: crash recovery, the loopback host check, the launch-key guard, the
// routes outside it (health, open) and the not-found handler. What the route packages are handed
// to add their routes with is routehost/host.h.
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
#include "filmorigin/pages.h"
#include "filmwrite/filmwrite.h"
#include "guard/guard.h"
#include "library/library.h"
#include "platform/desktop.h"
#include "platform/pickers.h"
#include "problems/log.h"
#include "route/answer.h"
#include "route/reply.h"
#include "route/web.h"
#include "routehost/host.h"
#include "studio/files.h"
#include "studio/hub.h"

namespace fw::studio {

class ExternalAgents;
class OpenKeys;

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
  // An agent is about to put in place the film.html of revision rev, made from the text of revision
  // from: the merge of that write takes the film of that text as its base.
  std::function<void(const std::string& folder, const std::string& rev, const std::string& from)> MadeFrom;
  // The questions waiting in the project (its path), sent first to every new project socket.
  std::function<std::vector<routehost::Event>(const std::string& root)> WaitingAsks;
};

// Draws page `rel` of the project `root` through `origin` (the project's folder address on the film
// origin) at `ms` milliseconds (negative: the page's poster moment) and `width` pixels, as a JPEG. A
// page that is not there fails with ErrPageMissing (media.h). Called on a request's task, or on a task
// of its own that may outlive the request, several at once.
using PageDrawing =
    std::function<Result<std::string>(const std::filesystem::path& root, const std::string& origin,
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
  filmorigin::Pages* Pages = nullptr;
  studio::Watchers* Watchers = nullptr;
  EditorState* State = nullptr;
  std::string EditorDir;  // serve the editor's files from this folder; "" for the built-in bundle
  bool NoFramed = false;
  ExternalAgents* Agents = nullptr;  // the outside-agent registry; null: the routes keep their own
  // The film write pipeline, shared with the folder watchers; null: the editor makes its own.
  std::shared_ptr<filmwrite::Pipeline> Writes;
  OpenKeys* Opens = nullptr;                  // the single-use open keys of agents' Studio links
  std::vector<routehost::RouteAdder> Routes;  // added after the studio's own routes, in this order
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
  // The studio's project library over its data folder; null: the library of no data folder
  // (library::FromDirs({})).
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
    if (!d_.Writes) d_.Writes = std::make_shared<filmwrite::Pipeline>();
    if (!d_.Library) d_.Library = std::make_shared<const library::Library>(library::FromDirs({}));
  }
  const EditorDeps& deps() const { return d_; }
  // The studio's project library; its data folder is deps().Library->deps().Home.
  const library::Library& library() const { return *d_.Library; }
  // The film write pipeline the editor's routes write through.
  filmwrite::Pipeline& writes() const { return *d_.Writes; }

  // 0 when allowed, else 401 or 403 with the message.
  int authorized(const route::Ctx& c, bool originTest, std::string* msg) const;
  bool cookieKey(const route::Ctx& c) const;
  std::vector<std::string> cookieNames() const;
  std::vector<std::string> signIn() const;
  std::string keyed(const std::string& target) const;

  void requireKey(route::Ctx& c) const;
  void health(route::Ctx& c) const;
  void open(route::Ctx& c) const;
  void fallback(route::Ctx& c) const;
  void ownHost(route::Ctx& c) const;
  void recover(route::Ctx& c, const std::function<void()>& rest) const;

  // The project of the route's :id from the data folder's library (see guard::ProjectGuard).
  bool Admit(route::Ctx& c, bool needFilm, library::Project* out) const override;

  // The outside-agent registry: the studio's, or (without one) the editor's own that tells no one.
  ExternalAgents& agents() const;
  // After a project folder was renamed from `oldRoot` (its project key as taken before the rename)
  // to `newRoot`: carries the project's watchers over, then its outside-agent entry. Never fails.
  void renameProject(const std::string& oldRoot, const std::filesystem::path& newRoot) const;

  // The editor's files and page.
  const UITree& ui() const { return ui_; }
  void page(route::Ctx& c, bool framing, const std::vector<std::string>& cookies) const;
  void asset(route::Ctx& c, const std::string& path) const;
  bool rootStatic(route::Ctx& c, const std::string& path) const;
  void serveFile(route::Ctx& c, const std::string& name, bool immutable) const;

 private:
  bool keyIs(std::string_view given) const;
  EditorDeps d_;
  UITree ui_;
  mutable std::once_flag ownAgentsOnce_;
  mutable std::shared_ptr<ExternalAgents> ownAgents_;  // made once, when deps carry no registry
};

}  // namespace fw::studio
