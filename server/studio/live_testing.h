// Test support: an editor origin and a film origin on loopback ports, wired as the studio wires
// them, with room for routes of the test's own; requests go through route/request_testing.h.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "route/request_testing.h"
#include "route/wire.h"
#include "runinfo/dirs.h"
#include "runinfo/runinfo.h"
#include "studio/editor.h"
#include "studio/library.h"
#include "studio/pages.h"

namespace fw::studio::testing {

namespace fs = std::filesystem;

inline fs::path tempDir(const std::string& name) {
  fs::path d = fs::temp_directory_path() / ("fw-origins-" + std::to_string(::getpid()) + "-" + name);
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

inline void writeFile(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  FILE* f = std::fopen(p.c_str(), "wb");
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

// Lists a project in the library's studio.json as it is, without opening its folder, so a test
// can name it by a short id of its own (or list a folder that is not there).
inline void putProject(const library::Library& lib, const Project& p) {
  std::lock_guard<std::mutex> l(lib.locks().Studio);
  library::State st = library::readState(lib.deps().Home);
  std::erase_if(st.entries, [&](const library::Recent& e) { return e.ID == p.ID; });
  st.entries.push_back(library::Recent{.ID = p.ID, .Path = p.Path, .OpenedAt = 1});
  (void)library::writeState(lib.deps().Home, st);
}
// Forgets every listed project of the library's data folder.
inline void clearProjects(const library::Library& lib) {
  std::error_code ec;
  fs::remove(library::statePath(lib.deps().Home), ec);
}
// Removes the library folder libraryIn puts beside the data folder.
inline void dropLibrary(const fs::path& home) {
  std::error_code ec;
  fs::remove_all(home.string() + "-library", ec);
}

// The project library of a test's data folder, its library folder `folder` or else one beside the
// data folder (which dropLibrary removes), so no test takes in the person's real library, without
// touching the environment;
// its other folders (the trash's, the skills') are the test process's.
inline std::shared_ptr<const library::Library> libraryIn(const fs::path& home, const fs::path& folder = {}) {
  runinfo::Dirs dirs = runinfo::DirsFromEnvironment();
  dirs.Data = home;
  dirs.Library = folder.empty() ? home.string() + "-library" : folder.string();
  return std::make_shared<const library::Library>(library::FromDirs(dirs));
}

using route::testing::Reply;
using route::testing::request;

// The two origins of a studio, built from the same pieces as the studio itself, with a data
// folder of their own.
struct Live {
  fs::path home;
  std::shared_ptr<const library::Library> lib;  // over home
  std::unique_ptr<HttpServer> srv;
  std::unique_ptr<Pages> pages;
  std::shared_ptr<Editor> ed;
  std::shared_ptr<Router> router;
  std::string key = std::string(48, 'c');
  std::string origin;
  std::uint16_t port = 0;

  // `routes` adds the test's own routes before serving.
  explicit Live(const std::string& name, std::function<void(EditorDeps&)> tweak = nullptr,
                std::function<void(Router&, Editor&)> routes = nullptr) {
    home = tempDir(name);
    lib = libraryIn(home);
    srv = std::move(*HttpServer::Listen(0));
    port = srv->Port();
    origin = "http://127.0.0.1:" + std::to_string(port);
    std::string o = origin;
    pages = std::move(*StartPages(
        0, [o] { return o; }, key, [l = lib] { return l->ListProjects(); }, home));
    EditorDeps d;
    d.Library = lib;
    d.Key = key;
    d.Origin = [o] { return o; };
    std::uint16_t p = port;
    d.Port = [p] { return p; };
    d.pages = pages.get();
    d.Log = problems::StudioLog(home, lib->deps().UserHome.string());
    if (tweak) tweak(d);
    ed = std::make_shared<Editor>(std::move(d));
    router = newEditor(ed);
    if (routes) routes(*router, *ed);
    auto r = router;
    srv->Serve([r](Ctx& c) { r->Serve(c); });
  }
  ~Live() {
    srv->Shutdown(std::chrono::milliseconds(0));
    (void)pages->Close();
    dropLibrary(home);
    std::error_code ec;
    fs::remove_all(home, ec);
  }
  Reply get(std::string target, std::vector<std::pair<std::string, std::string>> headers = {}) const {
    return request(port, "GET", std::move(target), std::move(headers));
  }
  std::string cookie() const { return "frindlewick_studio_" + std::to_string(port) + "=" + key; }
  std::string framedCookie() const { return "frindlewick_studio_" + std::to_string(port) + "_framed=" + key; }
};

}  // namespace fw::studio::testing
