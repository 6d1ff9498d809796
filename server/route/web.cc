/*
 * Carries a request from the HTTP server through the router and back. HttpServer::Serve makes one
 * Ctx per exchange, the handlers collect status, headers and body in it, and finish copies them to
 * the exchange once the handler has returned, so until then a later handler can still change them.
 * Router::Serve picks the route and runs the chains. Wire lets code outside the class adopt a
 * ready response or take over the connection without opening Ctx's private state to everyone.
 */
#include "route/web.h"

#include <boost/beast/core/string.hpp>

#include "base/encode.h"
#include "base/format.h"
#include "route/wire.h"

namespace fw::route {
namespace http = boost::beast::http;

namespace {

// "/a/b" gives {a, b}, "/a/" gives {a, ""}, and both "/" and "" give {""}. The empty last segment
// makes a trailing slash count, so "/a" and "/a/" are different routes.
std::vector<std::string> splitPath(std::string_view p) {
  std::vector<std::string> segs;
  std::size_t i = 1;
  if (p.empty() || p[0] != '/') i = 0;
  while (i <= p.size()) {
    auto j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    segs.emplace_back(p.substr(i, j - i));
    i = j + 1;
  }
  return segs;
}

}  // namespace

// Reaches what the wire side needs of a context.
struct Wire {
  static httpserve::Exchange& exchange(const Ctx& c) { return *c.x_; }
  static void takeOver(Ctx& c, Upgrade run) {
    // Only stored here; finish runs it after the chain has returned. It moves `run` out, so it
    // works once.
    c.takeOver_ = [run = std::move(run)](httpserve::Exchange& x) mutable { x.TakeOver(std::move(run)); };
    c.written_ = true;
  }
  static void adopt(Ctx& c, filmserve::Response&& res);
};

const Header& RequestHeader(const Ctx& c) { return Wire::exchange(c).header(); }
void TakeOver(Ctx& c, Upgrade run) { Wire::takeOver(c, std::move(run)); }
void Adopt(Ctx& c, filmserve::Response&& res) { Wire::adopt(c, std::move(res)); }

const std::string& Ctx::Method() const { return x_->Method(); }
const std::string& Ctx::Path() const { return x_->Path(); }
const std::string& Ctx::RawPath() const { return x_->RawPath(); }
const std::string& Ctx::RawQuery() const { return x_->RawQuery(); }
const std::string& Ctx::PeerAddress() const { return x_->PeerAddress(); }
fw::Context Ctx::Lifetime() { return x_->Lifetime(); }

bool Ctx::ReadBody(std::size_t limit, std::string* out, bool* tooLarge) {
  return x_->ReadBody(limit, out, tooLarge);
}

bool Ctx::ReadBodyTo(std::uint64_t limit, const BodySink& sink, bool* tooLarge) {
  return x_->ReadBodyTo(limit, sink, tooLarge);
}

bool Unescape(std::string_view s, bool plus, std::string* out) { return PercentDecode(s, plus, out); }

std::string QueryEscape(std::string_view s) { return PercentEncode(s, "-_.~", true); }

std::string Ctx::Query(std::string_view name) const {
  // An absent parameter and an empty one both give ""; HasQuery tells them apart.
  for (const auto& [k, v] : x_->QueryParams())
    if (k == name) return v;
  return "";
}

bool Ctx::HasQuery(std::string_view name) const {
  for (const auto& [k, v] : x_->QueryParams())
    if (k == name) return true;
  return false;
}

std::string Ctx::Param(std::string_view name) const {
  for (const auto& [k, v] : params_)
    if (k == name) return v;
  return "";
}

std::string Ctx::Get(std::string_view name) const {
  const auto& h = x_->header();
  // Beast's field lookup ignores letter case, so any spelling of the name works.
  auto it = h.find(boost::beast::string_view(name.data(), name.size()));
  if (it == h.end()) return "";
  return std::string(it->value());
}

std::vector<std::string> Ctx::GetAll(std::string_view name) const {
  std::vector<std::string> out;
  auto range = x_->header().equal_range(boost::beast::string_view(name.data(), name.size()));
  for (auto it = range.first; it != range.second; ++it) out.emplace_back(it->value());
  return out;
}

void Ctx::SetHeader(std::string_view name, std::string_view value) {
  // Replaces the first header of that name and leaves further ones from AddHeader in place.
  for (auto& [k, v] : outHeaders_)
    if (boost::beast::iequals(k, name)) {
      v = value;
      return;
    }
  outHeaders_.emplace_back(name, value);
}

void Ctx::AddHeader(std::string_view name, std::string_view value) { outHeaders_.emplace_back(name, value); }

void Wire::adopt(Ctx& c, filmserve::Response&& res) {
  c.status_ = static_cast<int>(res.result_int());
  // Headers set earlier, by middleware for instance, are dropped: the adopted response must bring
  // all it needs.
  c.outHeaders_.clear();
  for (const auto& f : res) {
    // The length is kept apart in contentLength_, which finish uses for HEAD alone.
    if (f.name() == boost::beast::http::field::content_length) continue;
    c.outHeaders_.emplace_back(std::string(f.name_string()), std::string(f.value()));
  }
  auto it = res.find(boost::beast::http::field::content_length);
  if (it != res.end()) {
    std::uint64_t n = 0;
    for (char ch : it->value()) {
      // Stops at the first character that is no digit; "206" builds up as 2, 20, 206.
      if (ch < '0' || ch > '9') break;
      n = n * 10 + static_cast<std::uint64_t>(ch - '0');
    }
    c.contentLength_ = n;
  }
  auto& b = res.body();
  c.body_ = std::move(b.text);
  c.file_ = std::move(b.file);
  c.fileOffset_ = b.offset;
  c.fileLength_ = b.length;
  c.written_ = true;
}

void Ctx::Answer(int code, std::string_view contentType, std::string_view body) {
  status_ = code;
  if (!contentType.empty()) SetHeader("Content-Type", contentType);
  // Write appends, so text written before Answer stays in front of this body.
  Write(body);
}

void Router::Handle(std::string_view method, std::string_view pattern, std::vector<HandlerFn> chain) {
  routes_.push_back({std::string(method), splitPath(pattern), std::move(chain)});
}

void Router::Any(std::string_view pattern, std::vector<HandlerFn> chain) {
  for (const char* m : {"GET", "POST", "PUT", "PATCH", "HEAD", "OPTIONS", "DELETE", "CONNECT", "TRACE"})
    Handle(m, pattern, chain);
}

Router::Group Router::MakeGroup(std::string_view prefix, std::vector<HandlerFn> middleware) {
  Group g;
  // A plain pointer: the router must outlive the group and stay where it is while routes are
  // added.
  g.r_ = this;
  g.prefix_ = std::string(prefix);
  g.mw_ = std::move(middleware);
  return g;
}

void Router::Group::Handle(std::string_view method, std::string_view pattern, std::vector<HandlerFn> chain) {
  // Works on a copy, so the group's middleware runs ahead of each route's own handlers and stays
  // intact for the next route.
  std::vector<HandlerFn> all = mw_;
  all.insert(all.end(), chain.begin(), chain.end());
  // Joined as plain text with no slash added, so the pattern brings its own: "/api" and "/x" give
  // "/api/x".
  r_->Handle(method, prefix_ + std::string(pattern), std::move(all));
}

bool Router::match(const Route& r, const std::vector<std::string>& segs,
                   std::vector<std::pair<std::string, std::string>>* params) const {
  // Serve passes the same list for route after route, and a failed match may leave entries in it.
  params->clear();
  std::size_t i = 0;
  for (; i < r.segs.size(); i++) {
    const std::string& p = r.segs[i];
    if (!p.empty() && p[0] == '*') {
      std::string rest;
      for (std::size_t k = i; k < segs.size(); k++) rest += "/" + segs[k];
      params->emplace_back(p.substr(1), rest);
      return true;
    }
    if (i >= segs.size()) return false;
    if (!p.empty() && p[0] == ':') {
      // A named segment needs a value, so "/projects/" does not match "/projects/:id".
      if (segs[i].empty()) return false;
      params->emplace_back(p.substr(1), segs[i]);
    } else if (p != segs[i]) {
      return false;
    }
  }
  // Segments left over in the path mean no match.
  return i == segs.size();
}

bool Router::moreSpecific(const Route& a, const Route& b) {
  auto rank = [](const std::string& seg) {
    if (!seg.empty() && seg[0] == '*') return 0;
    if (!seg.empty() && seg[0] == ':') return 1;
    return 2;
  };
  for (std::size_t i = 0; i < a.segs.size() && i < b.segs.size(); i++) {
    int ra = rank(a.segs[i]), rb = rank(b.segs[i]);
    if (ra != rb) return ra > rb;
  }
  // With equal ranks the longer pattern wins; a full tie gives false, so the route registered
  // first stays chosen in Serve.
  return a.segs.size() > b.segs.size();
}

void Router::Serve(Ctx& c) const {
  auto run = [&] {
    for (const auto& h : global_) {
      h(c);
      // An abort here skips both the route's chain and the not-found chain. Globals run before
      // matching, so they see no path parameters.
      if (c.Aborted()) return;
    }
    // The path is already decoded, so an escaped slash (%2F) separates segments like a plain one.
    auto segs = splitPath(c.Path());
    const Route* best = nullptr;
    std::vector<std::pair<std::string, std::string>> params, bestParams;
    for (const auto& r : routes_) {
      // Methods must be equal, so a GET route does not answer HEAD; that needs a route of its own.
      if (r.method != c.Method() || !match(r, segs, &params)) continue;
      if (!best || moreSpecific(r, *best)) {
        best = &r;
        bestParams = params;
      }
    }
    const std::vector<HandlerFn>* chain = &noRoute_;
    if (best) {
      chain = &best->chain;
      c.params_ = std::move(bestParams);
    }
    for (const auto& h : *chain) {
      h(c);
      if (c.Aborted()) return;
    }
  };
  // Recover wraps globals and matching as well, and nothing runs unless it calls `run`.
  if (Recover) {
    Recover(c, run);
  } else {
    run();
  }
}

void Ctx::finish(httpserve::Exchange& x) {
  // A taken-over connection gets none of the collected status, headers or body.
  if (takeOver_) return takeOver_(x);
  httpserve::Response& res = x.Res();
  res.result(static_cast<unsigned>(status_));
  // insert keeps repeated names, so several headers added under one name all go out.
  for (const auto& [k, v] : outHeaders_) res.insert(k, v);
  auto& body = res.body();
  // A file wins over text collected in body_.
  if (file_) {
    body.file = std::move(file_);
    body.offset = fileOffset_;
    body.length = fileLength_;
  } else {
    body.text = std::move(body_);
  }
  // A HEAD answer adopted from the film folder handler keeps the length its GET would have.
  if (Method() == "HEAD" && contentLength_) res.content_length(*contentLength_);
}

Result<std::unique_ptr<HttpServer>> HttpServer::Listen(std::uint16_t port) {
  auto srv = httpserve::Server::Listen(port);
  if (!srv) return Fail(srv.error());
  // The constructor is private, which rules out make_unique.
  std::unique_ptr<HttpServer> s(new HttpServer());
  s->srv_ = std::move(*srv);
  return s;
}

// Defined here because the header only declares httpserve::Server, and unique_ptr needs the full
// type to delete it.
HttpServer::~HttpServer() = default;

std::uint16_t HttpServer::Port() const { return srv_->Port(); }

void HttpServer::Shutdown(std::chrono::milliseconds grace) { srv_->Shutdown(grace); }

void HttpServer::Serve(Handler h, ServerLimits limits) {
  srv_->Serve(
      [h = std::move(h)](httpserve::Exchange& x) {
        // Lives for this one exchange, so a handler must not keep a reference to it. An exception
        // that leaves `h` skips finish and goes on to the server.
        Ctx c;
        c.x_ = &x;
        h(c);
        c.finish(x);
      },
      limits);
}

}  // namespace fw::route
