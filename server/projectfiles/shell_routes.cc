/*
 * Answers the HTTP routes around a project: library folders, preferences, the opening note, the
 * file listing, settings and markers. Project routes first let the guard admit the request and
 * fill in the project, then parse and check the body if there is one, and only then call the
 * library or the settings functions. Values already serialized are passed on as raw JSON. Every
 * handler works on the guard, pipeline and library given at registration and keeps no state of its
 * own.
 */
#include "filmwrite/paths.h"
#include "jsval/value.h"
#include "library/library.h"
#include "library/prefs.h"
#include "projectfiles/internal.h"
#include "projectfiles/listing.h"
#include "projectfiles/routes.h"
#include "projectfiles/settings.h"
#include "projectfiles/settings_internal.h"
#include "route/answer.h"
#include "runinfo/runinfo.h"

namespace fw::projectfiles {
using guard::ProjectGuard;
using jsval::Value;
using route::Ctx;
using route::fail;
using route::Obj;
using route::RawJSON;
using route::writeJSON;

namespace {

// A 200 answer whose whole body is an object already in JSON, with the studio's JSON headers.
void writeRaw(Ctx& c, const RawJSON& body) {
  c.SetHeader("Content-Type", "application/json; charset=utf-8");
  c.SetHeader("Cache-Control", "no-store");
  c.Status(200);
  c.Write(body.text);
}

// An error that carries no status, seen as 0, is answered as 500.
void answerError(Ctx& c, const Error& err) { fail(c, err.HttpStatus() ? err.HttpStatus() : 500, err.text()); }

void projectFolders(Ctx& c, const library::Library& lib) {
  std::vector<route::JSONValue> records;
  // Each record is serialized first and marked as raw, so it enters the answer as an object and
  // not as quoted text.
  for (const Value& f : lib.Folders()) records.emplace_back(RawJSON{jsval::Stringify(f)});
  writeJSON(c, 200, Obj{{"folders", records}});
}

void getPrefs(Ctx& c, const library::Library& lib) {
  writeRaw(c, RawJSON{library::MarshalJSON(lib.ReadPrefs())});
}

void patchPrefs(Ctx& c, const library::Library& lib) {
  Value patch;
  if (!route::JsonBody(c, &patch)) return;
  // A null body counts as an empty patch.
  if (patch.Kind() == jsval::kNull) patch = Value::NewObject();
  // Only a folder that is really given is checked; an absent or null one goes to WritePrefs as it
  // is.
  if (patch.Kind() == jsval::kObject && patch.Has("projectsFolder") &&
      patch.Get("projectsFolder").Kind() != jsval::kNull) {
    auto folder = lib.UsableLibraryFolder(patch.Get("projectsFolder"));
    if (!folder) {
      // ErrFolder means the folder asked for was refused, which is the client's to correct; other
      // errors are the server's.
      fail(c, folder.error().Is(library::ErrFolder) ? 400 : 500, folder.error().text());
      return;
    }
    // The preferences get the folder as UsableLibraryFolder returned it, not as the client wrote
    // it. Copying first keeps the object parsed from the body unchanged.
    patch = jsval::ShallowCopy(patch);
    patch.Set("projectsFolder", Value::NewString(*folder));
  }
  auto next = lib.WritePrefs(patch);
  if (!next) {
    fail(c, 500, next.error().text());
    return;
  }
  writeRaw(c, RawJSON{library::MarshalJSON(*next)});
}

void opened(Ctx& c, const ProjectGuard& g, const library::Library& lib) {
  library::Project p;
  if (!g.Admit(c, false, &p)) return;
  auto marked = lib.MarkOpened(p.ID);
  if (!marked) {
    guard::projectFail(c, marked.error());
    return;
  }
  // Answers with the record MarkOpened returned, since p was filled in before the mark.
  writeJSON(c, 200, Obj{{"project", RawJSON{library::MarshalJSON(*marked)}}});
}

void listFiles(Ctx& c, const ProjectGuard& g, const library::Library& lib) {
  library::Project p;
  if (!g.Admit(c, true, &p)) return;
  writeRaw(c, RawJSON{ListingJSON(ListFiles(lib.deps().Data, p.Path))});
}

void projectSettings(Ctx& c, const ProjectGuard& g) {
  library::Project p;
  if (!g.Admit(c, true, &p)) return;
  // Reads without the lock: writers replace the file whole, so a reader does not meet half of one.
  // A missing or unparsable file gives empty settings, not an error.
  Value s = parseProjectSettings(readTool(p.Path, kSettingsFile));
  writeJSON(c, 200, Obj{{"settings", RawJSON{jsval::Stringify(s)}}});
}

void patchSettings(Ctx& c, const ProjectGuard& g, filmwrite::Pipeline& w) {
  library::Project p;
  // Admission comes first, so the body of a refused request is not parsed.
  if (!g.Admit(c, true, &p)) return;
  Value patch;
  if (!route::JsonBody(c, &patch)) return;
  // Null is refused here, unlike in patchPrefs, and so are lists and plain values.
  if (patch.Kind() != jsval::kObject) {
    fail(c, 400, "which settings? { fps?, trackNames?, trackHeights? }");
    return;
  }
  auto stored = patchProjectSettings(w, p.Path, patch);
  if (!stored) return answerError(c, stored.error());
  // Sends back the full stored settings, not just the patched fields, so the client sees what
  // cleaning changed.
  writeJSON(c, 200, Obj{{"settings", RawJSON{jsval::Stringify(*stored)}}});
}

void markers(Ctx& c, const ProjectGuard& g) {
  library::Project p;
  if (!g.Admit(c, true, &p)) return;
  // A missing file answers with an empty list.
  Value m = parseMarkers(readTool(p.Path, kMarkersFile));
  writeJSON(c, 200, Obj{{"markers", RawJSON{jsval::Stringify(m)}}});
}

void putMarkersRoute(Ctx& c, const ProjectGuard& g, filmwrite::Pipeline& w) {
  library::Project p;
  if (!g.Admit(c, true, &p)) return;
  Value body;
  if (!route::JsonBody(c, &body)) return;
  if (body.Kind() != jsval::kObject) {
    fail(c, 400, "which markers? { markers }");
    return;
  }
  // This check protects the stored markers: parseMarkers turns anything but a list into an empty
  // one, which putMarkers would then write over them. Bad entries inside a list are not refused;
  // they are simply missing from the list sent back.
  if (body.Get("markers").Kind() != jsval::kArray) {
    fail(c, 400, "markers: a list of { id, t, clip?, name?, color }");
    return;
  }
  auto stored = putMarkers(w, p.Path, body.Get("markers"));
  if (!stored) return answerError(c, stored.error());
  writeJSON(c, 200, Obj{{"markers", RawJSON{jsval::Stringify(*stored)}}});
}

}  // namespace

void shellRoutes(route::Router::Group& api, const RouteDeps& d) {
  // The handlers capture these pointers by value, so d itself may go once this returns, but the
  // objects must outlive the router. All three must be set, because the handlers dereference them
  // without a check.
  const ProjectGuard* g = d.Projects;
  filmwrite::Pipeline* w = d.Writes;
  const library::Library* lib = d.Library;
  api.GET("/projects/folders", {[lib](Ctx& c) { projectFolders(c, *lib); }});
  api.GET("/prefs", {[lib](Ctx& c) { getPrefs(c, *lib); }});
  api.PATCH("/prefs", {[lib](Ctx& c) { patchPrefs(c, *lib); }});
  api.POST("/projects/:id/opened", {[g, lib](Ctx& c) { opened(c, *g, *lib); }});
  api.GET("/projects/:id/files", {[g, lib](Ctx& c) { listFiles(c, *g, *lib); }});
  api.GET("/projects/:id/settings", {[g](Ctx& c) { projectSettings(c, *g); }});
  api.PATCH("/projects/:id/settings", {[g, w](Ctx& c) { patchSettings(c, *g, *w); }});
  api.GET("/projects/:id/markers", {[g](Ctx& c) { markers(c, *g); }});
  api.PUT("/projects/:id/markers", {[g, w](Ctx& c) { putMarkersRoute(c, *g, *w); }});
}

}  // namespace fw::projectfiles
