// The examples gallery's routes of the key group: GET /examples (the list), GET
// /examples/file/*path (a file beside a local index, as the skill files are served) and POST
// /examples/:id/folder (the example fetched into the cache: {"folder"}, or the fetch's failure).
//
//   examples::AddRoutes(api, {.Lister = std::make_shared<examples::ExampleLister>()});
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "examples/examples.h"
#include "route/web.h"

namespace fw::examples {

struct RouteDeps {
  std::shared_ptr<ExampleLister> Lister;  // the studio's one lister; outlives the router
  ExampleFetch Fetch;                     // null: FetchExample with git on the search path
  std::filesystem::path Data;             // the studio's data folder, which keeps the fetched list
  // The index's source (FRINDLEWICK_EXAMPLES_INDEX as the program's environment set it): a local
  // file or an address; "" for none. Called on the request's task; null: none.
  std::function<std::string()> Index;
};

// Adds the three routes to the key group (/api) and starts a background read of the index when a
// source is set.
void AddRoutes(route::Router::Group& api, const RouteDeps& d);

}  // namespace fw::examples
