#include "desktopapp/routes.h"

#include "desktopapp/desktopapp.h"
#include "route/answer.h"

namespace fw::desktopapp {

void AddRoutes(route::Router::Group& api, const RouteDeps& d) {
  api.POST("/desktop", {[d](route::Ctx& c) {
             // Whatever the body holds, or fails to, the answer is the same: no request is refused.
             std::string body;
             bool tooLarge = false;
             jsval::Value ask;
             if (c.ReadBody(route::kBodyLimit, &body, &tooLarge)) {
               auto parsed = jsval::Parse(body);
               if (parsed) ask = *parsed;
             }
             std::string url =
                 DesktopInstaller(ask.Get("os"), ask.Get("arch"), DesktopEnvURL(d.DownloadBase));
             if (url.empty()) url = DesktopEnvURL(d.Homepage);
             if (!url.empty() && d.OpenURL) d.OpenURL(url);
             route::writeJSON(c, 200, route::Obj{});
           }});
}

}  // namespace fw::desktopapp
