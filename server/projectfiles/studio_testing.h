// Test support: a real studio on loopback with this package's routes, over a data folder, a
// library folder and a trash folder of its own, and one project opened in it. Its folders and tools
// are handed to it as values: no test changes the process's environment for them.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include "base/process.h"
#include "base/tools.h"
#include "jsval/value.h"
#include "projectfiles/routes.h"
#include "studio/live_testing.h"
#include "studio/studio.h"
#include "studio/watch_testing.h"
#include "trash/trash.h"

namespace fw::projectfiles::testing {
using namespace studio::testing;

// What a test may choose of the studio's machine; the rest is the test process's.
struct FilesOptions {
  fs::path Skills;  // the person's skills folder; empty: the data folder's own
  ToolPaths Tools;  // the ffmpeg and ffprobe this package's routes start
};

struct FilesStudio {
  fs::path home, work, root, trash;
  std::shared_ptr<const library::Library> lib;  // over home
  std::unique_ptr<studio::Studio> s;
  std::string id;

  // `more`: routes of other packages served beside this package's.
  explicit FilesStudio(const std::string& name, const std::vector<routehost::RouteAdder>& more = {},
                       const FilesOptions& opts = {}) {
    home = TempDir("pf-home-" + name);
    work = TempDir("pf-work-" + name);
    // The desktop trash of a data home of the test's own, on the project's volume.
    trash = work / "xdg" / "Trash";
    library::LibraryDeps d = LibraryIn(home)->deps();
    d.Trash = trash::PlacesIn("", (work / "xdg").string(), d.HomeEnv.string());
    d.SkillsEnv = opts.Skills.string();
    lib = std::make_shared<const library::Library>(std::move(d));
    studio::StartOptions o{.Port = 0, .Advertise = false, .Tools = opts.Tools, .Library = lib};
    o.Routes.push_back([tools = opts.Tools](route::Router::Group& api, const routehost::RouteHost& h) {
      AddRoutes(api, {.Projects = h.Projects, .Writes = h.Writes, .Library = h.Library, .Tools = tools});
    });
    o.Routes.insert(o.Routes.end(), more.begin(), more.end());
    s = std::move(*studio::Start(o));
    root = work / "film";
    WriteFile(root / "film.html", FilmText(640));
    Reply opened = call("POST", "/api/projects", R"({"path":")" + root.string() + R"("})");
    id = json(opened).Get("project").Get("id").Str();
  }
  ~FilesStudio() {
    (void)s->Close();
    s.reset();
    DropLibrary(home);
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
  // curl against a route of the opened project: the status line's code, then the body.
  Reply curl(const std::string& method, const std::string& rest,
             const std::vector<std::string>& extra) const {
    return curlAt(method, "/api/projects/" + id + rest, extra);
  }
  // curl against any target of the editor origin ("/api/..."): the status line's code, then the body.
  Reply curlAt(const std::string& method, const std::string& target,
               const std::vector<std::string>& extra) const {
    std::vector<std::string> argv = {"curl", "-s",
                                     "-X",   method,
                                     "-H",   "x-studio-key: " + s->Key,
                                     "-H",   "Origin: " + s->Origin,
                                     "-w",   "\n%{http_code}"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(s->Origin + target);
    auto r = Run({.argv = argv});
    Reply out;
    if (!r || r->code != 0) return out;
    auto nl = r->out.rfind('\n');
    out.body = r->out.substr(0, nl);
    out.status = std::atoi(r->out.c_str() + nl + 1);
    return out;
  }
  static jsval::Value json(const Reply& r) { return jsval::Parse(r.body).value_or(jsval::Value()); }
};

}  // namespace fw::projectfiles::testing
