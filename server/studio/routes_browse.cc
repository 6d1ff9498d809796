// The in-app folder browser and the system's own folder and file dialogs.
#include "base/utf16.h"
#include "library/browse.h"
#include "platform/pickers.h"
#include "studio/routes_library.h"
#include "studio/routes_library_internal.h"

namespace fw::studio {
using library::Project;
using route::Ctx;
using route::fail;
using route::JSONValue;
using route::kBodyLimit;
using route::Obj;
using route::Router;
using route::writeJSON;
namespace fs = std::filesystem;
using jsval::Value;

namespace {

constexpr std::size_t kTitleUnits = 120;

fs::path userHome(const Editor& e) {
  if (e.deps().UserHome) return e.deps().UserHome();
  return e.library().deps().HomeEnv;
}

platform::Pickers pickers(const Editor& e) {
  return e.deps().Pickers ? e.deps().Pickers() : platform::PickersFromEnvironment();
}

Obj listingJSON(const library::Listing& l, const library::Places& near) {
  std::vector<JSONValue> folders;
  folders.reserve(l.folders.size());
  for (const auto& f : l.folders)
    folders.emplace_back(Obj{{"name", f.name}, {"path", f.path}, {"film", f.film}});
  std::vector<JSONValue> places;
  for (const auto& p : near.places) places.emplace_back(Obj{{"id", p.id}, {"path", p.path}});
  return Obj{
      {"path", l.path}, {"root", l.root},   {"parent", l.parent ? JSONValue(*l.parent) : JSONValue(nullptr)},
      {"name", l.name}, {"film", l.film},   {"folders", folders},
      {"more", l.more}, {"places", places}, {"recent", near.recent}};
}

void browse(const Editor& e, Ctx& c) {
  fs::path home = userHome(e);
  if (home.empty()) {
    fail(c, 500, "the home folder is not known: HOME is not set");
    return;
  }
  auto listing = library::browseFolder(c.Query("path"), home);
  if (!listing) {
    // Only the browser's refusals carry their status; anything else is the machine's fault.
    if (!listing.error().Is(library::ErrBrowse)) return fail(c, 500, listing.error().text());
    return fail(c, listing.error());
  }
  // The recent folders are a help, not a need: a library that cannot be read lists none.
  std::vector<std::string> paths;
  if (auto projects = e.library().ListProjects()) {
    for (const Project& p : *projects)
      if (!p.Missing) paths.push_back(p.Path);
  }
  library::Places near = library::browsePlaces(home, e.library().LibraryRoot(), paths);
  writeJSON(c, 200, listingJSON(*listing, near));
}

// A dialog's body never refuses: whatever cannot be read as an object is an empty one.
Value pickBody(Ctx& c) {
  std::string text;
  bool tooLarge = false;
  if (!c.ReadBody(kBodyLimit, &text, &tooLarge)) return Value::NewObject();
  auto v = jsval::Parse(text);
  if (!v || v->Kind() != jsval::kObject) return Value::NewObject();
  return *v;
}

// The dialog's title: the field trimmed and cut to what a dialog's title bar shows, else the default.
std::string pickTitle(const Value& field, std::string_view fallback) {
  if (field.Kind() != jsval::kString) return std::string(fallback);
  std::string_view t = JSTrimView(field.Str());
  if (t.empty()) return std::string(fallback);
  return Utf16Len(t) > kTitleUnits ? Utf16Slice(t, kTitleUnits) : std::string(t);
}

void pickFolderRoute(const Editor& e, Ctx& c) {
  Value b = pickBody(c);
  Value at = b.Get("at");
  auto picked = platform::pickFolder(pickers(e), pickTitle(b.Get("title"), "Choose a folder"),
                                     at.Kind() == jsval::kString ? at.Str() : "");
  if (!picked) {
    fail(c, 501, picked.error().text());
    return;
  }
  writeJSON(c, 200, Obj{{"path", *picked ? JSONValue(**picked) : JSONValue(nullptr)}});
}

void pickFilesRoute(const Editor& e, Ctx& c) {
  Value b = pickBody(c);
  auto picked = platform::pickFiles(pickers(e), pickTitle(b.Get("title"), "Choose files"));
  if (!picked) {
    fail(c, 501, picked.error().text());
    return;
  }
  writeJSON(c, 200, Obj{{"paths", *picked}});
}

}  // namespace

void browseRoutes(Router::Group& api, const std::shared_ptr<Editor>& e) {
  api.GET("/browse", {[e](Ctx& c) { browse(*e, c); }});
  // A dialog holds its request for as long as the person keeps it open.
  api.POST("/pick-folder", {[e](Ctx& c) { pickFolderRoute(*e, c); }});
  api.POST("/pick-files", {[e](Ctx& c) { pickFilesRoute(*e, c); }});
}

}  // namespace fw::studio
