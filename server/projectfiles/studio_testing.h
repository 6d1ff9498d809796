// Test support: a real studio on loopback with this package's routes, over a data folder, a
// library folder and a trash folder of its own, and one project opened in it.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include "jsval/value.h"
#include "projectfiles/projectfiles.h"
#include "studio/live_testing.h"
#include "studio/studio.h"
#include "studio/watch_testing.h"

namespace fw::projectfiles::testing {
using namespace studio::testing;

struct FilesStudio {
  fs::path home, work, root, trash;
  std::unique_ptr<studio::Studio> s;
  std::string id;

  // `more`: routes of other packages served beside this package's.
  explicit FilesStudio(const std::string& name, const std::vector<studio::RouteAdder>& more = {}) {
    home = tempDir("pf-home-" + name);
    work = tempDir("pf-work-" + name);
    trash = work / "trash";
    ::setenv("FRINDLEWICK_HOME", home.c_str(), 1);
    ::setenv("FRINDLEWICK_TRASH_DIR", trash.c_str(), 1);
    privateLibrary(home);
    studio::StartOptions o{.Port = 0, .Advertise = false};
    o.Routes.push_back(Routes);
    o.Routes.insert(o.Routes.end(), more.begin(), more.end());
    s = std::move(*studio::Start(o));
    root = work / "film";
    writeFile(root / "film.html", filmText(640));
    Reply opened = call("POST", "/api/projects", R"({"path":")" + root.string() + R"("})");
    id = json(opened).Get("project").Get("id").Str();
  }
  ~FilesStudio() {
    (void)s->Close();
    s.reset();
    ::unsetenv("FRINDLEWICK_HOME");
    ::unsetenv("FRINDLEWICK_TRASH_DIR");
    dropLibrary(home);
    fs::remove_all(home);
    fs::remove_all(work);
  }
  std::uint16_t port() const { return static_cast<std::uint16_t>(s->Port); }
  std::vector<std::pair<std::string, std::string>> headers() const {
    return {{"x-studio-key", s->Key}, {"Origin", s->Origin}, {"Content-Type", "application/json"}};
  }
  Reply call(const std::string& method, const std::string& target, const std::string& body = "") const {
    return request(port(), method, target, headers(), body);
  }
  // A route of the opened project: "/settings" names /api/projects/<id>/settings.
  Reply of(const std::string& method, const std::string& rest, const std::string& body = "") const {
    return call(method, "/api/projects/" + id + rest, body);
  }
  static jsval::Value json(const Reply& r) { return jsval::Parse(r.body).value_or(jsval::Value()); }
};

}  // namespace fw::projectfiles::testing
