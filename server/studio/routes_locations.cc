// Where the projects library lives: shown, chosen (optionally carrying the projects along) and
// opened in the file manager.
#include "platform/desktop.h"
#include "studio/routes_library.h"
#include "studio/routes_library_internal.h"

namespace fw::studio {
using route::Ctx;
using route::fail;
using route::JsonBody;
using route::JSONValue;
using route::Obj;
using route::rawValue;
using route::Router;
using route::writeJSON;
namespace fs = std::filesystem;
using jsval::Value;

namespace {

void getLocations(const library::Library& lib, Ctx& c) {
  writeJSON(c, 200, Obj{{"projects", rawValue(lib.locationsValue().Get("projects"))}});
}

void putLocation(const library::Library& lib, Ctx& c) {
  Value b;
  if (!JsonBody(c, &b)) return;
  // A body that is valid JSON but not an object, such as [], is treated as {}: no path and no
  // move.
  if (b.Kind() != jsval::kObject) b = Value::NewObject();
  std::string choice;
  Value path = b.Get("path");
  // A missing or null path skips the folder check and leaves choice empty for MoveLibrary.
  if (!path.IsUndefined() && path.Kind() != jsval::kNull) {
    auto usable = lib.UsableLibraryFolder(path);
    if (!usable) {
      fail(c, usable.error().Is(library::ErrFolder) ? 400 : 500, usable.error().text());
      return;
    }
    choice = *usable;
  }
  Value move = b.Get("move");
  // Only a JSON true carries the projects along; "true" or 1 counts as false.
  auto moved = lib.MoveLibrary(choice, move.Kind() == jsval::kBoolean && move.Bool());
  if (!moved) {
    fail(c, 500, moved.error().text());
    return;
  }
  std::vector<JSONValue> failed;
  // Projects that could not be moved do not fail the request: the answer is still 200, with a name
  // and error for each.
  for (const auto& [name, err] : moved->failed) failed.emplace_back(Obj{{"name", name}, {"error", err}});
  writeJSON(c, 200,
            Obj{{"moved", moved->moved},
                {"failed", failed},
                {"locations", Obj{{"projects", rawValue(lib.locationsValue().Get("projects"))}}}});
}

void openLocation(const Editor& e, Ctx& c) {
  if (c.Param("which") != "projects") {
    fail(c, 404, "no such API");
    return;
  }
  fs::path folder = e.library().LibraryRoot();
  std::error_code ec;
  // An existing folder is no error here, and the error_code overload reports failure through ec
  // instead of throwing.
  fs::create_directories(folder, ec);
  if (ec) {
    fail(c, 500, "mkdir " + folder.string() + ": " + ec.message());
    return;
  }
  // An OpenFolder set in the deps takes the place of the platform's own.
  if (e.deps().OpenFolder) {
    e.deps().OpenFolder(folder);
  } else {
    platform::OpenFolder(e.deps().Desktop, folder);
  }
  writeJSON(c, 200, Obj{{"ok", true}});
}

}  // namespace

// Each handler captures its own copy of the shared_ptr, so the Editor lives as long as the routes
// do.
void locationRoutes(Router::Group& api, const std::shared_ptr<Editor>& e) {
  api.GET("/locations", {[e](Ctx& c) { getLocations(e->library(), c); }});
  api.PUT("/locations/projects", {[e](Ctx& c) { putLocation(e->library(), c); }});
  api.POST("/locations/:which", {[e](Ctx& c) { openLocation(*e, c); }});
}

}  // namespace fw::studio
