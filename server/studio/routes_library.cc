/*
 * Turns project requests into library calls and the library's results into JSON. Most handlers
 * read a body, hand the library plain strings or an optional folder id, and answer through a
 * shared project or folder step. Renaming and revealing pass the editor's Admit first, while
 * deleting and locating go by the id alone. A rename moves what is filed under the old folder
 * before the sockets hear of it; a delete tells them once the library has acted. The job table
 * behind the fetch routes is made here too, when the routes are registered.
 */
#include "studio/routes_library.h"

#include "captions/style.h"
#include "filmdoc/tagtext.h"
#include "filmwrite/locks.h"
#include "filmwrite/paths.h"
#include "guard/recycle.h"
#include "history/store.h"
#include "jsval/convert.h"
#include "jsval/value.h"
#include "library/library.h"
#include "platform/desktop.h"
#include "project/project.h"
#include "studio/routes_library_internal.h"

namespace fw::studio {
using library::ErrNoSuchProject;
using library::Project;
using route::Ctx;
using route::fail;
using route::JsonBody;
using route::JSONValue;
using route::Obj;
using route::RawJSON;
using route::Router;
using route::writeJSON;
using routehost::Event;
namespace fs = std::filesystem;
using jsval::Value;

void pathFail(Ctx& c, const Error& err) {
  if (err.Is(filmwrite::ErrFile)) return fail(c, err);
  fail(c, err.Is(project::ErrNotInside) ? 400 : 500, err.text());
}

namespace {

void answerProject(Ctx& c, const Result<Project>& p) {
  if (!p) {
    guard::projectFail(c, p.error());
    return;
  }
  writeJSON(c, 200, Obj{{"project", RawJSON{library::MarshalJSON(*p)}}});
}

void listProjects(const library::Library& lib, Ctx& c) {
  auto list = lib.ListProjects();
  if (!list) {
    fail(c, 500, list.error().text());
    return;
  }
  std::vector<JSONValue> items;
  items.reserve(list->size());
  // MarshalJSON gives finished JSON text, so it is wrapped as raw JSON; as a plain string it would
  // be quoted and escaped.
  for (const Project& p : *list) items.emplace_back(RawJSON{library::MarshalJSON(p)});
  writeJSON(c, 200, Obj{{"projects", items}});
}

// Opens the folder named by a truthy path and otherwise creates a project by name. So {"path":""}
// makes a new Untitled project, while {"path":7} is refused.
void openProject(const library::Library& lib, Ctx& c) {
  Value b;
  if (!route::ObjectBody(c, &b)) return;
  Value path = b.Get("path");
  if (jsval::truthy(path)) {
    if (path.Kind() != jsval::kString) {
      fail(c, 400, "path must be a string");
      return;
    }
    Value create = b.Get("create");
    // Only a literal false turns creating off. A missing create, null or 0 leaves it on, and a
    // folder without film.html then gets the default film.
    bool make = !(create.Kind() == jsval::kBoolean && !create.Bool());
    answerProject(c, lib.OpenProject(path.Str(), make));
    return;
  }
  Value name = b.Get("name");
  // Only an absent name falls back to Untitled: null becomes the text "null", and a blank name is
  // left for the library to refuse.
  auto made = lib.CreateProject(name.IsUndefined() ? "Untitled" : jsval::jsStr(name));
  Value style = b.Get("subtitleStyle");
  // The style is a convenience carried over from the last film: the project stands without it.
  if (made && (style.Kind() == jsval::kObject || style.Kind() == jsval::kArray))
    (void)captions::WriteStyle(made->Path, style);
  answerProject(c, made);
}

// A folder named by a field: none (the top level) unless it is truthy; the text when it is one;
// any other truthy value names no folder.
std::optional<std::string> folderField(const Value& v) {
  if (!jsval::truthy(v)) return std::nullopt;
  // For 5 this gives an empty id and not "none", so the library finds no such folder and answers
  // 404 instead of moving something to the top level.
  return v.Kind() == jsval::kString ? v.Str() : std::string();
}

// A missing or null name becomes the empty text here, unlike in openProject, where null turns into
// a word.
std::string nameField(const Value& b) {
  Value name = b.Get("name");
  return name.IsUndefined() || name.Kind() == jsval::kNull ? "" : jsval::jsStr(name);
}

void answerFolder(Ctx& c, const Result<std::string>& r) {
  if (!r) {
    guard::projectFail(c, r.error());
    return;
  }
  writeJSON(c, 200, Obj{{"folder", RawJSON{*r}}});
}

void createFolder(const library::Library& lib, Ctx& c) {
  Value b;
  if (!route::ObjectBody(c, &b)) return;
  Value parent = b.Get("parentId");
  // A parentId that is not text counts as no parent, so 5 creates the folder at the top level,
  // where patchFolder would answer 404.
  answerFolder(c, lib.CreateFolder(nameField(b), parent.Kind() == jsval::kString ? parent.Str() : ""));
}

void patchFolder(const library::Library& lib, Ctx& c) {
  Value b;
  if (!route::ObjectBody(c, &b)) return;
  // The presence of parentId decides, not its value: null still means a move, to the top level,
  // and a name sent beside it is ignored.
  if (b.Has("parentId")) {
    answerFolder(c, lib.MoveFolder(c.Param("id"), folderField(b.Get("parentId"))));
    return;
  }
  answerFolder(c, lib.RenameFolder(c.Param("id"), nameField(b)));
}

// Answers the ids of the projects that were filed in the folder or below it; they stay in the
// library, unfiled.
void deleteFolder(const library::Library& lib, Ctx& c) {
  auto ids = lib.DeleteFolder(c.Param("id"));
  if (!ids) {
    guard::projectFail(c, ids.error());
    return;
  }
  writeJSON(c, 200, Obj{{"projects", *ids}});
}

void putProjectFolder(const library::Library& lib, Ctx& c) {
  Value b;
  if (!route::ObjectBody(c, &b)) return;
  answerProject(c, lib.MoveProjectToFolder(c.Param("id"), folderField(b.Get("folderId"))));
}

// Everything keyed by the project's folder follows it to the new one, before anyone is told, so
// the events reach the sockets now subscribed under the new folder.
void followRename(const Editor& e, const std::string& oldKey, const Project& p) {
  const EditorDeps& d = e.deps();
  e.renameProject(oldKey, p.Path);
  // Points the film origin at the project's new path.
  if (d.Pages) d.Pages->serve(p);
  // The version store's work tree is the project folder; git would otherwise look for the old one.
  if (fs::exists(history::StoreOf(p.Path) / "HEAD")) {
    // A failure is only logged: the folder has already moved, so the rename stands and is still
    // announced.
    if (auto st = history::followMove(d.Git, p.Path, history::StoreOf(p.Path)); !st)
      d.Log.Tell({.area = "history",
                  .step = "rename",
                  .what = "the versions of " + p.Path + " could not follow the rename: " + st.error().text(),
                  .project = p.Path});
  }
  if (!d.Watchers) return;
  // This event carries the renamed project and goes first; the three after it carry only their
  // type.
  d.Watchers->Emit(p.Path, Event{.type = "project", .project = p});
  for (const char* type : {"film", "files", "history"}) d.Watchers->Emit(p.Path, Event{.type = type});
}

// Each refusal returns before followRename, so none leaves the editor's state half moved to
// another folder.
void renameProject(const Editor& e, Ctx& c) {
  Project p;
  if (!e.Admit(c, true, &p)) return;
  Value b;
  if (!JsonBody(c, &b)) return;
  std::string name;
  if (b.Kind() == jsval::kObject) {
    Value n = b.Get("name");
    if (!n.IsUndefined() && n.Kind() != jsval::kNull) name = jsval::jsStr(n);
  }
  // Without the hook no export is taken to be running.
  if (e.deps().ExportRunning && e.deps().ExportRunning(p.ID)) {
    fail(c, 409,
         "An export is queued or running in this project: wait for it to finish or stop it first, then "
         "rename the "
         "project.",
         {{"code", "export-running"}});
    return;
  }
  // Taken before the move, because the editor's state is filed under the old folder and
  // followRename needs this key to find it.
  std::string oldKey = filmwrite::rootKey(p.Path);
  auto renamed = e.library().RenameProject(p.ID, name);
  if (!renamed) {
    guard::projectFail(c, renamed.error());
    return;
  }
  // A name that changes nothing, such as " film " for film, moves no state and sends no events.
  if (renamed->Path != p.Path || renamed->Name != p.Name) followRename(e, oldKey, *renamed);
  writeJSON(c, 200, Obj{{"project", RawJSON{library::MarshalJSON(*renamed)}}});
}

// Goes by the library's list and not by Admit, so a project whose folder has disappeared can still
// be taken off the list.
void deleteProject(const Editor& e, Ctx& c) {
  auto p = e.library().ProjectByID(c.Param("id"));
  if (!p) {
    fail(c, p.error().Is(ErrNoSuchProject) ? 404 : 500, p.error().text());
    return;
  }
  auto d = e.library().DeleteProject(p->ID);
  if (!d) {
    // The trash would not keep the folder: 409 with its reasons, so the editor can explain them.
    if (!guard::recycleFail(c, d.error())) guard::projectFail(c, d.error());
    return;
  }
  // The folder the delete found: a rename just before it moved the pages that must hear of it.
  if (e.deps().Watchers) e.deps().Watchers->Emit(d->Path, Event{.type = "gone"});
  writeJSON(c, 200, Obj{});
}

// Checks only the form of the path: text, absolute, no NUL. Whether the folder exists or is
// already listed is for the library to judge.
void locateProject(const library::Library& lib, Ctx& c) {
  Value b;
  if (!JsonBody(c, &b)) return;
  Value path = b.Kind() == jsval::kObject ? b.Get("path") : Value();
  // A NUL would end the path where the system reads it: another folder than the one named.
  if (path.Kind() != jsval::kString || !fs::path(path.Str()).is_absolute() ||
      path.Str().find('\0') != std::string::npos) {
    fail(c, 400, "the folder's full path, please");
    return;
  }
  answerProject(c, lib.LocateProject(c.Param("id"), path.Str()));
}

void revealProject(const Editor& e, Ctx& c) {
  static constexpr std::string_view kGone = "that is not there any more";
  Project p;
  if (!e.Admit(c, true, &p)) return;
  Value b;
  if (!JsonBody(c, &b)) return;
  bool fields = b.Kind() == jsval::kObject;
  Value path = fields ? b.Get("path") : Value();
  Value original = fields ? b.Get("original") : Value();
  fs::path target = p.Path;
  if (jsval::truthy(path)) {
    auto in = filmwrite::ReadablePath(e.library().deps().Data, p.Path, jsval::jsStr(path));
    if (!in) return pathFail(c, in.error());
    target = *in;
  }
  std::error_code ec;
  if (original.Kind() == jsval::kBoolean && original.Bool()) {
    // Follows links to the file behind them. canonical fails when that file is missing, so a
    // dangling link is answered here.
    target = fs::canonical(target, ec);
    if (ec) return fail(c, 404, kGone);
  }
  // With the error code a failed check reads as "not there" and gives 404 instead of throwing.
  if (!fs::exists(target, ec)) return fail(c, 404, kGone);
  if (e.deps().Reveal) {
    e.deps().Reveal(target);
  } else {
    platform::RevealItem(e.deps().Desktop, target);
  }
  writeJSON(c, 200, Obj{});
}

}  // namespace

void projectRoutes(Router::Group& api, const std::shared_ptr<Editor>& e) {
  locationRoutes(api, e);
  api.GET("/projects", {[e](Ctx& c) { listProjects(e->library(), c); }});
  api.POST("/projects", {[e](Ctx& c) { openProject(e->library(), c); }});
  api.PATCH("/projects/:id", {[e](Ctx& c) { renameProject(*e, c); }});
  api.DELETE("/projects/:id", {[e](Ctx& c) { deleteProject(*e, c); }});
  api.POST("/projects/:id/locate", {[e](Ctx& c) { locateProject(e->library(), c); }});
  api.POST("/projects/:id/reveal", {[e](Ctx& c) { revealProject(*e, c); }});
  api.POST("/projects/folders", {[e](Ctx& c) { createFolder(e->library(), c); }});
  api.PATCH("/projects/folders/:id", {[e](Ctx& c) { patchFolder(e->library(), c); }});
  api.DELETE("/projects/folders/:id", {[e](Ctx& c) { deleteFolder(e->library(), c); }});
  api.PUT("/projects/:id/folder", {[e](Ctx& c) { putProjectFolder(e->library(), c); }});
  coverRoutes(api, e);
  // The repository fetches come here, before the browser.
  const FetchDeps& fd = e->deps().Fetch;
  // One table serves all three fetch routes, so an id given by the POST is found by the later GET
  // and DELETE. The library folder is passed as a callback and not as a path, so a location
  // changed while the studio runs can be picked up.
  fetchRoutes(api, std::make_shared<fetch::Fetches>(fetch::FetchSettings{
                       .library = [e] { return e->library().LibraryRoot(); },
                       .open = [e](const fs::path& folder) { return e->library().OpenProject(folder, true); },
                       .hosts = fd.Hosts,
                       .git = fd.Git,
                       .retryWait = fd.RetryWait,
                       .keep = std::chrono::minutes(10),
                   }));
  browseRoutes(api, e);
}

}  // namespace fw::studio
