/*
 * Adds two GET routes that answer in JSON: one from a shared list of installed fonts, the other
 * from a shared project cache, asked only once Admit has accepted the project.
 */
#include "fonts/routes.h"

#include "fonts/internal.h"
#include "route/answer.h"

namespace fw::fonts {

std::optional<std::string> askedPage(std::string_view page) {
  if (page.empty()) return std::nullopt;
  auto rel = ResolveIn("", page);
  // ResolveIn turns down only a leading backslash, so one further in, or decoded from %5C, is
  // caught here.
  if (!rel || rel->find('\\') != std::string::npos) return std::nullopt;
  return rel;
}

void AddRoutes(route::Router::Group& api, RouteDeps d) {
  // Filled in before the handlers copy d, so both share these objects across requests.
  if (!d.Installed) d.Installed = std::make_shared<InstalledFonts>();
  if (!d.Styles) d.Styles = std::make_shared<ProjectFontsCache>();
  api.GET("/fonts", {[d](route::Ctx& c) {
            route::writeJSON(c, 200, route::Obj{{"fonts", route::RawJSON{d.Installed->InstalledJSON()}}});
          }});
  api.GET("/projects/:id/fonts", {[d](route::Ctx& c) {
            library::Project p;
            // The fonts are those of a film: a folder whose film.html is gone answers 410.
            if (!d.Projects->Admit(c, true, &p)) return;
            std::optional<std::string> page = askedPage(c.Query("page"));
            Project fonts = d.Styles->ProjectFonts(p.Path, page.value_or(""));
            c.SetHeader("Cache-Control", "no-store");
            c.Answer(200, "application/json; charset=utf-8", ProjectJSON(fonts));
          }});
}

}  // namespace fw::fonts
