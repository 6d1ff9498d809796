/*
 * Answers the HTTP requests that upload, delete and bring in a project's files, make its folders,
 * and read or write its pages. Each handler first calls Admit, which fills in the project, and
 * returns without writing an answer if that gives false; then it reads its input, calls one
 * working function and turns the result into JSON or an error. The handlers keep no state of their
 * own. The two registering functions capture plain pointers from RouteDeps, so the guard, the
 * pipeline and the library must outlive the routes.
 */
#include "filmdoc/tagtext.h"
#include "filmwrite/paths.h"
#include "jsval/convert.h"
#include "jsval/value.h"
#include "library/library.h"
#include "projectfiles/bring.h"
#include "projectfiles/imports.h"
#include "projectfiles/imports_internal.h"
#include "projectfiles/internal.h"
#include "projectfiles/pagetext.h"
#include "projectfiles/routes.h"
#include "route/answer.h"

namespace fw::projectfiles {
using guard::ProjectGuard;
using jsval::Value;
using route::Ctx;
using route::fail;
using route::Obj;
using route::writeJSON;

namespace {

void putFile(Ctx& c, const ProjectGuard& g, filmwrite::Pipeline& w, const library::Library& lib,
             const ToolPaths& tools) {
  library::Project p;
  if (!g.Admit(c, true, &p)) return;
  // The body is handed on as a source to read from, with its announced length for the disk check.
  // The path is a wish: the bytes may land under another name, such as "a 2.png" for a.png, so
  // everything below uses *landed.
  auto landed = importFile(w, p.Path, c.Query("path"), BodySource(c), DiskRoom(AnnouncedLength(c)));
  if (!landed) {
    // This must come before fileFail to get its own status and wording.
    if (landed.error().Is(ErrTooLarge)) return fail(c, 413, "request body too large");
    return fileFail(c, landed.error());
  }
  Obj reply{{"path", *landed}};
  // A file that cannot be read as media is still kept and answered with 200; the reason travels in
  // an extra field that is left out when there is none.
  std::string why = unreadableOf(tools, lib.deps().Data, p.Path, *landed);
  if (!why.empty()) reply.Add("unreadable", why);
  writeJSON(c, 200, reply);
}

void deleteFile(Ctx& c, const ProjectGuard& g, const library::Library& lib) {
  library::Project p;
  if (!g.Admit(c, true, &p)) return;
  if (auto st = trashFile(p.Path, c.Query("path"), lib.deps().Trash); !st) return fileFail(c, st.error());
  writeJSON(c, 200, Obj{});
}

void postFolder(Ctx& c, const ProjectGuard& g) {
  library::Project p;
  if (!g.Admit(c, true, &p)) return;
  Value b;
  if (!route::ObjectBody(c, &b)) return;
  Value path = b.Get("path");
  // A missing or null path becomes the empty path, which is refused with "which file?", instead of
  // being turned into text by jsStr.
  auto made = makeFolder(p.Path, path.IsUndefined() || path.Kind() == jsval::kNull ? "" : jsval::jsStr(path));
  if (!made) return fileFail(c, made.error());
  writeJSON(c, 200, Obj{{"path", *made}});
}

void getPage(Ctx& c, const ProjectGuard& g) {
  library::Project p;
  if (!g.Admit(c, true, &p)) return;
  auto page = ReadPage(p.Path, c.Query("path"));
  if (!page) return fileFail(c, page.error());
  writeJSON(c, 200, Obj{{"text", page->text}, {"rev", page->rev}});
}

void putPage(Ctx& c, const ProjectGuard& g, filmwrite::Pipeline& w, const library::Library& lib) {
  library::Project p;
  if (!g.Admit(c, true, &p)) return;
  Value b;
  if (!route::ObjectBody(c, &b)) return;
  Value text = b.Get("text");
  // null is a real value here and asks for deletion. A missing text is undefined, not null, and is
  // refused, so leaving the field out cannot delete a page.
  if (text.Kind() != jsval::kNull && text.Kind() != jsval::kString)
    return fail(c, 400, "the page's text, please");
  Value path = b.Get("path");
  if (path.Kind() != jsval::kString) return fail(c, 400, "a page of the project (.html), please");
  Value expect = b.Get("expect");
  // No text means delete. No expected revision means the caller claims to know no earlier page,
  // and writing over an existing one is then refused with 409. An expect that is not a string
  // counts as absent.
  auto rev = WritePage(
      w, p.Path, path.Str(), text.Kind() == jsval::kString ? std::optional(text.Str()) : std::nullopt,
      expect.Kind() == jsval::kString ? std::optional(expect.Str()) : std::nullopt, lib.deps().Trash);
  if (!rev) return fileFail(c, rev.error());
  // After a deletion there is no revision, and the reply says null.
  writeJSON(c, 200, Obj{{"rev", *rev ? route::JSONValue(**rev) : route::JSONValue(nullptr)}});
}

// A clip copied in another project, with its files copied in beside this project's own.
void postBring(Ctx& c, const ProjectGuard& g, const library::Library& lib) {
  library::Project p;
  if (!g.Admit(c, true, &p)) return;
  Value b;
  if (!route::ObjectBody(c, &b)) return;
  Value from = b.Get("from");
  std::optional<library::Project> source;
  if (from.Kind() == jsval::kString) {
    if (auto found = lib.ProjectByID(from.Str())) source = *found;
  }
  std::error_code ec;
  // An unknown id, a from that is not a string and a project folder that has gone all end in the
  // same 404. The error_code form keeps is_directory from throwing.
  if (!source || !std::filesystem::is_directory(source->Path, ec))
    return fail(c, 404, "The project it was copied from is not there any more.");
  auto brought = BringClip(p.Path, source->Path, source->Name, b.Get("clip"));
  if (!brought) return fileFail(c, brought.error());
  writeJSON(c, 200, Obj{{"clip", route::rawValue(brought->Get("clip"))}});
}

}  // namespace

void filesRoutes(route::Router::Group& api, const RouteDeps& d) {
  // The pointers are copied out of d, and the tools by value, because the handlers run long after
  // this call and must not refer to d itself.
  const ProjectGuard* g = d.Projects;
  filmwrite::Pipeline* w = d.Writes;
  const library::Library* lib = d.Library;
  api.PUT("/projects/:id/files", {[g, w, lib, tools = d.Tools](Ctx& c) { putFile(c, *g, *w, *lib, tools); }});
  api.DELETE("/projects/:id/files", {[g, lib](Ctx& c) { deleteFile(c, *g, *lib); }});
  api.POST("/projects/:id/folders", {[g](Ctx& c) { postFolder(c, *g); }});
  mediaRoutes(api, d);
}

void pageTextRoutes(route::Router::Group& api, const RouteDeps& d) {
  const ProjectGuard* g = d.Projects;
  filmwrite::Pipeline* w = d.Writes;
  const library::Library* lib = d.Library;
  api.GET("/projects/:id/page", {[g](Ctx& c) { getPage(c, *g); }});
  api.PUT("/projects/:id/page", {[g, w, lib](Ctx& c) { putPage(c, *g, *w, *lib); }});
  api.POST("/projects/:id/bring", {[g, lib](Ctx& c) { postBring(c, *g, *lib); }});
}

}  // namespace fw::projectfiles
