/*
 * Builds and tears down the folders, project lists and pair of servers a test runs against. Live
 * takes its port first, because the origin, the film pages and the editor's dependencies are made
 * from it, then builds the editor and its router, and serves last. The default library path is
 * derived from the data folder's, so DropLibrary can find it from that alone.
 */
#include "studio/live_testing.h"

#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "runinfo/dirs.h"
#include "studio/internal.h"

namespace fw::studio::testing {
using library::Project;
using route::Ctx;
using route::HttpServer;
using route::Router;

fs::path TempDir(const std::string& name) {
  // For process 4242 and the name live this ends in fw-origins-4242-live. A second call with the
  // same name in one process empties the first folder.
  fs::path d = fs::temp_directory_path() / ("fw-origins-" + std::to_string(::getpid()) + "-" + name);
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

void WriteFile(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  FILE* f = std::fopen(p.c_str(), "wb");
  // A folder taken away meanwhile (a test's studio ending under a task still writing) must say so,
  // not write through a null stream.
  if (!f) throw std::runtime_error("WriteFile: cannot write " + p.string());
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

void PutProject(const library::Library& lib, const Project& p) {
  // Held from the read to the write, so that a change made under the same lock is not overwritten.
  std::lock_guard<std::mutex> l(lib.locks().Studio);
  library::State st = library::readState(lib.deps().Data);
  std::erase_if(st.entries, [&](const library::Recent& e) { return e.ID == p.ID; });
  st.entries.push_back(library::Recent{.ID = p.ID, .Path = p.Path, .OpenedAt = 1});
  (void)library::writeState(lib.deps().Data, st);
}

void clearProjects(const library::Library& lib) {
  std::error_code ec;
  fs::remove(library::StatePath(lib.deps().Data), ec);
}

void DropLibrary(const fs::path& home) {
  std::error_code ec;
  fs::remove_all(home.string() + "-library", ec);
}

std::shared_ptr<const library::Library> LibraryIn(const fs::path& home, const fs::path& folder) {
  runinfo::Dirs dirs = runinfo::DirsFromEnvironment();
  dirs.Data = home;
  dirs.Library = folder.empty() ? home.string() + "-library" : folder.string();
  return std::make_shared<const library::Library>(library::FromDirs(dirs));
}

Live::Live(const std::string& name, std::function<void(EditorDeps&)> tweak,
           std::function<void(Router&, Editor&)> routes) {
  home = TempDir(name);
  lib = LibraryIn(home);
  srv = std::move(*HttpServer::Listen(0));
  port = srv->Port();
  origin = "http://127.0.0.1:" + std::to_string(port);
  std::string o = origin;
  pages = std::move(*filmorigin::StartPages(
      0, [o] { return o; }, key, [l = lib] { return l->ListProjects(); }, home));
  EditorDeps d;
  d.Library = lib;
  d.Key = key;
  d.Origin = [o] { return o; };
  std::uint16_t p = port;
  d.Port = [p] { return p; };
  d.Pages = pages.get();
  d.Log = problems::StudioLog(home, lib->deps().HomeEnv.string());
  // Runs after the defaults are set, so a test can replace them, and before the editor takes them.
  if (tweak) tweak(d);
  ed = std::make_shared<Editor>(std::move(d));
  router = newEditor(ed);
  if (routes) routes(*router, *ed);
  auto r = router;
  srv->Serve([r](Ctx& c) { r->Serve(c); });
}

Live::~Live() {
  // Both origins stop before the folders they work in are removed.
  srv->Shutdown(std::chrono::milliseconds(0));
  (void)pages->Close();
  DropLibrary(home);
  std::error_code ec;
  fs::remove_all(home, ec);
}

}  // namespace fw::studio::testing
