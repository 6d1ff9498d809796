// The route toolkit under both studio origins and every package's routes: a server on the program's
// one HTTP server (httpserve), a router by method and path pattern with groups, middleware and a
// not-found chain, and the request context that handlers answer through.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

// The wire's own types stay out of this header: every route package includes it, and Beast and
// Asio would make each of those units several times larger. `route/wire.h` has what needs them.
namespace fw::httpserve {
class Exchange;
struct OpenFile;
}  // namespace fw::httpserve

namespace fw::route {

// Thrown by a handler to drop the connection without an answer; crash recovery passes it on.
struct AbortResponse {};

class Ctx;
class HttpServer;
struct Wire;
using HandlerFn = std::function<void(Ctx&)>;

// What a handler sees of one request and how it answers. Handlers of one chain run in order until
// one calls Abort.
class Ctx {
 public:
  const std::string& Method() const;
  // The path, percent-decoded, without the query.
  const std::string& Path() const;
  // The path as sent (escaped), without the query.
  const std::string& RawPath() const;
  const std::string& RawQuery() const;
  // The first value of a query parameter ("" when absent).
  std::string Query(std::string_view name) const;
  bool HasQuery(std::string_view name) const;
  // A path parameter of the route (":id" or "*path").
  std::string Param(std::string_view name) const;
  // The first value of a request header ("" when absent); all values of it.
  std::string Get(std::string_view name) const;
  std::vector<std::string> GetAll(std::string_view name) const;
  // The address of the connection's other end, without its port ("" when it cannot be told).
  const std::string& PeerAddress() const;

  // A context that ends when the client hangs up before the answer, or at the latest when the
  // handler chain returns: long work on the client's behalf (a cloud call) takes it.
  Context HangUp() const;

  // Reads the request body, at most `limit` bytes; a longer body gives false with *tooLarge set.
  bool ReadBody(std::size_t limit, std::string* out, bool* tooLarge);
  // Takes each piece of the body as it arrives; false from it stops the reading.
  using BodySink = std::function<bool(std::string_view piece)>;
  // Streams the body to `sink` as it arrives, at most `limit` bytes (see httpserve::Exchange).
  bool ReadBodyTo(std::uint64_t limit, const BodySink& sink, bool* tooLarge);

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

 private:
  friend class HttpServer;
  friend class Router;
  friend struct Wire;
  // Answers the exchange with what the handlers wrote.
  void finish(httpserve::Exchange& x);
  httpserve::Exchange* x_ = nullptr;
  std::vector<std::pair<std::string, std::string>> params_;
  int status_ = 200;
  std::vector<std::pair<std::string, std::string>> outHeaders_;
  std::string body_;
  std::shared_ptr<httpserve::OpenFile> file_;
  std::uint64_t fileOffset_ = 0, fileLength_ = 0;
  std::optional<std::uint64_t> contentLength_;  // as adopted; HEAD answers keep it
  bool written_ = false;
  bool aborted_ = false;
  // Hands the connection over once the chain has returned (see route::TakeOver).
  std::function<void(httpserve::Exchange&)> takeOver_;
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

// Percent-decoding of a path or query piece ("+" as a blank when `plus`); false when malformed.
bool Unescape(std::string_view s, bool plus, std::string* out);
std::string QueryEscape(std::string_view s);

}  // namespace fw::route
