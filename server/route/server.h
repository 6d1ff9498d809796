// The route toolkit's HTTP server, for the units that start one (the studio's origins, the test
// stand-ins): apart from route/wire.h so they read no Asio or Beast.
//
//   auto srv = route::HttpServer::Listen(0);
//   (*srv)->Serve([&](route::Ctx& c) { router.Serve(c); });
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/error.h"
#include "httpserve/limits.h"
#include "route/web.h"

namespace fw::httpserve {
class Server;
}  // namespace fw::httpserve

namespace fw::route {

// Listening failed because the address is taken; the command line tells the person so.
using httpserve::ErrAddressInUse;

using ServerLimits = httpserve::Limits;

// The shared HTTP server answering through the route toolkit's request context.
class HttpServer {
 public:
  using Handler = std::function<void(Ctx&)>;

  // Binds 127.0.0.1:port (0: any free port). Errors: ErrAddressInUse, or the system's error.
  static Result<std::unique_ptr<HttpServer>> Listen(std::uint16_t port);
  ~HttpServer();
  std::uint16_t Port() const;
  // Starts serving on a thread of its own.
  void Serve(Handler h, ServerLimits limits = {});
  // Stops accepting and waits up to `grace` for requests in flight, then closes every connection.
  void Shutdown(std::chrono::milliseconds grace);

 private:
  HttpServer() = default;
  std::unique_ptr<httpserve::Server> srv_;
};

}  // namespace fw::route
