// The studio's project media routes: GET /api/projects/:id/media (facts, posters, frames, waveforms
// and loudness of a project's files, answered from Media (media.h) with the cache headers the
// editor relies on; pictures and facts of pages come from a PagePictures of the page drawing), and
// GET and POST /api/projects/:id/preview-cache (the preview renders of the film's late stretches).
//
//   auto m = std::make_shared<media::Media>();
//   media::AddRoutes(api, {.Derivation = m, .Projects = host.Projects});
//   // GET /api/projects/p1/media?path=assets/a.mp4&what=poster -> image/jpeg, one day private
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "filmorigin/origin.h"
#include "guard/guard.h"
#include "media/media.h"
#include "media/pageframe.h"
#include "media/proxy.h"
#include "route/web.h"

namespace fw::media {

// The drawing of a project's pages, given by the package that draws them. Each call runs on the
// request's task; a failure whose text is the path + " is not there" answers 404, any other 422.
struct PagePictures {
  // The facts JSON {duration, width, height, reflows} of the page.
  std::function<Result<std::string>(const library::Project& p, const std::string& rel)> Facts;
  // A JPEG of the page at `ms` (-1: its poster moment) and width `w`, as clip `clip` shows it
  // ("" for none).
  std::function<Result<std::string>(const library::Project& p, const std::string& rel, double ms, double w,
                                    const std::string& clip)>
      Frame;
};

struct RouteDeps {
  std::shared_ptr<Media> Derivation;  // the media derivation; outlives the router
  // The drawing of pages; with Frames set they are drawn by Frames through FilmOrigin instead.
  PagePictures Pictures;
  std::shared_ptr<PageFrames> Frames;
  // The preview proxy queue; with it POST /projects/:id/proxies joins and the film origin serves
  // ready proxies.
  std::shared_ptr<Proxies> ProxyQueue;
  const guard::ProjectGuard* Projects = nullptr;  // the studio's; outlives the router
  filmorigin::FilmOrigin* FilmOrigin = nullptr;   // the studio's; null: pages are not drawn
  // The studio's data folder: the person's proxy preferences (prefs.json) and the outside places a
  // project's links may lead to.
  std::filesystem::path Data;
};

// Adds GET /projects/:id/media, GET and POST /projects/:id/preview-cache and (with a proxy queue)
// POST /projects/:id/proxies to the key group (/api); with the film origin it has it serve sound
// copies and playable copies (and, with a proxy queue, ready proxies).
void AddRoutes(route::Router::Group& api, const RouteDeps& d);
// Page pictures and facts drawn by `frames`, each page addressed under its project's folder address
// on the film origin `pages` (which must outlive them); a clip id's overrides and size are read from
// the project's film.
PagePictures DrawnPages(std::shared_ptr<PageFrames> frames, filmorigin::FilmOrigin* pages);

// Whether a path names a page: it ends in ".htm" or ".html", in any case.
bool isPage(std::string_view path);
// Answers derived JSON: 200, "application/json; charset=utf-8", no-store; or the failure.
void mediaJSON(route::Ctx& c, const Result<std::string>& r);
// Answers a derived JPEG: 200 "image/jpeg", one day's private caching and its Content-Length; or
// the failure.
void MediaPicture(route::Ctx& c, const Result<std::string>& r);

// A query number read as the browser's Number() reads a text.
double mediaNumber(std::string_view s);

}  // namespace fw::media
