#include "fonts/routes.h"

namespace fw::fonts {

std::optional<std::string> askedPage(std::string_view page) {
  if (page.empty()) return std::nullopt;
  auto rel = ResolveIn("", page);
  if (!rel || rel->find('\\') != std::string::npos) return std::nullopt;
  return rel;
}

studio::RouteAdder Routes(RoutesDeps d) {
  if (!d.Installed) d.Installed = std::make_shared<InstalledFonts>();
  if (!d.Projects) d.Projects = std::make_shared<ProjectFontsCache>();
  return [d](studio::Router::Group& api, const studio::RouteHost& h) {
    const route::ProjectGuard* g = h.Projects;
    api.GET("/fonts", {[d](studio::Ctx& c) {
              studio::writeJSON(c, 200, studio::Obj{{"fonts", studio::RawJSON{d.Installed->InstalledJSON()}}});
            }});
    api.GET("/projects/:id/fonts", {[d, g](studio::Ctx& c) {
              studio::Project p;
              if (!g->Admit(c, false, &p)) return;
              std::optional<std::string> page = askedPage(c.Query("page"));
              Project fonts = d.Projects->ProjectFonts(p.Path, page.value_or(""));
              c.SetHeader("Cache-Control", "no-store");
              c.Answer(200, "application/json; charset=utf-8", ProjectJSON(fonts));
            }});
  };
}

}  // namespace fw::fonts
