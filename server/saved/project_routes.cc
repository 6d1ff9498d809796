// The project's side of the Saved library: saving clips, groups and files of the open project in one
// request, each with a poster drawn where one can be, and taking a Saved item into the project.
#include <algorithm>
#include <cmath>

#include "filmdoc/markup.h"
#include "jsval/convert.h"
#include "projectfiles/imports.h"
#include "route/answer.h"
#include "saved/internal.h"
#include "saved/routes.h"
#include "saved/saving.h"
#include "saved/saving_internal.h"
#include "saved/store_internal.h"
#include "saved/taking.h"

namespace fw::saved {
namespace fs = std::filesystem;
using jsval::Value;
using projectfiles::fileFail;
using route::Ctx;

namespace {

// The most items of each list one request saves, and the most ids of one group.
constexpr std::size_t kMostItems = 50;
constexpr std::size_t kMostIds = 200;

// The items of a request list: its objects and arrays (an array reads as an item without members),
// the first 50; anything but an array gives none.
std::vector<Value> savedAsked(const Value& list) {
  std::vector<Value> out;
  if (list.Kind() != jsval::kArray) return out;
  for (const Value& v : list.Items()) {
    if (out.size() == kMostItems) break;
    if (v.Kind() == jsval::kObject) out.push_back(v);
    if (v.Kind() == jsval::kArray) out.push_back(Value::NewObject());
  }
  return out;
}

SaveOptions savedOpts(const Value& item, const Value& into, PosterMaker poster) {
  Value name = item.Get("name");
  return {.Name = name.Kind() == jsval::kString ? name.Str() : "",
          .Target = into,
          .DurationMs = item.Get("durationMs"),
          .W = item.Get("w"),
          .H = item.Get("h"),
          .Poster = std::move(poster)};
}

double numberOr0(const Value& v, bool positiveOnly) {
  if (v.Kind() != jsval::kNumber) return 0;
  return positiveOnly && !(v.Num() > 0) ? 0 : v.Num();
}

// The project and the body; false once answered.
bool admit(Ctx& c, const RouteDeps& d, library::Project* p, Value* body) {
  return d.Projects->Admit(c, true, p) && route::ObjectBody(c, body);
}

// Saves every asked item of the request in order; the first failure is answered and ends it.
std::optional<std::vector<std::string>> saveAll(Ctx& c, const RouteDeps& d, const fs::path& root,
                                                const std::string& base, const Value& b) {
  ClipPosterFn draw = d.ClipPoster
                          ? d.ClipPoster
                          : [d](const fs::path& pr, const std::string& ba, double ms, const Value& clip) {
                              return clipPoster({.Media = d.Media, .Frames = d.Frames}, pr, ba, ms, clip);
                            };
  Value into = b.Get("into").Kind() == jsval::kString ? b.Get("into") : Value();
  std::vector<std::string> paths;
  auto keepOrFail = [&](const Result<std::string>& r) {
    if (!r) fileFail(c, r.error());
    if (r) paths.push_back(*r);
    return r.has_value();
  };
  for (const Value& item : savedAsked(b.Get("clips"))) {
    double ms = numberOr0(item.Get("durationMs"), true);
    auto opts = savedOpts(item, into, [=](const Value& clip) { return draw(root, base, ms, clip); });
    if (!keepOrFail(saveClip(d.Library, root, jsval::MemberString(item.Get("id")), opts)))
      return std::nullopt;
  }
  for (const Value& item : savedAsked(b.Get("groups"))) {
    std::vector<std::string> ids;
    if (Value list = item.Get("ids"); list.Kind() == jsval::kArray)
      for (const Value& id : list.Items())
        if (id.Kind() == jsval::kString && ids.size() < kMostIds) ids.push_back(id.Str());
    auto opts = savedOpts(item, into, [=](const Value& clip) { return draw(root, base, 0, clip); });
    if (!keepOrFail(saveGroup(d.Library, root, ids, opts))) return std::nullopt;
  }
  for (const Value& item : savedAsked(b.Get("files"))) {
    std::string path = jsval::MemberString(item.Get("path"));
    double ms = numberOr0(item.Get("durationMs"), false);
    auto opts = savedOpts(item, into, [=](const Value&) {
      Value clip = Value::NewObject();
      clip.Set("src", Value::NewString(path));
      return draw(root, base, ms, clip);
    });
    if (!keepOrFail(saveFile(d.Library, root, path, opts))) return std::nullopt;
  }
  return paths;
}

void projectSave(Ctx& c, const RouteDeps& d) {
  library::Project p;
  Value b;
  if (!admit(c, d, &p, &b)) return;
  std::string base = d.FilmOrigin ? d.FilmOrigin->FolderOf(p) : "";
  auto paths = saveAll(c, d, p.Path, base, b);
  if (paths) route::writeJSON(c, 200, route::Obj{{"paths", *paths}});
}

void projectTake(Ctx& c, const RouteDeps& d) {
  library::Project p;
  Value b;
  if (!admit(c, d, &p, &b)) return;
  auto taken = takeSaved(d.Library, p.Path, b.Get("path"));
  if (!taken) return fileFail(c, taken.error());
  c.SetHeader("Cache-Control", "no-store");
  c.Answer(200, "application/json; charset=utf-8", jsval::Stringify(*taken));
}

// The page picture's stage size: size.w by size.h rounded, when both are numbers other than 0.
std::optional<browser::Size> sizeOf(const Value& size) {
  if (size.Kind() != jsval::kObject) return std::nullopt;
  Value w = size.Get("w"), h = size.Get("h");
  auto fine = [](const Value& v) {
    return v.Kind() == jsval::kNumber && !std::isnan(v.Num()) && v.Num() != 0;
  };
  if (!fine(w) || !fine(h)) return std::nullopt;
  return browser::Size{static_cast<int>(jsval::Round(w.Num())), static_cast<int>(jsval::Round(h.Num()))};
}

}  // namespace

Result<Picture> clipPoster(const PosterDeps& d, const fs::path& project, const std::string& base,
                           double durationMs, const Value& clip) {
  Value srcV = clip.Get("src");
  std::string src = srcV.Kind() == jsval::kString ? srcV.Str() : "";
  std::string_view kind = filmdoc::ClipKind(src);
  double start = 0;
  if (Value t = clip.Get("time");
      t.Kind() == jsval::kArray && !t.Items().empty() && t.Items()[0].Kind() == jsval::kNumber)
    start = t.Items()[0].Num() * 1000;
  double moment = durationMs > 0 ? start + durationMs / 2 : -1;
  Result<std::string> drawn = std::string();
  if (kind == "page" && d.Frames) {
    Value ov = clip.Get("overrides");
    drawn = d.Frames->PageFrame(project, base, src, ov.Kind() == jsval::kArray ? jsval::Stringify(ov) : "",
                                moment, 480, sizeOf(clip.Get("size")));
  } else if (kind == "still" && d.Media) {
    drawn = d.Media->Poster(project, src);
  } else if (kind == "video" && d.Media) {
    drawn = d.Media->Frame(project, src, std::max(0.0, moment), 480);
  } else {
    return Picture();
  }
  if (!drawn) return Fail(drawn.error());
  return Picture(std::move(*drawn));
}

void projectRoutes(route::Router::Group& api, const RouteDeps& d) {
  if (!d.Projects) return;
  api.POST("/projects/:id/saved", {[d](Ctx& c) { projectSave(c, d); }});
  api.POST("/projects/:id/saved/take", {[d](Ctx& c) { projectTake(c, d); }});
}

}  // namespace fw::saved
