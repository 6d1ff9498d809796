/*
 * Answers the gallery's requests for the list, a file and an example's folder. AddRoutes copies
 * what it needs into the route functions, and each request asks for the index source again, so a
 * changed source works without new routes. List and folder go through the shared lister, while a
 * file path is mapped straight to disk.
 */
#include "examples/routes.h"

#include <thread>

#include "examples/examples_internal.h"
#include "fetch/fetch.h"
#include "route/answer.h"
#include "skills/routes.h"

namespace fw::examples {

void AddRoutes(route::Router::Group& api, const RouteDeps& d) {
  std::shared_ptr<ExampleLister> lister = d.Lister;
  ExampleFetch fetch = d.Fetch;
  const std::filesystem::path data = d.Data;
  // A missing Index becomes a function that gives "", so the handlers can call it unchecked.
  std::function<std::string()> indexSource = d.Index ? d.Index : [] { return std::string(); };
  if (std::string source = indexSource(); !source.empty())
    // A warm-up of the list: a failure shows when the route asks again.
    std::thread([lister, source, data] { (void)lister->list(Context::Background(), source, data); }).detach();
  api.GET("/examples", {[lister, data, indexSource](route::Ctx& c) {
            jsval::Value list = jsval::Value::NewArray();
            for (const auto& e : lister->list(Context::Background(), indexSource(), data))
              list.Append(exampleValue(e));
            route::writeJSON(c, 200, route::Obj{{"examples", route::rawValue(list)}});
          }});
  api.GET("/examples/file/*path", {[indexSource](route::Ctx& c) {
            std::string path = c.Param("path");
            if (path.starts_with("/")) path.erase(0, 1);
            // None for a remote source or a refused path, which is passed on below as no file.
            auto file = exampleFile(path, indexSource());
            skills::skillSendKept(c, [&]() -> std::optional<skills::KeptFile> {
              if (!file) return std::nullopt;
              return skills::KeptOnDisk(*file);
            });
          }});
  api.POST("/examples/:id/folder", {[lister, fetch, data, indexSource](route::Ctx& c) {
             auto got = lister->folder(Context::Background(), c.Param("id"), indexSource(), data, fetch);
             if (got) return route::writeJSON(c, 200, route::Obj{{"folder", got->string()}});
             const Error& err = got.error();
             // A fetch error keeps its own status; other errors, such as an unknown id, become
             // 404.
             route::fail(c, err.Is(fetch::ErrFetch) ? err.HttpStatus() : 404, err.text());
           }});
}

}  // namespace fw::examples
