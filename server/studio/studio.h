// One studio in the running process: the editor origin, the film origin, the long-lived services the
// routes use, and the run information other processes find it by. Close takes it down in a fixed order.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/tools.h"
#include "filmorigin/pages.h"
#include "filmwrite/filmwrite.h"
#include "problems/log.h"
#include "route/web.h"
#include "studio/agents.h"
#include "studio/editor.h"
#include "studio/hub.h"

namespace fw::studio {

inline constexpr ErrorId ErrAlreadyRunning{"studio: 已有 Studio 在运行"};

struct StartOptions {
  int Port = 4747;        // 0: any free port (and any free port for the film origin)
  bool Advertise = true;  // refuse beside a live studio; write and remove run.json
  std::string EditorDir;  // serve the editor's files from this folder instead of the built-in ones
  bool NoFramed = false;
  // The program's tools, which run.json records for the programs that adopt the studio's.
  ToolPaths Tools;
  // How the studio reaches the person's file manager, as the program found the desktop at its start.
  platform::Desktop Desktop;
  // Routes of packages above the studio, added to the key group (see routehost::RouteAdder).
  std::vector<routehost::RouteAdder> Routes;
  // The person-edit store and the waiting questions, as the project routes ask them; notes left empty
  // come from the studio's own person-edit store.
  KeptDeps Kept;
  // The page drawing the library's posters and film-moment covers are drawn with (see EditorDeps).
  PageDrawing PageFrame;
  // Where the library's repository fetches go; empty: GitHub and git themselves.
  FetchDeps Fetch;
  // Whether an export of the project (by id) waits or runs; null: none ever does.
  std::function<bool(const std::string& id)> ExportRunning;
  // Where the studio tells failures nobody asked for; none: the data folder's problem log and
  // standard error.
  std::optional<problems::Log> Log;
  // The running program's version stores, shared by the film write pipeline and the history
  // routes; null: stores of the studio's own, running Tools.Git.
  std::shared_ptr<history::Stores> History;
  // The project library over the studio's data folder (where run.json, the launch key and the
  // problem log live too), as the program read it at its start; null: the library of no data folder
  // (library::FromDirs({})).
  std::shared_ptr<const library::Library> Library;
  // How the project folder watchers gather changes and settle outside writes of film.html.
  WatchTiming Watch;
};

class Studio {
 public:
  ~Studio();
  std::string Origin;
  std::string FilmOrigin;
  std::string Key;
  int Port = 0;

  // Removes run.json, once, when this studio wrote it and it still names this process and origin,
  // so no other program finds a studio that is closing; Close does it first too. A removal error
  // other than a missing file becomes Close's result.
  void Unadvertise();
  // Closes everything once; every call returns the first close's result.
  Status Close();

  Watchers& watchers() { return *watchers_; }
  EditorState& state() { return *state_; }
  filmorigin::Pages& pages() { return *pages_; }
  // The film write pipeline every writer in the studio goes through: its locks and the person's edits.
  filmwrite::Pipeline& writes() { return *writes_; }

 private:
  friend Result<std::unique_ptr<Studio>> Start(const StartOptions& opts);
  // First, so it goes last: the server's requests and the watchers' tasks write through it.
  std::shared_ptr<filmwrite::Pipeline> writes_;
  std::unique_ptr<route::HttpServer> srv_;
  std::unique_ptr<filmorigin::Pages> pages_;
  std::unique_ptr<Watchers> watchers_;
  std::unique_ptr<EditorState> state_;
  std::unique_ptr<ExternalAgents> agents_;
  std::unique_ptr<OpenKeys> opens_;
  std::shared_ptr<Editor> editor_;
  std::shared_ptr<route::Router> router_;
  bool advertise_ = false;
  std::filesystem::path home_;  // the data folder whose run.json this studio writes
  std::once_flag once_, unadvertised_;
  std::optional<Error> unadvertiseErr_;  // set once, under unadvertised_
  std::optional<Error> closeErr_;
};

Result<std::unique_ptr<Studio>> Start(const StartOptions& opts);

}  // namespace fw::studio
