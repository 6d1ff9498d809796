// PATCH /projects/:id/files (move, rename, the move check), POST files/bring, files/relink,
// files/collect, files/audio and files/still.
#include "filmdoc/tagtext.h"
#include "jsval/convert.h"
#include "jsval/value.h"
#include "library/prefs.h"
#include "projectfiles/extract.h"
#include "projectfiles/imports.h"
#include "projectfiles/internal.h"
#include "projectfiles/moves.h"
#include "projectfiles/moves_internal.h"
#include "projectfiles/outside.h"
#include "projectfiles/outside_internal.h"
#include "projectfiles/routes.h"
#include "route/answer.h"

namespace fw::projectfiles {
using guard::ProjectGuard;
using jsval::Value;
using route::Ctx;
using route::fail;
using route::JSONValue;
using route::Obj;
using route::writeJSON;

namespace {

constexpr char kNoDialog[] = "no file dialog here: give the full paths";

// A member as the browser's String() gives it, absent and null as the empty text.
std::string textOf(const Value& v) {
  // Keeps a field that was not sent from turning into the word "undefined" or "null" and being
  // taken for a path.
  return v.IsUndefined() || v.Kind() == jsval::kNull ? "" : jsval::jsStr(v);
}

// The project and the body (any non-object read as an empty object); false once answered.
bool begin(Ctx& c, const ProjectGuard& g, library::Project* p, Value* body) {
  // The guard comes first, and a refused request does not get its body read. Either step has
  // answered when it gives false, so the handlers return without writing anything more.
  return g.Admit(c, true, p) && route::ObjectBody(c, body);
}

void patchFiles(Ctx& c, const ProjectGuard& g, filmwrite::Pipeline& w) {
  library::Project p;
  Value b;
  if (!begin(c, g, &p, &b)) return;
  std::string from = textOf(b.Get("from")), to = textOf(b.Get("to"));
  Value check = b.Get("check");
  // A check stops here: it reads the pages and reports, and moveFile is not reached.
  if (check.Bool()) {
    auto found = moveCheck(p.Path, from, to);
    if (!found) return fileFail(c, found.error());
    std::vector<JSONValue> list;
    for (const MovedUnseen& m : *found) list.push_back(Obj{{"file", m.file}, {"unseen", m.unseen}});
    return writeJSON(c, 200, Obj{{"unseen", list}});
  }
  auto moved = moveFile(w, p.Path, from, to);
  if (!moved) {
    // A move that stood although a later step failed is answered with the error's status and text,
    // and also with the new path and the counts, so that the caller can follow the file. Other
    // failures have no such detail and go to fileFail.
    if (const Moved* done = moveDone(moved.error()))
      return fail(c, moved.error().HttpStatus(), moved.error().text(),
                  {{"path", done->path}, {"clips", done->clips}, {"pages", done->pages}});
    return fileFail(c, moved.error());
  }
  writeJSON(c, 200, Obj{{"path", moved->path}, {"clips", moved->clips}, {"pages", moved->pages}});
}

void postBring(Ctx& c, const ProjectGuard& g, filmwrite::Pipeline& w, const std::filesystem::path& data) {
  library::Project p;
  Value b;
  if (!begin(c, g, &p, &b)) return;
  Value paths = b.Get("paths");
  // A list of paths must come with the request. An empty list is still a list and goes on to
  // bringIn.
  if (paths.Kind() != jsval::kArray) return fail(c, 501, kNoDialog);
  std::vector<std::string> list;
  for (const Value& item : paths.Items()) list.push_back(jsval::jsStr(item));
  Value into = b.Get("into"), mode = b.Get("mode");
  // Unlike textOf, an absent or null folder means "assets" here; an empty text that was really
  // sent stays empty.
  std::string folder = into.IsUndefined() || into.Kind() == jsval::kNull ? "assets" : jsval::jsStr(into);
  // Linking has to be asked for by exactly this text; whatever else the mode holds means a copy.
  bool link = mode.Kind() == jsval::kString && mode.Str() == "link";
  auto landed = bringIn(w, data, p.Path, folder, list, link ? "link" : "copy", false);
  if (!landed) {
    // When some files had landed before the failure, they are returned under the same key as on
    // success.
    if (const auto* before = broughtBefore(landed.error()))
      return fail(c, landed.error().HttpStatus(), landed.error().text(), {{"landed", *before}});
    return fileFail(c, landed.error());
  }
  writeJSON(c, 200, Obj{{"landed", *landed}});
}

void postRelink(Ctx& c, const ProjectGuard& g, const std::filesystem::path& data) {
  library::Project p;
  Value b;
  if (!begin(c, g, &p, &b)) return;
  Value to = b.Get("to");
  if (to.Kind() != jsval::kString) return fail(c, 501, kNoDialog);
  // An empty text is told apart from an absent one: it is answered with 200 and a null path, and
  // relinkFile is not called.
  if (to.Str().empty()) return writeJSON(c, 200, Obj{{"path", nullptr}});
  auto path = relinkFile(data, p.Path, textOf(b.Get("path")), to.Str());
  if (!path) return fileFail(c, path.error());
  writeJSON(c, 200, Obj{{"path", *path}});
}

void postCollect(Ctx& c, const ProjectGuard& g, const std::filesystem::path& data) {
  library::Project p;
  Value b;
  if (!begin(c, g, &p, &b)) return;
  // An absent path reaches collectFile as the empty text, and the error it gives becomes the
  // answer.
  auto path = collectFile(data, p.Path, textOf(b.Get("path")));
  if (!path) return fileFail(c, path.error());
  writeJSON(c, 200, Obj{{"path", *path}});
}

void postAudio(Ctx& c, const ProjectGuard& g, const ToolPaths& tools) {
  library::Project p;
  Value b;
  if (!begin(c, g, &p, &b)) return;
  auto path = extractAudio(tools, p.Path, textOf(b.Get("path")));
  if (!path) return fileFail(c, path.error());
  writeJSON(c, 200, Obj{{"path", *path}});
}

void postStill(Ctx& c, const ProjectGuard& g, const ToolPaths& tools) {
  library::Project p;
  Value b;
  if (!begin(c, g, &p, &b)) return;
  // The time is converted to a number by jsval's own rules before it is passed on.
  auto path = freezeFrame(tools, p.Path, textOf(b.Get("path")), jsval::ToNumber(b.Get("ms")));
  if (!path) return fileFail(c, path.error());
  writeJSON(c, 200, Obj{{"path", *path}});
}

}  // namespace

// The handlers outlive this call. They hold plain pointers to the guard and the pipeline, which
// must therefore live as long as the router, and copies of the data folder and the tool paths, so
// that nothing refers to d or to a local variable afterwards.
void mediaRoutes(route::Router::Group& api, const RouteDeps& d) {
  const ProjectGuard* g = d.Projects;
  filmwrite::Pipeline* w = d.Writes;
  const std::filesystem::path data = d.Library->deps().Data;
  api.PATCH("/projects/:id/files", {[g, w](Ctx& c) { patchFiles(c, *g, *w); }});
  api.POST("/projects/:id/files/bring", {[g, w, data](Ctx& c) { postBring(c, *g, *w, data); }});
  api.POST("/projects/:id/files/relink", {[g, data](Ctx& c) { postRelink(c, *g, data); }});
  api.POST("/projects/:id/files/collect", {[g, data](Ctx& c) { postCollect(c, *g, data); }});
  api.POST("/projects/:id/files/audio", {[g, tools = d.Tools](Ctx& c) { postAudio(c, *g, tools); }});
  api.POST("/projects/:id/files/still", {[g, tools = d.Tools](Ctx& c) { postStill(c, *g, tools); }});
}

}  // namespace fw::projectfiles
