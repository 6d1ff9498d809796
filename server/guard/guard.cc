/*
 * Turns a project's missing reason, or a failed library call, into an HTTP answer. When
 * RequireReason gives false the answer is already sent, so the caller must stop there.
 */
#include "guard/guard.h"

#include "library/project.h"
#include "project/project.h"
#include "route/answer.h"

namespace fw::guard {

bool RequireReason(route::Ctx& c, std::string_view why, bool needFilm) {
  if (why == "folder") {
    route::fail(c, 410, "This project\u2019s folder is not there any more: it was moved, renamed or deleted.",
                {{"code", "missing"}});
    return false;
  }
  // A missing film on a route that does not need it falls through to true, as does a reason not
  // named here.
  if (why == "film" && needFilm) {
    route::fail(c, 410, "This project\u2019s film.html is missing.", {{"code", "missing-film"}});
    return false;
  }
  return true;
}

void projectFail(route::Ctx& c, const Error& err) {
  // Asked first, so that a project refusal never reaches the 400 or 500 chosen below.
  if (library::IsProjectError(err)) return route::fail(c, err);
  bool refusal = err.Is(project::ErrUnsafeRoot) || err.Is(project::ErrCodeProject) || err.Is(project::ErrNotProject);
  route::fail(c, refusal ? 400 : 500, err.text());
}

}  // namespace fw::guard
