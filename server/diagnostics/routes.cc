/*
 * Serves the doctor report, the problem list and the export archive from one shared Diagnostics
 * object. AddRoutes builds it from the given facts and copies the shared pointer into each
 * handler, so it lives as long as the routes do. The report is made anew for each doctor request,
 * and also for an export whose body brings no report text.
 */
#include "diagnostics/routes.h"

#include "base/utf16.h"
#include "route/answer.h"

namespace fw::diagnostics {

namespace {

using route::Ctx;
using route::JSONValue;
using route::Obj;

void doctor(Ctx& c, const Diagnostics& d, const std::function<std::string()>& origin) {
  auto [text, ok] = d.Report(origin ? origin() : "");
  route::writeJSON(c, 200, Obj{{"ok", ok}, {"text", text}});
}

void problemList(Ctx& c, const Diagnostics& d) {
  std::vector<jsval::Value> entries = d.Problems();
  std::vector<JSONValue> newestFirst;
  // Walks the entries from the back, so the last one comes first in the answer.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) newestFirst.emplace_back(route::rawValue(*it));
  route::writeJSON(c, 200, Obj{{"problems", newestFirst}});
}

// A body that cannot be read, is too long or is no JSON object asks for the defaults: the studio's
// own report, conversations left out.
void exportArchive(Ctx& c, const Diagnostics& d, const std::function<std::string()>& origin) {
  std::string body;
  bool tooLarge = false;
  jsval::Value ask;
  if (c.ReadBody(route::kBodyLimit, &body, &tooLarge)) {
    auto parsed = jsval::Parse(body);
    if (parsed && parsed->Kind() == jsval::kObject) ask = *parsed;
  }
  jsval::Value report = ask.Get("report"), conversations = ask.Get("conversations");
  // A report that is only blanks counts as none; a given one spares running the checks again.
  std::string text = report.Kind() == jsval::kString && !JSBlank(report.Str())
                         ? report.Str()
                         : d.Report(origin ? origin() : "").first;
  // Only a JSON true keeps conversations; 1 or "true" does not.
  bool keep = conversations.Kind() == jsval::kBoolean && conversations.Bool();
  auto bundle = d.Export(text, keep);
  if (!bundle) return route::fail(c, 500, bundle.error().text());
  route::writeJSON(
      c, 200,
      Obj{{"path", bundle->Path}, {"files", bundle->Files}, {"conversations", bundle->Conversations}});
}

}  // namespace

void AddRoutes(route::Router::Group& api, const RouteDeps& deps) {
  auto d = std::make_shared<Diagnostics>(deps.Facts);
  std::function<std::string()> origin = deps.Origin;
  api.GET("/doctor", {[d, origin](Ctx& c) { doctor(c, *d, origin); }});
  api.GET("/diagnostics/problems", {[d](Ctx& c) { problemList(c, *d); }});
  api.POST("/diagnostics/export", {[d, origin](Ctx& c) { exportArchive(c, *d, origin); }});
}

}  // namespace fw::diagnostics
