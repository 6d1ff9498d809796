/*
 * Registers the HTTP routes of the Saved library and answers them. Apart from the listing, a
 * handler runs in a fixed order: savedLib makes the root exist, savedRel reads the place from the
 * query or body, one projectfiles or platform step does the work, and the reply is JSON. savedLib
 * and savedRel answer their own failures, so a handler that gets nothing back must return without
 * writing again. Paths in replies go through libraryPath, since the steps work with paths below
 * the root.
 */
#include "saved/routes.h"

#include "jsval/convert.h"
#include "platform/desktop.h"
#include "project/temps.h"
#include "projectfiles/imports.h"
#include "projectfiles/moves.h"
#include "projectfiles/outside.h"
#include "route/answer.h"
#include "saved/internal.h"
#include "saved/listing.h"
#include "saved/listing_internal.h"
#include "saved/steps.h"
#include "saved/store_internal.h"

namespace fw::saved {
namespace fs = std::filesystem;
using jsval::Value;
using projectfiles::fileFail;
using route::Ctx;
using route::Obj;
using route::writeJSON;

namespace {

// Only a missing or null value stands for the library folder itself; anything else, even "" or a
// number, goes on to savedRel to be judged.
Value orSaved(const Value& v) {
  return v.IsUndefined() || v.Kind() == jsval::kNull ? Value::NewString("saved") : v;
}

void list(Ctx& c, const RouteDeps& d) {
  auto root = savedLib(c, d);
  if (!root) return;
  auto listing = listLibrary(d.Library);
  if (!listing) return fileFail(c, listing.error());
  // Stays "" without a film origin; the reply carries the member either way.
  std::string folder;
  if (d.FilmOrigin)
    folder =
        d.FilmOrigin->FolderOf({.ID = kSavedPageID, .Path = fs::absolute(*root).lexically_normal().string()});
  writeJSON(c, 200, listingObj(*listing).Add("folder", folder));
}

void upload(Ctx& c, const RouteDeps& d) {
  auto root = savedLib(c, d);
  if (!root) return;
  // The path comes in the query because the request body is the file's bytes.
  auto rel = savedRel(c, Value::NewString(c.Query("path")));
  if (!rel) return;
  auto landed = projectfiles::importFile(d.Library.writes(), *root, *rel, projectfiles::BodySource(c),
                                         projectfiles::DiskRoom(projectfiles::AnnouncedLength(c)));
  if (!landed) {
    // A file that is too large gets its own status and text here; the other errors leave the
    // choice to fileFail.
    if (landed.error().Is(projectfiles::ErrTooLarge)) return route::fail(c, 413, "request body too large");
    return fileFail(c, landed.error());
  }
  // Names the place importFile reports, which the editor should use instead of the path it asked
  // for.
  writeJSON(c, 200, Obj{{"path", libraryPath(*landed)}});
}

void move(Ctx& c, const RouteDeps& d) {
  auto root = savedLib(c, d);
  Value b;
  // The order matters: when the root has failed, the body is not read, so the request gets one
  // answer and not two.
  if (!root || !route::ObjectBody(c, &b)) return;
  auto from = savedRel(c, b.Get("from"));
  // Returning before "to" is looked at keeps two bad paths from being answered twice.
  if (!from) return;
  auto to = savedRel(c, b.Get("to"));
  if (!to) return;
  auto moved = projectfiles::moveFile(d.Library.writes(), *root, *from, *to);
  if (!moved) return fileFail(c, moved.error());
  writeJSON(c, 200, Obj{{"path", libraryPath(moved->path)}});
}

void trash(Ctx& c, const RouteDeps& d) {
  auto root = savedLib(c, d);
  if (!root) return;
  auto rel = savedRel(c, Value::NewString(c.Query("path")));
  if (!rel) return;
  // The library's own Trash setting is handed on, so it decides where the item goes.
  if (auto gone = projectfiles::trashFile(*root, *rel, d.Library.Trash); !gone)
    return fileFail(c, gone.error());
  writeJSON(c, 200, Obj{});
}

void folder(Ctx& c, const RouteDeps& d) {
  auto root = savedLib(c, d);
  Value b;
  if (!root || !route::ObjectBody(c, &b)) return;
  auto rel = savedRel(c, b.Get("path"));
  if (!rel) return;
  auto made = projectfiles::makeFolder(*root, *rel);
  if (!made) return fileFail(c, made.error());
  writeJSON(c, 200, Obj{{"path", libraryPath(*made)}});
}

void bring(Ctx& c, const RouteDeps& d) {
  auto root = savedLib(c, d);
  Value b;
  if (!root || !route::ObjectBody(c, &b)) return;
  Value paths = b.Get("paths");
  // This system has no file dialog of its own to pick files with: the editor gives full paths.
  if (paths.Kind() != jsval::kArray) return route::fail(c, 501, "no file dialog here: give the full paths");
  std::vector<std::string> list;
  // Entries are not filtered by kind here: each becomes text and is left to bringIn to accept or
  // refuse.
  for (const Value& p : paths.Items()) list.push_back(jsval::MemberString(p));
  // Without "into", the files go to the top of the library.
  auto rel = savedRel(c, orSaved(b.Get("into")));
  if (!rel) return;
  auto landed = projectfiles::bringIn(d.Library.writes(), d.Library.Data, *root, *rel, list, "copy", true);
  if (!landed) return fileFail(c, landed.error());
  std::vector<std::string> places;
  for (const std::string& l : *landed) places.push_back(libraryPath(l));
  writeJSON(c, 200, Obj{{"landed", places}});
}

void reveal(Ctx& c, const RouteDeps& d) {
  auto root = savedLib(c, d);
  Value b;
  if (!root || !route::ObjectBody(c, &b)) return;
  auto rel = savedRel(c, orSaved(b.Get("path")));
  if (!rel) return;
  // The file manager is started with the path as one argument, never through a shell line, so no
  // name in the library can change what runs.
  if (rel->empty()) {
    // A function set in the deps takes the place of the system's file manager, so a caller can see
    // what would be opened without a window appearing.
    if (d.OpenFolder) {
      d.OpenFolder(*root);
    } else {
      platform::OpenFolder(platform::FromEnvironment(), *root);
    }
    return writeJSON(c, 200, Obj{});
  }
  // The full path is made by placeInside, not by joining, so a place it refuses is answered as an
  // error before any program starts.
  auto item = placeInside(*root, *rel);
  if (!item) return fileFail(c, item.error());
  if (d.Reveal) {
    d.Reveal(*item);
  } else {
    platform::RevealItem(platform::FromEnvironment(), *item);
  }
  writeJSON(c, 200, Obj{});
}

}  // namespace

// The failure is answered before this returns, so an empty result means the caller is done.
std::optional<fs::path> savedLib(Ctx& c, const RouteDeps& d) {
  auto root = libraryRoot(d.Library);
  if (!root) {
    fileFail(c, root.error());
    return std::nullopt;
  }
  return *root;
}

// A present but empty string is a valid result and means the root, as reveal uses it. Callers must
// therefore test the optional, not the text.
std::optional<std::string> savedRel(Ctx& c, const Value& v) {
  auto rel = libraryRel(v);
  if (!rel) {
    fileFail(c, rel.error());
    return std::nullopt;
  }
  return *rel;
}

void AddRoutes(route::Router::Group& api, const RouteDeps& d) {
  // No project watcher ever begins over Saved: what a killed upload, bring-in or save left there
  // (hundreds of megabytes, hidden) goes when the studio starts.
  project::SweepImportTemps(d.Library.Root);
  // Added only after the sweep, so no upload through these routes can be writing a temporary file
  // while the sweep removes them. Each handler holds its own copy of the deps, as `d` is only a
  // reference for this call; whatever the copy points to must live as long as the router.
  api.GET("/saved/files", {[d](Ctx& c) { list(c, d); }});
  api.PUT("/saved/files", {[d](Ctx& c) { upload(c, d); }});
  api.PATCH("/saved/files", {[d](Ctx& c) { move(c, d); }});
  api.DELETE("/saved/files", {[d](Ctx& c) { trash(c, d); }});
  api.POST("/saved/folders", {[d](Ctx& c) { folder(c, d); }});
  api.POST("/saved/files/bring", {[d](Ctx& c) { bring(c, d); }});
  api.POST("/saved/reveal", {[d](Ctx& c) { reveal(c, d); }});
  mediaRoutes(api, d);
  projectRoutes(api, d);
}

}  // namespace fw::saved
