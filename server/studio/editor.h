// The editor origin's router: crash recovery, the loopback host check, the launch-key guard, the
// routes outside it (health, open) and the not-found handler.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

#include "fetch/fetch.h"
#include "platform/pickers.h"
#include "problems/log.h"
#include "studio/files.h"
#include "studio/hub.h"
#include "studio/library.h"
#include "studio/pages.h"
#include "studio/reply.h"
#include "studio/web.h"

namespace fw::studio {

class Editor;
class ExternalAgents;
class OpenKeys;

// How a package above the studio adds routes to the key group (/api, behind the launch key) without
// the studio linking it: the studio calls each one once, while its router is built, with that group
// and the editor whose deps (state, watchers, pages) and project guard the routes use. Example:
//   deps.Routes.push_back([](Router::Group& api, const std::shared_ptr<Editor>& e) {
//     api.GET("/projects/:id/files", {[e](Ctx& c) { Project p; if (e->project(c, true, &p)) ...; }});
//   });
using RouteAdder = std::function<void(Router::Group& api, const std::shared_ptr<Editor>& e)>;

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
};

class Editor {
 public:
  explicit Editor(EditorDeps d)
      : d_(std::move(d)), ui_(d_.EditorDir.empty() ? UITree::BuiltIn() : UITree::Folder(d_.EditorDir)) {}
  const EditorDeps& deps() const { return d_; }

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

  // The project of the route's :id, checked on disk; answers and gives false when it cannot be used.
  bool project(Ctx& c, bool needFilm, Project* out) const;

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

// Builds the router of the editor origin. The editor lives as long as the router.
std::shared_ptr<Router> newEditor(std::shared_ptr<Editor> e);

// The JSON answer: Content-Type and Cache-Control "no-store"; a value that cannot be encoded answers
// 500 with the encoder's text.
void writeJSON(Ctx& c, int status, const Obj& body);
// Answers {"error": msg, extras...} and stops the chain.
void fail(Ctx& c, int status, std::string_view msg,
          const std::vector<std::pair<std::string, JSONValue>>& extras = {});
// Answers an error as the error inside it that carries an HTTP status asks: that status, {"error": its
// text, "code": its code word when it has one, extras...}; an error that carries none answers
// `otherwise` with its own text. Stops the chain.
void fail(Ctx& c, const Error& err, int otherwise = 500,
          const std::vector<std::pair<std::string, JSONValue>>& extras = {});
inline constexpr std::size_t kBodyLimit = 4194304;
// Reads a JSON body of at most `limit` bytes: "{}" when empty; answers 413 "request body too large",
// 400 "could not read the body" or 400 "the body is not JSON" and gives false otherwise.
bool readBody(Ctx& c, std::string* out, std::size_t limit = kBodyLimit);
// Reads and parses a JSON body; answers 400 "the body is not JSON" (or readBody's answer) and gives
// false when it cannot.
bool jsonBody(Ctx& c, jsval::Value* out, std::size_t limit = kBodyLimit);
// As jsonBody, with any value other than an object read as an empty object.
bool objectBody(Ctx& c, jsval::Value* out, std::size_t limit = kBodyLimit);
// Whether the project folder can serve the route now; answers 410 and gives false when not.
bool requireProject(Ctx& c, const std::string& folder, bool needFilm);
// requireProject for a missing reason already found ("folder", "film" or "").
bool requireReason(Ctx& c, std::string_view why, bool needFilm);

bool localTo(std::string_view s);
std::string setQuery(std::string_view raw, std::string_view name, std::string_view value);

}  // namespace fw::studio
