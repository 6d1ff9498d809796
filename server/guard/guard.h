// What a package's routes ask of the studio's project library: the project a route's :id names,
// checked on disk, with every reason it cannot be used answered. The studio's editor is the guard in
// use; a test may bring its own. Apart from the route toolkit so that the toolkit needs neither the
// library nor the trash.
#pragma once

#include <string_view>

#include "base/error.h"
#include "library/project.h"
#include "route/web.h"

namespace fw::guard {

class ProjectGuard {
 public:
  virtual ~ProjectGuard() = default;
  // The listed project of the route's :id, checked on disk: answers 404 "no such project", 410 as
  // RequireReason does or 500 with the library's failure, and gives false when it cannot be used.
  // Called on the request's task, several at once.
  virtual bool Admit(route::Ctx& c, bool needFilm, library::Project* out) const = 0;
};

// The answer to a project's missing reason already found ("folder", "film" or ""): 410 with code
// "missing" when the folder is gone, 410 with "missing-film" when the film is and `needFilm`, giving
// false; else answers nothing and gives true.
bool RequireReason(route::Ctx& c, std::string_view why, bool needFilm);

// Answers a library failure: a project refusal as route::fail does, {"error", "code"?}; a
// project-folder refusal (or an error wrapping one) 400; anything else 500.
void projectFail(route::Ctx& c, const Error& err);

}  // namespace fw::guard
