/*
 * Serves a project's captions, source subtitles and subtitle style over HTTP. Each handler first
 * has the guard admit the project, and those that take a body then read it through captionBody. A
 * false from a helper such as captionBody or partOf means the answer is already written, so the
 * handler just returns. Edits to caption lines and source files run under the project's file lock,
 * taken after the body is read and given up before the answer goes out.
 */
#include "captionroutes/routes.h"

#include <cmath>

#include "captionroutes/internal.h"
#include "captions/film.h"
#include "captions/lines.h"
#include "captions/source.h"
#include "captions/style.h"
#include "filmwrite/locks.h"
#include "jsval/convert.h"
#include "project/project.h"
#include "route/answer.h"

namespace fw::captionroutes {
using guard::ProjectGuard;
using jsval::Value;
using route::Ctx;
using route::fail;
using route::Obj;
using route::RawJSON;
using route::writeJSON;

namespace {

// The largest int. Parts are capped to it before the cast, since converting a double beyond int's
// range is undefined: 3000000000 becomes 2147483647.
constexpr double kMaxPart = 2147483647;

// A 200 answer whose whole body is already JSON, with the studio's JSON headers.
void writeRaw(Ctx& c, const std::string& body) {
  // The body is sent as it stands, so the caller must pass complete JSON. The no-store header
  // keeps a browser from showing captions cached before an edit.
  c.SetHeader("Content-Type", "application/json; charset=utf-8");
  c.SetHeader("Cache-Control", "no-store");
  c.Status(200);
  c.Write(body);
}

// The onWritten of a person's source write or restore: the store counts those texts as the person's.
captions::OnWritten captionWritten(filmwrite::Pipeline& w, const std::filesystem::path& root) {
  // The callback owns its copy of the key but holds the pipeline by reference, so the pipeline
  // must outlive it.
  std::string key = filmwrite::rootKey(root);
  return [&w, key](const captions::Snapshot& before, const captions::Snapshot& after) {
    w.edits().FilesWritten(key, before, after);
  };
}

// A missing field and an explicit null both count as left out; 0, false and an empty string count
// as given.
bool given(const Value& v) { return v.Kind() != jsval::kUndefined && v.Kind() != jsval::kNull; }

void captionFilm(Ctx& c, const ProjectGuard& g, const ToolPaths& tools) {
  library::Project p;
  if (!g.Admit(c, true, &p)) return;
  auto caps = captions::FilmCaptions(tools, p.Path);
  if (!caps) return fail(c, caps.error());
  writeRaw(c, captions::CaptionsJSON(*caps));
}

// The part of a line edit: none, a whole number not below 0 (capped), or the 400 answered.
bool partOf(Ctx& c, const Value& v, std::optional<int>* out) {
  // Leaves *out empty, which SetLine receives as no part at all.
  if (!given(v)) return true;
  // Anything but a number turns into NaN, so the one test below refuses it along with infinities,
  // negatives and fractions: 2 passes, while -1, 1.5 and the string "2" get the 400.
  double n = v.Kind() == jsval::kNumber ? v.Num() : NAN;
  if (!std::isfinite(n) || n < 0 || std::floor(n) != n) {
    fail(c, 400, "no such part of a line: " + jsval::jsStr(v));
    return false;
  }
  *out = static_cast<int>(std::min(n, kMaxPart));
  return true;
}

void captionLine(Ctx& c, const ProjectGuard& g, filmwrite::Pipeline& w) {
  library::Project p;
  if (!g.Admit(c, true, &p)) return;
  Value body;
  if (!captionBody(c, &body)) return;
  Value src = body.Get("src"), line = body.Get("line"), text = body.Get("text"), lang = body.Get("language");
  // Checks kinds only, so an empty text gets through to SetLine.
  if (src.Kind() != jsval::kString || line.Kind() != jsval::kNumber || text.Kind() != jsval::kString)
    return fail(c, 400, "which line? { src, line, text }");
  std::optional<int> part;
  if (!partOf(c, body.Get("part"), &part)) return;
  if (given(lang) && (lang.Kind() != jsval::kString || !captions::IsLanguage(lang.Str())))
    return fail(c, 400, "no such subtitle language: " + jsval::jsStr(lang));
  // The path comes from the client, so it is checked against the project folder before the lock is
  // taken or a file touched.
  if (!project::Inside(p.Path, src.Str()))
    return fail(c, 400, src.Str() + " is not a file inside the project");
  // Three outcomes: an error, true when the line was set, and false when no line matched, which
  // becomes the 404 below.
  Result<bool> found = false;
  {
    // The inner block bounds the lock to the edit itself, so writing the answer does not hold up
    // other writers.
    filmwrite::Release unlock = w.locks().Files(p.Path);
    found = captions::SetLine(p.Path, src.Str(), text.Str(), given(lang) ? lang.Str() : "", part, line.Num());
  }
  if (!found) return fail(c, found.error());
  if (*found) return writeJSON(c, 200, Obj{{"ok", true}});
  std::string msg = src.Str() + " has no line starting at " + jsval::FormatNumber(line.Num()) + " ms";
  // The part is known to be a number here, since partOf has accepted it. The message shows the
  // value as sent, not the capped one.
  if (given(body.Get("part"))) msg += " with a part " + jsval::FormatNumber(body.Get("part").Num());
  fail(c, 404, msg);
}

void captionSourceGet(Ctx& c, const ProjectGuard& g) {
  library::Project p;
  if (!g.Admit(c, true, &p)) return;
  std::string src = c.Query("src");
  if (src.empty()) return fail(c, 400, "which source? is not a file inside the project");
  if (!project::Inside(p.Path, src)) return fail(c, 400, src + " is not a file inside the project");
  writeRaw(c, captions::SourceSubtitlesJSON(captions::SourceSubtitlesOf(p.Path, src)));
}

void captionSourcePut(Ctx& c, const ProjectGuard& g, filmwrite::Pipeline& w) {
  library::Project p;
  if (!g.Admit(c, true, &p)) return;
  Value body;
  if (!captionBody(c, &body)) return;
  Value src = body.Get("src");
  if (src.Kind() != jsval::kString) return fail(c, 400, "which source? { src, cues }");
  // Taken only once the body has been read, so a slow upload does not keep the project's files
  // locked.
  filmwrite::Release unlock = w.locks().Files(p.Path);
  auto written =
      captions::WriteSourceSubtitles(p.Path, src.Str(), captionWritten(w, p.Path), body.Get("cues"));
  // Releases the lock ahead of both the failure answer and the success answer.
  unlock();
  if (!written) return fail(c, written.error());
  // Answers the source's files as they were and as they are now. Both snapshots are already JSON
  // text, so RawJSON puts them in as they stand instead of quoting them as strings.
  writeJSON(c, 200,
            Obj{{"before", RawJSON{captions::SnapshotJSON(written->first)}},
                {"after", RawJSON{captions::SnapshotJSON(written->second)}}});
}

void captionFilesPut(Ctx& c, const ProjectGuard& g, filmwrite::Pipeline& w) {
  library::Project p;
  if (!g.Admit(c, true, &p)) return;
  Value body;
  if (!captionBody(c, &body)) return;
  Value src = body.Get("src");
  if (src.Kind() != jsval::kString) return fail(c, 400, "which source? { src, from, to }");
  filmwrite::Release unlock = w.locks().Files(p.Path);
  // The from and to values are handed over unchecked, missing ones included, so RestoreSourceFiles
  // decides what it accepts.
  Status st = captions::RestoreSourceFiles(p.Path, src.Str(), captionWritten(w, p.Path), body.Get("from"),
                                           body.Get("to"));
  unlock();
  if (!st) return fail(c, st.error());
  writeJSON(c, 200, Obj{{"ok", true}});
}

void subtitleStyleGet(Ctx& c, const ProjectGuard& g) {
  library::Project p;
  if (!g.Admit(c, true, &p)) return;
  auto style = captions::ReadStyle(p.Path);
  // A project with no style to read still gets a 200, with the style given as null.
  writeJSON(c, 200, Obj{{"style", style ? route::rawValue(captions::StyleValue(*style)) : RawJSON{"null"}}});
}

void subtitleStylePut(Ctx& c, const ProjectGuard& g) {
  library::Project p;
  if (!g.Admit(c, true, &p)) return;
  Value body;
  if (!captionBody(c, &body)) return;
  Value style = body.Get("style");
  if (style.Kind() != jsval::kObject) return fail(c, 400, "which style? { style: { \u2026 } }");
  auto [written, st] = captions::WriteStyle(p.Path, style);
  if (!st) return fail(c, st.error());
  // Answers the style that WriteStyle returned rather than the one in the request, so the client
  // sees what was written.
  writeJSON(c, 200, Obj{{"style", route::rawValue(captions::StyleValue(written))}});
}

}  // namespace

bool captionBody(Ctx& c, Value* out) {
  std::string text;
  if (!route::ReadBody(c, &text)) return false;
  // With null turned into an empty object, handlers can call Get without a special case, and a
  // missing field is refused by their own checks. Other kinds of JSON pass through unchanged.
  auto v = jsval::Parse(text);
  if (!v) {
    fail(c, 400, "the body is not JSON");
    return false;
  }
  *out = v->Kind() == jsval::kNull ? Value::NewObject() : *v;
  return true;
}

void AddRoutes(route::Router::Group& api, const RouteDeps& d) {
  // The handlers copy these raw pointers, not what they point to, so the guard and the pipeline
  // must live as long as the routes. The tool paths are copied by value.
  const ProjectGuard* g = d.Projects;
  filmwrite::Pipeline* w = d.Writes;
  api.GET("/projects/:id/captions", {[g, tools = d.Tools](Ctx& c) { captionFilm(c, *g, tools); }});
  api.PUT("/projects/:id/captions/line", {[g, w](Ctx& c) { captionLine(c, *g, *w); }});
  api.GET("/projects/:id/captions/source", {[g](Ctx& c) { captionSourceGet(c, *g); }});
  api.PUT("/projects/:id/captions/source", {[g, w](Ctx& c) { captionSourcePut(c, *g, *w); }});
  api.PUT("/projects/:id/captions/files", {[g, w](Ctx& c) { captionFilesPut(c, *g, *w); }});
  api.GET("/projects/:id/subtitles", {[g](Ctx& c) { subtitleStyleGet(c, *g); }});
  api.PUT("/projects/:id/subtitles", {[g](Ctx& c) { subtitleStylePut(c, *g); }});
  genRoutes(api, d);
}

}  // namespace fw::captionroutes
