// The desktop program's route: POST /api/desktop opens the installer for the person's system (or the
// product's home page) in their browser. The studio does not link this package; the program adds
// the route through the studio's RouteAdder.
//
//   desktopapp::AddRoutes(api, {.DownloadBase = "https://d.example", .OpenURL = open});
//   // POST /api/desktop {"os":"win","arch":"x64"} opens https://d.example/win/x64/Frindlewick-Setup-x64.exe
#pragma once

#include <functional>
#include <string>

#include "route/web.h"

namespace fw::desktopapp {

struct RouteDeps {
  std::string DownloadBase;  // FRINDLEWICK_DESKTOP_URL as set
  std::string Homepage;      // FRINDLEWICK_HOMEPAGE as set
  // Opens the address in the person's browser without waiting; null: nothing is opened. Called on
  // the request's task.
  std::function<void(const std::string& url)> OpenURL;
};

// Adds POST /desktop, which always answers 200 {}, to the studio's key group.
void AddRoutes(route::Router::Group& api, const RouteDeps& d);

}  // namespace fw::desktopapp
