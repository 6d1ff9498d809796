// What a package's routes ask of the studio's project library: the project a route's :id names,
// checked on disk, with every reason it cannot be used answered. The studio's editor is the guard in
// use; a test may bring its own.
#pragma once

#include "library/project.h"
#include "route/web.h"

namespace fw::route {

class ProjectGuard {
 public:
  virtual ~ProjectGuard() = default;
  // The listed project of the route's :id, checked on disk: answers 404 "no such project", 410 as
  // RequireReason does (answer.h) or 500 with the library's failure, and gives false when it cannot
  // be used. Called on the request's task, several at once.
  virtual bool Admit(Ctx& c, bool needFilm, library::Project* out) const = 0;
};

}  // namespace fw::route
