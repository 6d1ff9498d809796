// The route toolkit under both studio origins and every package's routes: a server on the program's
// one HTTP server (httpserve), a router by method and path pattern with groups, middleware and a
// not-found chain, and the request context that handlers answer through.
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/error.h"
#include "filmserve/filmserve.h"
#include "httpserve/server.h"

namespace fw::route {

// Thrown by a handler to drop the connection without an answer; crash recovery passes it on.
struct AbortResponse {};

// Listening failed because the address is taken; the command line tells the person so.
using httpserve::ErrAddressInUse;

class Ctx;
using HandlerFn = std::function<void(Ctx&)>;

// What a handler sees of one request and how it answers. Handlers of one chain run in order until
// one calls Abort.
class Ctx {
 public:
  using Header = boost::beast::http::request_header<>;

  const std::string& Method() const { return x_->Method(); }
  // The path, percent-decoded, without the query.
  const std::string& Path() const { return x_->Path(); }
  // The path as sent (escaped), without the query.
  const std::string& RawPath() const { return x_->RawPath(); }
  const std::string& RawQuery() const { return x_->RawQuery(); }
  // The first value of a query parameter ("" when absent).
  std::string Query(std::string_view name) const;
  bool HasQuery(std::string_view name) const;
  // A path parameter of the route (":id" or "*path").
  std::string Param(std::string_view name) const;
  // The first value of a request header ("" when absent); all values of it.
  std::string Get(std::string_view name) const;
  std::vector<std::string> GetAll(std::string_view name) const;
  const Header& header() const { return x_->header(); }
  // The address of the connection's other end, without its port ("" when it cannot be told).
  const std::string& PeerAddress() const { return x_->PeerAddress(); }

  // Reads the request body, at most `limit` bytes; a longer body gives false with *tooLarge set.
  bool ReadBody(std::size_t limit, std::string* out, bool* tooLarge) {
    return x_->ReadBody(limit, out, tooLarge);
  }
  // Streams the body to `sink` as it arrives, at most `limit` bytes (see httpserve::Exchange).
  bool ReadBodyTo(std::uint64_t limit, const httpserve::Exchange::BodySink& sink, bool* tooLarge) {
    return x_->ReadBodyTo(limit, sink, tooLarge);
  }

  void Status(int code) { status_ = code; }
  void SetHeader(std::string_view name, std::string_view value);
  void AddHeader(std::string_view name, std::string_view value);
  void Write(std::string_view body) {
    body_.append(body);
    written_ = true;
  }
  void Answer(int code, std::string_view contentType, std::string_view body);
  bool Written() const { return written_; }
  void Abort() { aborted_ = true; }
  bool Aborted() const { return aborted_; }

  // Answers with a response made by a film folder handler: its status, headers and body (a text or
  // a stretch of an open file, streamed). Headers set before are replaced by those of the response.
  void Adopt(filmserve::Response&& res);

  // Takes the connection over for a WebSocket: `run` is called with the raw socket, the request
  // header and whatever bytes were read past it, after the handler chain returns.
  using Upgrade = std::function<void(boost::asio::ip::tcp::socket&&, const Header&)>;
  void TakeOver(Upgrade u) {
    upgrade_ = std::move(u);
    written_ = true;
  }

 private:
  friend class HttpServer;
  friend class Router;
  // Answers the exchange with what the handlers wrote.
  void finish(httpserve::Exchange& x);
  httpserve::Exchange* x_ = nullptr;
  std::vector<std::pair<std::string, std::string>> params_;
  int status_ = 200;
  std::vector<std::pair<std::string, std::string>> outHeaders_;
  std::string body_;
  std::shared_ptr<filmserve::OpenFile> file_;
  std::uint64_t fileOffset_ = 0, fileLength_ = 0;
  std::optional<std::uint64_t> contentLength_;  // as adopted; HEAD answers keep it
  bool written_ = false;
  bool aborted_ = false;
  Upgrade upgrade_;
};

// Routes by method and pattern ("/api/projects/:id", "/files/*path"); groups add a prefix and their
// own middleware. No redirects, no 405: a path with only other methods goes to the not-found chain.
// When several patterns match, a fixed segment wins over a named one and a named one over a
// catch-all, segment by segment from the left, so the order of registration does not matter.
class Router {
 public:
  void Use(HandlerFn global) { global_.push_back(std::move(global)); }
  void Handle(std::string_view method, std::string_view pattern, std::vector<HandlerFn> chain);
  void Any(std::string_view pattern, std::vector<HandlerFn> chain);
  void NoRoute(std::vector<HandlerFn> chain) { noRoute_ = std::move(chain); }

  class Group {
   public:
    void Handle(std::string_view method, std::string_view pattern, std::vector<HandlerFn> chain);
    void GET(std::string_view p, std::vector<HandlerFn> c) { Handle("GET", p, std::move(c)); }
    void POST(std::string_view p, std::vector<HandlerFn> c) { Handle("POST", p, std::move(c)); }
    void PUT(std::string_view p, std::vector<HandlerFn> c) { Handle("PUT", p, std::move(c)); }
    void PATCH(std::string_view p, std::vector<HandlerFn> c) { Handle("PATCH", p, std::move(c)); }
    void DELETE(std::string_view p, std::vector<HandlerFn> c) { Handle("DELETE", p, std::move(c)); }

   private:
    friend class Router;
    Router* r_;
    std::string prefix_;
    std::vector<HandlerFn> mw_;
  };
  Group MakeGroup(std::string_view prefix, std::vector<HandlerFn> middleware);

  // Runs the chain for the request: globals first, then the route's or the not-found chain.
  void Serve(Ctx& c) const;
  // The wrapper around every chain (crash recovery); set before serving.
  std::function<void(Ctx&, const std::function<void()>&)> Recover;

 private:
  struct Route {
    std::string method;
    std::vector<std::string> segs;
    std::vector<HandlerFn> chain;
  };
  bool match(const Route& r, const std::vector<std::string>& segs,
             std::vector<std::pair<std::string, std::string>>* params) const;
  static bool moreSpecific(const Route& a, const Route& b);
  std::vector<HandlerFn> global_;
  std::vector<Route> routes_;
  std::vector<HandlerFn> noRoute_;
};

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

// Percent-decoding of a path or query piece ("+" as a blank when `plus`); false when malformed.
bool Unescape(std::string_view s, bool plus, std::string* out);
std::string QueryEscape(std::string_view s);

}  // namespace fw::route
