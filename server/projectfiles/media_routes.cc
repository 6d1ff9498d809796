// PATCH /projects/:id/files (move, rename, the move check), POST files/bring, files/relink,
// files/collect, files/audio and files/still.
#include "filmdoc/tagtext.h"
#include "jsval/value.h"
#include "library/prefs.h"
#include "projectfiles/extract.h"
#include "projectfiles/imports.h"
#include "projectfiles/moves.h"
#include "projectfiles/outside.h"
#include "projectfiles/projectfiles.h"

namespace fw::projectfiles {
using jsval::Value;
using studio::Ctx;
using studio::Editor;
using studio::fail;
using studio::JSONValue;
using studio::Obj;
using studio::writeJSON;

namespace {

constexpr char kNoDialog[] = "no file dialog here: give the full paths";

// A member as the browser's String() gives it, absent and null as the empty text.
std::string textOf(const Value& v) {
  return v.IsUndefined() || v.Kind() == jsval::kNull ? "" : filmdoc::jsStr(v);
}

// The project and the body (any non-object read as an empty object); false once answered.
bool begin(Ctx& c, const Editor& e, studio::Project* p, Value* body) {
  return e.project(c, true, p) && studio::objectBody(c, body);
}

void patchFiles(Ctx& c, const Editor& e) {
  studio::Project p;
  Value b;
  if (!begin(c, e, &p, &b)) return;
  std::string from = textOf(b.Get("from")), to = textOf(b.Get("to"));
  Value check = b.Get("check");
  if (check.Bool()) {
    auto found = moveCheck(p.Path, from, to);
    if (!found) return fileFail(c, found.error());
    std::vector<JSONValue> list;
    for (const MovedUnseen& m : *found) list.push_back(Obj{{"file", m.file}, {"unseen", m.unseen}});
    return writeJSON(c, 200, Obj{{"unseen", list}});
  }
  auto moved = moveFile(p.Path, from, to);
  if (!moved) {
    if (const Moved* done = moveDone(moved.error()))
      return fail(c, moved.error().HttpStatus(), moved.error().text(),
                  {{"path", done->path}, {"clips", done->clips}, {"pages", done->pages}});
    return fileFail(c, moved.error());
  }
  writeJSON(c, 200, Obj{{"path", moved->path}, {"clips", moved->clips}, {"pages", moved->pages}});
}

void postBring(Ctx& c, const Editor& e) {
  studio::Project p;
  Value b;
  if (!begin(c, e, &p, &b)) return;
  Value paths = b.Get("paths");
  if (paths.Kind() != jsval::kArray) return fail(c, 501, kNoDialog);
  std::vector<std::string> list;
  for (const Value& item : paths.Items()) list.push_back(filmdoc::jsStr(item));
  Value into = b.Get("into"), mode = b.Get("mode");
  std::string folder = into.IsUndefined() || into.Kind() == jsval::kNull ? "assets" : filmdoc::jsStr(into);
  bool link = mode.Kind() == jsval::kString && mode.Str() == "link";
  auto landed = bringIn(p.Path, folder, list, link ? "link" : "copy", false);
  if (!landed) {
    if (const auto* before = broughtBefore(landed.error()))
      return fail(c, landed.error().HttpStatus(), landed.error().text(), {{"landed", *before}});
    return fileFail(c, landed.error());
  }
  writeJSON(c, 200, Obj{{"landed", *landed}});
}

void postRelink(Ctx& c, const Editor& e) {
  studio::Project p;
  Value b;
  if (!begin(c, e, &p, &b)) return;
  Value to = b.Get("to");
  if (to.Kind() != jsval::kString) return fail(c, 501, kNoDialog);
  if (to.Str().empty()) return writeJSON(c, 200, Obj{{"path", nullptr}});
  auto path = relinkFile(p.Path, textOf(b.Get("path")), to.Str());
  if (!path) return fileFail(c, path.error());
  writeJSON(c, 200, Obj{{"path", *path}});
}

void postCollect(Ctx& c, const Editor& e) {
  studio::Project p;
  Value b;
  if (!begin(c, e, &p, &b)) return;
  auto path = collectFile(p.Path, textOf(b.Get("path")));
  if (!path) return fileFail(c, path.error());
  writeJSON(c, 200, Obj{{"path", *path}});
}

void postAudio(Ctx& c, const Editor& e) {
  studio::Project p;
  Value b;
  if (!begin(c, e, &p, &b)) return;
  auto path = extractAudio(p.Path, textOf(b.Get("path")));
  if (!path) return fileFail(c, path.error());
  writeJSON(c, 200, Obj{{"path", *path}});
}

void postStill(Ctx& c, const Editor& e) {
  studio::Project p;
  Value b;
  if (!begin(c, e, &p, &b)) return;
  auto path = freezeFrame(p.Path, textOf(b.Get("path")), library::jsNumberOf(b.Get("ms")));
  if (!path) return fileFail(c, path.error());
  writeJSON(c, 200, Obj{{"path", *path}});
}

}  // namespace

void mediaRoutes(studio::Router::Group& api, const std::shared_ptr<Editor>& e) {
  api.PATCH("/projects/:id/files", {[e](Ctx& c) { patchFiles(c, *e); }});
  api.POST("/projects/:id/files/bring", {[e](Ctx& c) { postBring(c, *e); }});
  api.POST("/projects/:id/files/relink", {[e](Ctx& c) { postRelink(c, *e); }});
  api.POST("/projects/:id/files/collect", {[e](Ctx& c) { postCollect(c, *e); }});
  api.POST("/projects/:id/files/audio", {[e](Ctx& c) { postAudio(c, *e); }});
  api.POST("/projects/:id/files/still", {[e](Ctx& c) { postStill(c, *e); }});
}

}  // namespace fw::projectfiles
