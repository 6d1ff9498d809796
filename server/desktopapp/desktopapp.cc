#include "desktopapp/desktopapp.h"

#include "base/ascii.h"

namespace fw::desktopapp {

namespace {

std::string textOf(const jsval::Value& v) { return v.Kind() == jsval::kString ? v.Str() : ""; }

}  // namespace

std::string DesktopEnvURL(std::string_view value) {
  return AsciiStartsWithFold(value, "http://") || AsciiStartsWithFold(value, "https://") ? std::string(value)
                                                                                         : "";
}

std::string DesktopInstaller(const jsval::Value& os, const jsval::Value& arch, std::string_view base) {
  while (base.ends_with('/')) base.remove_suffix(1);
  std::string a = textOf(arch), system = textOf(os);
  if (base.empty() || (a != "arm64" && a != "x64")) return "";
  std::string b(base);
  if (system == "mac") return b + "/mac/" + a + "/Frindlewick-" + a + ".dmg";
  if (system == "win") return b + "/win/" + a + "/Frindlewick-Setup-" + a + ".exe";
  // Debian's names for the processors: the desktop program's package is a .deb.
  if (system == "linux") return b + "/linux/" + a + "/frindlewick-desktop_" + (a == "x64" ? "amd64" : "arm64") + ".deb";
  return "";
}

studio::RouteAdder Routes(DesktopDeps d) {
  return [d](studio::Router::Group& api, const studio::RouteHost&) {
    api.POST("/desktop", {[d](studio::Ctx& c) {
               // Whatever the body holds, or fails to, the answer is the same: no request is refused.
               std::string body;
               bool tooLarge = false;
               jsval::Value ask;
               if (c.ReadBody(studio::kBodyLimit, &body, &tooLarge)) {
                 auto parsed = jsval::Parse(body);
                 if (parsed) ask = *parsed;
               }
               std::string url = DesktopInstaller(ask.Get("os"), ask.Get("arch"), DesktopEnvURL(d.DownloadBase));
               if (url.empty()) url = DesktopEnvURL(d.Homepage);
               if (!url.empty() && d.OpenURL) d.OpenURL(url);
               studio::writeJSON(c, 200, studio::Obj{});
             }});
  };
}

}  // namespace fw::desktopapp
