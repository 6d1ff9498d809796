/*
 * Runs the desktop route inside a live studio server and checks which address reaches the opening
 * hook. Each table row gets its own server, posts one body with the key and origin headers, and
 * compares the recorded addresses with the expected one. The reply must be the same for every row,
 * so the hook is what tells them apart.
 */
#include "desktopapp/desktopapp.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "desktopapp/routes.h"
#include "studio/live_testing.h"

namespace fw::desktopapp {
namespace {
namespace st = studio::testing;

// What the route hands the opening hook for each body, with the answer always {}.
TEST(DesktopRoute, TheInstallerForTheSystemElseTheHomePage) {
  // An empty `opened` means the hook must not be called, not that it is called with "".
  struct Case {
    std::string base, homepage, body, opened;
  };
  // The padding alone is 4194305 bytes, one over 4 MiB. The rest is a valid win/x64 request, so a
  // row that ends at the home page shows the body was not used.
  std::string big = R"({"os":"win","arch":"x64","pad":")" + std::string(4194305, 'x') + "\"}";
  std::vector<Case> cases{
      {"https://d.example//", "", R"({"os":"win","arch":"x64"})",
       "https://d.example/win/x64/Frindlewick-Setup-x64.exe"},
      {"HTTPS://d.example", "", R"({"os":"mac","arch":"arm64"})",
       "HTTPS://d.example/mac/arm64/Frindlewick-arm64.dmg"},
      // No installer is built for Linux: the home page, or nothing.
      {"https://d.example/", "https://home.example", R"({"os":"linux","arch":"x64"})",
       "https://home.example"},
      {"https://d.example", "", R"({"os":"linux","arch":"arm64"})", ""},
      {"https://d.example", "https://home.example", R"({"os":"win","arch":"arm"})", "https://home.example"},
      {"https://d.example", "https://home.example", R"({"os":"mac","arch":"x86"})", "https://home.example"},
      {"https://d.example", "https://home.example", R"({"os":"win","arch":7})", "https://home.example"},
      {"https://d.example", "https://home.example", R"({"os":"beos","arch":"x64"})", "https://home.example"},
      {"https://d.example", "https://home.example", "{}", "https://home.example"},
      {"https://d.example", "https://home.example", "not json", "https://home.example"},
      {"https://d.example", "https://home.example", big, "https://home.example"},
      {"d.example/downloads", "http://home.example", R"({"os":"win","arch":"x64"})", "http://home.example"},
      {"", "", R"({"os":"win","arch":"x64"})", ""},
      {"", "home.example", R"({"os":"win","arch":"x64"})", ""},
  };
  for (const auto& c : cases) {
    std::mutex mu;
    // Declared before the server so that they outlive it: the hook holds both by reference and
    // runs on the request's task.
    std::vector<std::string> opened;
    RouteDeps d{.DownloadBase = c.base, .Homepage = c.homepage, .OpenURL = [&](const std::string& url) {
                  std::lock_guard<std::mutex> l(mu);
                  opened.push_back(url);
                }};
    st::Live live("desktop", [&](studio::EditorDeps& e) {
      e.Routes.push_back([d](route::Router::Group& api, const routehost::RouteHost&) { AddRoutes(api, d); });
    });
    st::Reply r = st::request(live.port, "POST", "/api/desktop",
                              {{"x-studio-key", live.key}, {"Origin", live.origin}}, c.body);
    EXPECT_EQ(r.status, 200) << c.body.substr(0, 40);
    EXPECT_EQ(r.body, "{}");
    std::lock_guard<std::mutex> l(mu);
    // Comparing the whole list also catches a second call, such as the installer followed by the
    // home page.
    EXPECT_EQ(opened, c.opened.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.opened})
        << c.base << " " << c.body.substr(0, 40);
  }
}

}  // namespace
}  // namespace fw::desktopapp
