// Test support: a real studio with the assistant's routes and, when asked, an assistant whose
// tools are the project's own MCP server and whose model is the gateway stand-in's, signed in.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agentroutes/routes.h"
#include "home/fake_testing.h"
#include "studio/watch_testing.h"

namespace fw::agentroutes::testing {

namespace st = studio::testing;
namespace fs = std::filesystem;

// One studio with its project "p1"; `withManager` false: the routes without an assistant;
// `configured` false: no account service is set (and so no one is signed in).
struct AgentStudio {
  home::testing::FakeHome fake;
  fs::path data;
  std::shared_ptr<home::Client> client;
  std::shared_ptr<Assistant> assistant;
  std::optional<st::WatchStudio> s;

  AgentStudio(const std::string& name, bool withManager, bool configured = true) {
    data = st::TempDir("agent-data-" + name);
    std::string base = configured ? fake.origin() : "";
    client = std::make_shared<home::Client>(home::New(home::Config{.HomeBase = base, .OEM = "drell", .Dir = data}));
    if (!client->Use(fake.tokenFor("138"), "138")) std::abort();  // the stand-in always signs in
    fake.catalog(R"({"data":[{"id":"m-text","label":"Text","category":"文本"}]})");
    if (withManager) assistant = std::make_shared<Assistant>(AssistantDeps{.Home = client, .Data = data});
    studio::StartOptions opts;
    opts.Routes.push_back([this, withManager](route::Router::Group& api, const routehost::RouteHost& h) {
      if (!withManager) return AddRoutes(api, {.Projects = h.Projects, .Home = client, .Data = data});
      assistant->AddRoutes(api, h);
    });
    s.emplace(name, opts);
  }
  ~AgentStudio() {
    if (assistant) assistant->Close();
    s.reset();
    fs::remove_all(data);
  }
  st::Reply call(const std::string& method, const std::string& target, std::string body = "",
                 std::vector<std::pair<std::string, std::string>> extra = {}) {
    extra.push_back({"x-studio-key", s->s->Key});
    return st::request(s->port(), method, target, extra, std::move(body));
  }
  std::string error(const st::Reply& r) {
    auto v = jsval::Parse(r.body);
    return v ? v->Get("error").Str() : r.body;
  }
};

}  // namespace fw::agentroutes::testing
