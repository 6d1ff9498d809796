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

#include "filmorigin/pages.h"
#include "library/library.h"
#include "route/request_testing.h"
#include "route/server.h"
#include "runinfo/runinfo.h"
#include "studio/editor.h"

namespace fw::studio::testing {

namespace fs = std::filesystem;

// A fresh, empty folder under the temporary folder, named by the process and `name`.
fs::path TempDir(const std::string& name);

// Writes the text to the file, making its folders; a failure leaves the file missing or short,
// which the test's own checks then show.
void WriteFile(const fs::path& p, std::string_view text);

// Lists a project in the library's studio.json as it is, without opening its folder, so a test
// can name it by a short id of its own (or list a folder that is not there).
void PutProject(const library::Library& lib, const library::Project& p);
// Forgets every listed project of the library's data folder.
void clearProjects(const library::Library& lib);
// Removes the library folder libraryIn puts beside the data folder.
void DropLibrary(const fs::path& home);

// The project library of a test's data folder, its library folder `folder` or else one beside the
// data folder (which dropLibrary removes), so no test takes in the person's real library, without
// touching the environment; its other folders (the trash's, the skills') are the test process's.
std::shared_ptr<const library::Library> LibraryIn(const fs::path& home, const fs::path& folder = {});

using route::testing::rawRequest;
using route::testing::Reply;
using route::testing::request;

// The two origins of a studio, built from the same pieces as the studio itself, with a data
// folder of their own.
struct Live {
  fs::path home;
  std::shared_ptr<const library::Library> lib;  // over home
  std::unique_ptr<route::HttpServer> srv;
  std::unique_ptr<filmorigin::Pages> pages;
  std::shared_ptr<Editor> ed;
  std::shared_ptr<route::Router> router;
  std::string key = std::string(48, 'c');
  std::string origin;
  std::uint16_t port = 0;

  // Starts both origins on loopback ports with a data folder of the test's own; `tweak` changes the
  // editor's dependencies before it is built and `routes` adds the test's own routes before serving.
  explicit Live(const std::string& name, std::function<void(EditorDeps&)> tweak = nullptr,
                std::function<void(route::Router&, Editor&)> routes = nullptr);
  // Stops both origins at once and removes the data and library folders.
  ~Live();
  Reply get(std::string target, std::vector<std::pair<std::string, std::string>> headers = {}) const {
    return request(port, "GET", std::move(target), std::move(headers));
  }
  std::string cookie() const { return "frindlewick_studio_" + std::to_string(port) + "=" + key; }
  std::string framedCookie() const { return "frindlewick_studio_" + std::to_string(port) + "_framed=" + key; }
};

}  // namespace fw::studio::testing
