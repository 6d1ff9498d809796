// The studio's font routes: GET /api/fonts (the computer's installed families) and
// GET /api/projects/:id/fonts?page= (the families the project declares, and one page's fonts). The
// studio does not link this package; the program adds the routes through the studio's RouteAdder.
//
//   opts.Routes.push_back(fonts::Routes({}));   // studio::StartOptions; scans fontconfig's folders
//   // GET /api/fonts -> {"fonts":[{"family":"DejaVu Sans","locale":"latin","role":"",...}]}
#pragma once

#include <memory>

#include "fonts/installed.h"
#include "fonts/project.h"
#include "studio/editor.h"

namespace fw::fonts {

struct RoutesDeps {
  // The installed families, scanned on the first GET /api/fonts; null: fontconfig's folders.
  std::shared_ptr<InstalledFonts> Installed;
  // The facts of the projects' style files; null: a cache of the routes' own.
  std::shared_ptr<ProjectFontsCache> Projects;
};

// The route adder of the font routes.
studio::RouteAdder Routes(RoutesDeps d);

// The page a ?page= query asks for: resolved against the project root, and only when that holds no
// backslash; nothing otherwise.
std::optional<std::string> askedPage(std::string_view page);

}  // namespace fw::fonts
