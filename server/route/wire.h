// The route toolkit's side that speaks the wire itself: the HTTP server, the raw request header,
// taking a connection over for a WebSocket, and answering with a film folder response. Only the
// few units that need Beast or Asio include this; handlers see `route/web.h`.
//
//   auto srv = route::HttpServer::Listen(0);
//   (*srv)->Serve([&](route::Ctx& c) { router.Serve(c); });
//   route::TakeOver(c, [](boost::asio::ip::tcp::socket&& s, const route::Header& h) { ... });
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>

#include "base/error.h"
#include "filmserve/filmserve.h"
#include "httpserve/server.h"
#include "route/web.h"

namespace fw::route {

// Listening failed because the address is taken; the command line tells the person so.
using httpserve::ErrAddressInUse;

using Header = boost::beast::http::request_header<>;

// The request's header as it arrived.
const Header& RequestHeader(const Ctx& c);

// Takes the connection over for a WebSocket: `run` is called with the raw socket and the request
// header after the handler chain returns; nothing else is answered.
using Upgrade = std::function<void(boost::asio::ip::tcp::socket&&, const Header&)>;
void TakeOver(Ctx& c, Upgrade run);

// Answers with a response made by a film folder handler: its status, headers and body (a text or
// a stretch of an open file, streamed). Headers set before are replaced by those of the response.
void Adopt(Ctx& c, filmserve::Response&& res);

using ServerLimits = httpserve::Limits;

// The shared HTTP server answering through the route toolkit's request context.
class HttpServer {
 public:
  using Handler = std::function<void(Ctx&)>;

  // Binds 127.0.0.1:port (0: any free port). Errors: ErrAddressInUse, or the system's error.
  static Result<std::unique_ptr<HttpServer>> Listen(std::uint16_t port);
  std::uint16_t Port() const { return srv_->Port(); }
  // Starts serving on a thread of its own.
  void Serve(Handler h, ServerLimits limits = {});
  // Stops accepting and waits up to `grace` for requests in flight, then closes every connection.
  void Shutdown(std::chrono::milliseconds grace) { srv_->Shutdown(grace); }

 private:
  HttpServer() = default;
  std::unique_ptr<httpserve::Server> srv_;
};

}  // namespace fw::route
