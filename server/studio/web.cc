#include "studio/web.h"

#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <limits>

#include "base/format.h"

namespace fw::studio {
namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// Gives -1 for a character that is no hex digit, which Unescape takes as a malformed escape.
int hexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Empty segments are kept, so a trailing slash matters to matching: "/a/b" gives "a", "b", while
// "/a/" gives "a" and "". Both "/" and an empty path give one empty segment.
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

// Folds ASCII letters only, which is enough for header names and does not depend on the locale.
bool lowerEq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); i++) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y) return false;
  }
  return true;
}

// Waits until the socket has something to read or the deadline passes.
bool waitReadable(int fd, std::chrono::steady_clock::time_point deadline) {
  // The time left is worked out anew on each turn, so a signal that interrupts poll does not
  // extend the deadline.
  for (;;) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int rc = ::poll(&p, 1, static_cast<int>(left.count()));
    // A hangup or a socket error counts as readable too; the read that follows reports it.
    if (rc > 0) return true;
    if (rc < 0 && errno != EINTR) return false;
  }
}

}  // namespace

// Decodes percent escapes and, with plus set, turns '+' into a blank: "a%20b+c" gives "a b c" with
// plus and "a b+c" without. On a malformed escape it returns false and leaves *out as it was.
bool Unescape(std::string_view s, bool plus, std::string* out) {
  std::string r;
  r.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (c == '%') {
      // Both digits must lie inside the text: for "%4", i + 2 is 2 and the size is 2, so it is
      // refused before s[i + 2] is read.
      if (i + 2 >= s.size()) return false;
      int h = hexVal(s[i + 1]), l = hexVal(s[i + 2]);
      if (h < 0 || l < 0) return false;
      r += static_cast<char>(h * 16 + l);
      i += 2;
    } else if (c == '+' && plus) {
      r += ' ';
    } else {
      r += c;
    }
  }
  *out = std::move(r);
  return true;
}

// Blanks become '+', so only Unescape with plus set reverses this.
std::string QueryEscape(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The bytes are taken as unsigned so that c >> 4 stays within 0 to 15 for bytes above 127: 0xC3
  // becomes "%C3".
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// The first of several equal names wins. A missing name and one with an empty value both give "";
// HasQuery tells them apart.
std::string Ctx::Query(std::string_view name) const {
  for (const auto& [k, v] : query_)
    if (k == name) return v;
  return "";
}

bool Ctx::HasQuery(std::string_view name) const {
  for (const auto& [k, v] : query_)
    if (k == name) return true;
  return false;
}

std::string Ctx::Param(std::string_view name) const {
  for (const auto& [k, v] : params_)
    if (k == name) return v;
  return "";
}

// header_ points at a copy that lives in serveConn for one request, so a Ctx must not be used
// after its request has ended.
std::string Ctx::Get(std::string_view name) const {
  auto it = header_->find(boost::beast::string_view(name.data(), name.size()));
  if (it == header_->end()) return "";
  return std::string(it->value());
}

std::vector<std::string> Ctx::GetAll(std::string_view name) const {
  std::vector<std::string> out;
  auto range = header_->equal_range(boost::beast::string_view(name.data(), name.size()));
  for (auto it = range.first; it != range.second; ++it) out.emplace_back(it->value());
  return out;
}

bool Ctx::ReadBody(std::size_t limit, std::string* out, bool* tooLarge) {
  *tooLarge = false;
  // A body can be read once. A second call fails with an empty result, while a Ctx with no reader
  // attached succeeds with an empty body.
  if (bodyRead_ || !readBody_) {
    out->clear();
    return !bodyRead_;
  }
  // Set before reading, because even a failed read has used up the parser and part of the stream.
  bodyRead_ = true;
  return readBody_(limit, out, tooLarge);
}

// Replaces a header whose name differs only in case, so a later handler can override an earlier
// one; AddHeader keeps both, as repeated fields need.
void Ctx::SetHeader(std::string_view name, std::string_view value) {
  for (auto& [k, v] : outHeaders_)
    if (lowerEq(k, name)) {
      v = value;
      return;
    }
  outHeaders_.emplace_back(name, value);
}

void Ctx::AddHeader(std::string_view name, std::string_view value) { outHeaders_.emplace_back(name, value); }

// Takes over a finished response, dropping headers set so far. Content-Length is kept apart from
// the headers because serveConn writes its own; the kept number matters for HEAD, where there is
// no body to measure.
void Ctx::Adopt(filmserve::Response&& res) {
  status_ = static_cast<int>(res.result_int());
  outHeaders_.clear();
  for (const auto& f : res) {
    if (f.name() == boost::beast::http::field::content_length) continue;
    outHeaders_.emplace_back(std::string(f.name_string()), std::string(f.value()));
  }
  auto it = res.find(boost::beast::http::field::content_length);
  if (it != res.end()) {
    std::uint64_t n = 0;
    for (char ch : it->value()) {
      if (ch < '0' || ch > '9') break;
      n = n * 10 + static_cast<std::uint64_t>(ch - '0');
    }
    contentLength_ = n;
  }
  auto& b = res.body();
  body_ = std::move(b.text);
  file_ = std::move(b.file);
  fileOffset_ = b.offset;
  fileLength_ = b.length;
  written_ = true;
}

void Ctx::Answer(int code, std::string_view contentType, std::string_view body) {
  status_ = code;
  if (!contentType.empty()) SetHeader("Content-Type", contentType);
  Write(body);
}

void Router::Handle(std::string_view method, std::string_view pattern, std::vector<HandlerFn> chain) {
  routes_.push_back({std::string(method), splitPath(pattern), std::move(chain)});
}

// Registers the same chain once per method, since Serve compares methods exactly.
void Router::Any(std::string_view pattern, std::vector<HandlerFn> chain) {
  for (const char* m : {"GET", "POST", "PUT", "PATCH", "HEAD", "OPTIONS", "DELETE", "CONNECT", "TRACE"})
    Handle(m, pattern, chain);
}

Router::Group Router::MakeGroup(std::string_view prefix, std::vector<HandlerFn> middleware) {
  Group g;
  g.r_ = this;
  g.prefix_ = std::string(prefix);
  g.mw_ = std::move(middleware);
  return g;
}

void Router::Group::Handle(std::string_view method, std::string_view pattern, std::vector<HandlerFn> chain) {
  // The group's middleware is copied in at registration and runs ahead of the route's own
  // handlers.
  std::vector<HandlerFn> all = mw_;
  all.insert(all.end(), chain.begin(), chain.end());
  r_->Handle(method, prefix_ + std::string(pattern), std::move(all));
}

bool Router::match(const Route& r, const std::vector<std::string>& segs,
                   std::vector<std::pair<std::string, std::string>>* params) const {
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
      if (segs[i].empty()) return false;
      params->emplace_back(p.substr(1), segs[i]);
    } else if (p != segs[i]) {
      return false;
    }
  }
  // The pattern is used up here, so a path with segments left over does not match.
  return i == segs.size();
}

// The first position where the kinds differ decides: literal before ':' before '*'. For "/a/b",
// the pattern "/a/b" beats "/a/:id" at the second segment, 2 against 1. If no kinds differ, the
// longer pattern wins.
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
  return a.segs.size() > b.segs.size();
}

// Reads routes_ without a lock and holds a pointer into it, so routes must be registered before
// requests arrive.
void Router::Serve(Ctx& c) const {
  auto run = [&] {
    // Global handlers run before any route is looked up, so they also see requests that match
    // nothing.
    for (const auto& h : global_) {
      h(c);
      if (c.Aborted()) return;
    }
    auto segs = splitPath(c.Path());
    const Route* best = nullptr;
    std::vector<std::pair<std::string, std::string>> params, bestParams;
    for (const auto& r : routes_) {
      if (r.method != c.Method() || !match(r, segs, &params)) continue;
      // Between equally specific routes the one registered first stays, as moreSpecific is then
      // false.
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
  if (Recover) {
    Recover(c, run);
  } else {
    run();
  }
}

HttpServer::~HttpServer() { Shutdown(std::chrono::milliseconds(0)); }

Result<std::unique_ptr<HttpServer>> HttpServer::Listen(std::uint16_t port) {
  std::unique_ptr<HttpServer> s(new HttpServer());
  boost::system::error_code ec;
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), port);
  s->acceptor_.open(ep.protocol(), ec);
  if (!ec) s->acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) s->acceptor_.bind(ep, ec);
  if (!ec) s->acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  // This case wraps ErrAddressInUse, so a caller can tell a taken port from other failures.
  if (ec == asio::error::address_in_use)
    return Fail(Errorf("listen tcp 127.0.0.1:%d: %w", port, Error(ErrAddressInUse)));
  if (ec) return Fail(Sprintf("listen tcp 127.0.0.1:%d: %s", port, ec.message()));
  // Read back from the socket because port 0 lets the system choose one.
  s->port_ = s->acceptor_.local_endpoint().port();
  return s;
}

// Handler and limits are stored before the thread starts, so connection threads can read them
// without the lock. Call it once: assigning over a running std::thread ends the process.
void HttpServer::Serve(Handler h, ServerLimits limits) {
  handler_ = std::move(h);
  limits_ = limits;
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

void HttpServer::acceptLoop() {
  for (;;) {
    auto sock = std::make_shared<tcp::socket>(io_);
    boost::system::error_code ec;
    acceptor_.accept(*sock, ec);
    // Held from the closed_ check to the push_back, so no connection can join the list once
    // Shutdown has set closed_.
    std::lock_guard<std::mutex> l(mu_);
    if (closed_) return;
    if (ec) {
      if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) return;
      continue;
    }
    // Finished connections are joined here, so threads never pile up.
    for (auto it = conns_.begin(); it != conns_.end();) {
      if (it->done->load()) {
        it->th.join();
        it = conns_.erase(it);
      } else {
        ++it;
      }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto busy = std::make_shared<std::atomic<bool>>(false);
    conns_.push_back({sock, done, busy, std::thread([this, sock, done, busy] {
                        serveConn(sock, busy);
                        // Stored as the thread's last step, so joining a connection marked done
                        // hardly holds up the accept loop.
                        done->store(true);
                      })});
  }
}

void HttpServer::serveConn(std::shared_ptr<tcp::socket> sockp, std::shared_ptr<std::atomic<bool>> busy) {
  tcp::socket& sock = *sockp;
  int fd = sock.native_handle();
  // Outlives a single request: bytes of the next request that came along with this one stay here
  // for the next turn.
  boost::beast::flat_buffer buf;
  for (;;) {
    // Waiting for the next request is bounded by the idle limit, reading its header by its own.
    if (buf.size() == 0 && !waitReadable(fd, std::chrono::steady_clock::now() + limits_.idle)) break;
    // One deadline for the whole header, so bytes trickling in do not extend it.
    auto headerDeadline = std::chrono::steady_clock::now() + limits_.readHeader;
    auto hp = std::make_unique<http::request_parser<http::empty_body>>();
    hp->header_limit(1 << 16);
    // The body's limit is the reader's to set (ReadBody); the header alone must not refuse it.
    hp->body_limit(std::numeric_limits<std::uint64_t>::max());
    boost::system::error_code ec;
    bool failed = false;
    while (!hp->is_header_done()) {
      if (buf.size() > 0) {
        std::size_t used = hp->put(buf.data(), ec);
        buf.consume(used);
        // The header is merely incomplete; the error is cleared so that the code below reads more.
        if (ec == http::error::need_more) {
          ec = {};
        } else if (ec) {
          failed = true;
          break;
        }
        if (hp->is_header_done()) break;
      }
      if (!waitReadable(fd, headerDeadline)) {
        failed = true;
        break;
      }
      std::size_t n = sock.read_some(buf.prepare(8192), ec);
      if (ec) {
        failed = true;
        break;
      }
      buf.commit(n);
    }
    if (failed) {
      // A timeout leaves ec clear, so the connection closes without an answer, as it does when the
      // peer has gone. A header that does not parse gets the 400.
      if (ec && ec != asio::error::eof && ec != asio::error::connection_reset) {
        std::string bad = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        asio::write(sock, asio::buffer(bad), ec);
      }
      break;
    }
    // From here until the answer is written, Shutdown grants this connection its grace time.
    busy->store(true);
    // A copy of the header: reading the body moves the parser that holds the original.
    http::request_header<> headerCopy = hp->get().base();
    const auto& header = headerCopy;
    Ctx c;
    c.header_ = &headerCopy;
    c.method_ = std::string(header.method_string());
    std::string target(header.target());
    auto q = target.find('?');
    c.rawPath_ = target.substr(0, q);
    c.rawQuery_ = q == std::string::npos ? "" : target.substr(q + 1);
    // A path with a malformed escape is passed on undecoded rather than refused.
    if (!Unescape(c.rawPath_, false, &c.path_)) c.path_ = c.rawPath_;
    {
      std::string_view rest = c.rawQuery_;
      // Pieces that are empty or badly escaped are skipped: "a=1&b&&c=%zz" gives a as "1" and b as
      // "", and drops c.
      while (!rest.empty()) {
        auto amp = rest.find('&');
        std::string_view piece = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        if (piece.empty()) continue;
        auto eq = piece.find('=');
        std::string k, v;
        if (!Unescape(piece.substr(0, eq), true, &k)) continue;
        if (eq != std::string_view::npos && !Unescape(piece.substr(eq + 1), true, &v)) continue;
        c.query_.emplace_back(std::move(k), std::move(v));
      }
    }
    bool hasBody = hp->content_length().value_or(0) > 0 || hp->chunked();
    bool bodyDrained = !hasBody;
    // Captures this turn's locals by reference, so it may be called only while the handler runs.
    c.readBody_ = [&](std::size_t limit, std::string* out, bool* tooLarge) -> bool {
      out->clear();
      if (!hasBody) return true;
      // A declared length over the limit is refused before any of the body is read or asked for.
      if (hp->content_length() && *hp->content_length() > limit) {
        *tooLarge = true;
        return false;
      }
      // The client is told to go on only now that a handler wants the body and its declared length
      // fits.
      if (lowerEq(std::string(headerCopy[http::field::expect]), "100-continue")) {
        std::string cont = "HTTP/1.1 100 Continue\r\n\r\n";
        boost::system::error_code wec;
        asio::write(sock, asio::buffer(cont), wec);
      }
      http::request_parser<http::string_body> bp(std::move(*hp));
      // Also covers chunked bodies, which declare no length up front.
      bp.body_limit(limit);
      boost::system::error_code rec;
      auto deadline = std::chrono::steady_clock::now() + limits_.idle;
      while (!bp.is_done()) {
        if (buf.size() > 0) {
          std::size_t used = bp.put(buf.data(), rec);
          buf.consume(used);
          if (rec == http::error::need_more) {
            rec = {};
            continue;
          }
          if (rec == http::error::body_limit) {
            *tooLarge = true;
            return false;
          }
          if (rec) return false;
          continue;
        }
        if (!waitReadable(fd, deadline)) return false;
        std::size_t n = sock.read_some(buf.prepare(65536), rec);
        if (rec) return false;
        buf.commit(n);
      }
      *out = std::move(bp.get().body());
      // Set only after a complete read; otherwise body bytes may remain on the socket and would be
      // parsed as the next request.
      bodyDrained = true;
      return true;
    };
    // Taken before the handler runs, because reading the body moves from hp.
    bool keepAlive = hp->keep_alive();
    // A handler that throws costs its own request only: the connection is dropped unanswered.
    bool dropped = false;
    try {
      handler_(c);
    } catch (...) {
      dropped = true;
    }
    if (dropped) break;
    if (c.upgrade_) {
      // An upgraded connection no longer counts as busy, so Shutdown does not spend its grace time
      // on it. The upgrade runs on this same thread and takes over the socket, hence the return
      // without closing it.
      busy->store(false);
      c.upgrade_(std::move(sock), headerCopy);
      return;
    }
    http::response<filmserve::ServeBody> res;
    res.version(11);
    res.result(static_cast<unsigned>(c.status_));
    // Uses insert rather than set, so repeated headers are all sent.
    for (const auto& [k, v] : c.outHeaders_) res.insert(k, v);
    bool isHead = c.method_ == "HEAD";
    std::uint64_t length = 0;
    if (c.file_) {
      res.body().file = std::move(c.file_);
      res.body().offset = c.fileOffset_;
      res.body().length = c.fileLength_;
      length = c.fileLength_;
    } else {
      length = c.body_.size();
      res.body().text = std::move(c.body_);
    }
    // HEAD reports the length its body would have had, when Adopt recorded one.
    if (isHead && c.contentLength_) length = *c.contentLength_;
    bool bodyless = c.status_ == 204 || c.status_ == 304 || (c.status_ >= 100 && c.status_ < 200);
    if (!bodyless) res.content_length(length);
    if (isHead || bodyless) res.body() = {};
    // Unread body bytes make the connection unfit for another request.
    if (!bodyDrained) keepAlive = false;
    res.keep_alive(keepAlive);
    boost::system::error_code wec;
    if (isHead) {
      http::response_serializer<filmserve::ServeBody> sr(res);
      sr.split(true);
      http::write_header(sock, sr, wec);
    } else {
      http::write(sock, res, wec);
    }
    busy->store(false);
    if (!wec && !bodyDrained) {
      // A body left unread (one over its limit): close gently, so the client reads the answer rather
      // than a reset while it is still sending.
      sock.shutdown(tcp::socket::shutdown_send, wec);
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      std::size_t drained = 0;
      char sink[65536];
      // Bounded by 64 MiB as well as by the two seconds.
      while (drained < (64u << 20) && waitReadable(fd, until)) {
        std::size_t n = sock.read_some(asio::buffer(sink), wec);
        if (wec) break;
        drained += n;
      }
      break;
    }
    if (wec || !keepAlive) break;
  }
  boost::system::error_code ec;
  sock.shutdown(tcp::socket::shutdown_both, ec);
  sock.close(ec);
}

// Stops accepting, gives busy connections up to the grace time, then cuts the rest and joins their
// threads. Later calls return at once, so the destructor may follow an explicit call. It must not
// be called from a handler, whose own thread it would join.
void HttpServer::Shutdown(std::chrono::milliseconds grace) {
  std::list<Conn> conns;
  {
    std::lock_guard<std::mutex> l(mu_);
    if (closed_) return;
    closed_ = true;
    boost::system::error_code ec;
    acceptor_.cancel(ec);
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    acceptor_.close(ec);
  }
  // Joined without the lock, because the accept loop takes mu_ after accept returns and would
  // otherwise wait forever.
  if (acceptThread_.joinable()) acceptThread_.join();
  {
    std::lock_guard<std::mutex> l(mu_);
    conns.swap(conns_);
  }
  auto end = std::chrono::steady_clock::now() + grace;
  for (;;) {
    bool anyBusy = false;
    // Idle keep-alive connections do not delay this. With a grace of 0, as from the destructor,
    // the loop ends on its first pass.
    for (auto& c : conns)
      if (!c.done->load() && c.busy->load()) anyBusy = true;
    if (!anyBusy || std::chrono::steady_clock::now() >= end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (auto& c : conns) {
    // Shutting the socket down wakes a thread blocked in poll or read, so that the join below can
    // finish.
    if (!c.done->load()) ::shutdown(c.sock->native_handle(), SHUT_RDWR);
  }
  for (auto& c : conns)
    if (c.th.joinable()) c.th.join();
}

}  // namespace fw::studio
