#include "httpserve/server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/pct_string_view.hpp>
#include <boost/url/url_view.hpp>
#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>

#include "base/encode.h"
#include "base/format.h"

namespace fw::httpserve {
namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

OpenFile::~OpenFile() {
  if (fd >= 0) ::close(fd);
}

boost::optional<std::pair<ServeBody::writer::const_buffers_type, bool>> ServeBody::writer::get(
    boost::beast::error_code& ec) {
  ec = {};
  if (!body_.file) {
    if (textDone_ || body_.text.empty()) return boost::none;
    textDone_ = true;
    return {{const_buffers_type(body_.text.data(), body_.text.size()), false}};
  }
  if (sent_ >= body_.length) return boost::none;
  constexpr std::size_t kChunk = 64 * 1024;
  if (!buf_) buf_ = std::make_unique<char[]>(kChunk);
  std::uint64_t want = std::min<std::uint64_t>(kChunk, body_.length - sent_);
  ssize_t n;
  do {
    n = ::pread(body_.file->fd, buf_.get(), want, static_cast<off_t>(body_.offset + sent_));
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    // A file that shrank under us ends the response short; the client sees a cut connection.
    ec = boost::system::error_code(n < 0 ? errno : EIO, boost::system::system_category());
    return boost::none;
  }
  sent_ += static_cast<std::uint64_t>(n);
  return {{const_buffers_type(buf_.get(), static_cast<std::size_t>(n)), sent_ < body_.length}};
}

// Ends a request's context when its client hangs up: a thread blocked in poll on the socket's
// hang-up (not its data, so a request sent on behind this one wakes nothing) and on a wake-up
// descriptor that the end of the handler writes to. Dropping it ends the context and the thread.
class HangUpWatch {
 public:
  HangUpWatch(int fd, CancelFunc cancel) : cancel_(std::move(cancel)) {
    wake_ = ::eventfd(0, EFD_CLOEXEC);
    if (wake_ < 0) return;
    try {
      th_ = std::thread([this, fd] { watch(fd); });
    } catch (const std::system_error&) {
      // No thread to be had: the context ends with the handler only.
    }
  }
  ~HangUpWatch() {
    if (th_.joinable()) {
      std::uint64_t one = 1;
      ssize_t n;
      do {
        n = ::write(wake_, &one, sizeof one);
      } while (n < 0 && errno == EINTR);
      th_.join();
    }
    if (wake_ >= 0) ::close(wake_);
    cancel_();
  }
  HangUpWatch(const HangUpWatch&) = delete;
  HangUpWatch& operator=(const HangUpWatch&) = delete;

 private:
  // Runs on the watch's own thread. A hang-up or failure of the socket ends the context; the
  // wake-up ends the watch alone.
  void watch(int fd) {
    pollfd p[2] = {{fd, POLLRDHUP, 0}, {wake_, POLLIN, 0}};
    for (;;) {
      int rc = ::poll(p, 2, -1);
      if (rc < 0 && errno == EINTR) continue;
      if (rc < 0 || p[1].revents != 0) return;
      if (p[0].revents != 0) {
        cancel_();
        return;
      }
    }
  }

  CancelFunc cancel_;
  int wake_ = -1;
  std::thread th_;
};

Exchange::Exchange() = default;
Exchange::~Exchange() = default;

Context Exchange::Lifetime() {
  if (!watch_) {
    auto [ctx, cancel] = Context::WithCancel(Context::Background());
    ctx_ = ctx;
    watch_ = std::make_unique<HangUpWatch>(fd_, std::move(cancel));
  }
  return ctx_;
}

bool Exchange::ReadBody(std::size_t limit, std::string* out, bool* tooLarge) {
  *tooLarge = false;
  out->clear();
  if (bodyRead_) return false;
  bodyRead_ = true;
  if (!readBody_) return true;
  return readBody_(limit, out, tooLarge);
}

bool Exchange::ReadBodyTo(std::uint64_t limit, const BodySink& sink, bool* tooLarge) {
  *tooLarge = false;
  if (bodyRead_) return false;
  bodyRead_ = true;
  if (!streamBody_) return true;
  return streamBody_(limit, sink, tooLarge);
}

namespace {

// A request body handed to a sink as the parser takes it in, never gathered.
struct SinkBody {
  struct value_type {
    const Exchange::BodySink* sink = nullptr;
  };
  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type& b) : b_(b) {}
    void init(const boost::optional<std::uint64_t>&, boost::beast::error_code& ec) { ec = {}; }
    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, boost::beast::error_code& ec) {
      ec = {};
      std::size_t n = 0;
      for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
        asio::const_buffer b = *it;
        if (!(*b_.sink)(std::string_view(static_cast<const char*>(b.data()), b.size()))) {
          ec = asio::error::operation_aborted;
          return n;
        }
        n += b.size();
      }
      return n;
    }
    void finish(boost::beast::error_code& ec) { ec = {}; }

   private:
    value_type& b_;
  };
};

// Waits until the socket has something to read or the deadline passes.
bool waitReadable(int fd, Clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int rc = ::poll(&p, 1, static_cast<int>(left.count()));
    if (rc > 0) return true;
    if (rc < 0 && errno != EINTR) return false;
  }
}

// Browsers send some characters raw that the URL grammar does not allow ("{", "|", "^" in a query,
// bytes above ASCII from other clients); they are escaped so the parse below judges only what is
// really broken (a bad percent escape, say). What stays is every printable ASCII character but
// the strays " < > \ ^ ` { | }.
std::string escapeStray(std::string_view target) { return PercentEncode(target, "!#$%&'()*+,-./:;=?@[]_~"); }

void plainAnswer(tcp::socket& sock, std::string_view status, std::string_view body) {
  std::string out = Sprintf(
      "HTTP/1.1 %s\r\nContent-Type: text/plain; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\n"
      "Content-Length: %d\r\nConnection: close\r\n\r\n%s",
      status, body.size(), body);
  boost::system::error_code ec;
  asio::write(sock, asio::buffer(out), ec);
}

}  // namespace

// One connection: reads requests one after another, hands each to the handler and writes its answer.
class Conn {
 public:
  // `cut` is the server's way to cut this connection at shutdown; it is released once the socket is
  // handed over, as the new owner's socket is not the server's to cut.
  Conn(tcp::socket& sock, SocketCut& cut, const Handler& handler, const Limits& limits,
       std::atomic<bool>& busy)
      : sock_(sock), cut_(cut), fd_(sock.native_handle()), handler_(handler), limits_(limits), busy_(busy) {}

  // Serves until the client leaves, a limit passes, an answer says close, or the socket is taken.
  void run() {
    for (;;) {
      if (buf_.size() == 0 && !waitReadable(fd_, Clock::now() + limits_.idle)) break;
      if (!readHeader()) break;
      busy_.store(true);
      bool more = answerOne();
      busy_.store(false);
      if (taken_ || !more) break;
    }
    if (taken_) return;
    boost::system::error_code ec;
    sock_.shutdown(tcp::socket::shutdown_both, ec);
    sock_.close(ec);
  }

 private:
  // Reads one request header within its time limit; a malformed one is answered 400.
  bool readHeader() {
    auto deadline = Clock::now() + limits_.readHeader;
    parser_ = std::make_unique<http::request_parser<http::empty_body>>();
    parser_->header_limit(static_cast<std::uint32_t>(limits_.headerBytes));
    // The body's limit is the reader's to set (ReadBody); the header alone must not refuse it.
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    boost::system::error_code ec;
    for (;;) {
      if (buf_.size() > 0) {
        buf_.consume(parser_->put(buf_.data(), ec));
        if (ec && ec != http::error::need_more) {
          plainAnswer(sock_, "400 Bad Request", "bad request\n");
          return false;
        }
        ec = {};
        if (parser_->is_header_done()) return true;
      }
      if (!waitReadable(fd_, deadline)) return false;
      std::size_t n = sock_.read_some(buf_.prepare(8192), ec);
      if (ec) return false;
      buf_.commit(n);
    }
  }

  // Fills the exchange's view of the target. A target that does not parse whole (a broken percent
  // escape) still reaches the handler, which answers it as its own paths: such a path stays as sent
  // and only the query pieces that decode are kept.
  void parseTarget(Exchange& x) {
    auto raw = header_.target();
    std::string target = escapeStray(std::string_view(raw.data(), raw.size()));
    boost::urls::encoding_opts plusAsBlank(true);
    if (auto url = boost::urls::parse_origin_form(target)) {
      x.rawPath_ = std::string(url->encoded_path());
      x.rawQuery_ = url->has_query() ? std::string(url->encoded_query()) : "";
      x.path_ = url->path();
      for (auto p : url->params(plusAsBlank)) {
        if (p.key.empty() && !p.has_value) continue;
        x.query_.emplace_back(p.key, p.value);
      }
      return;
    }
    std::string_view all(raw.data(), raw.size());
    auto q = all.find('?');
    x.rawPath_ = std::string(all.substr(0, q));
    x.rawQuery_ = q == std::string_view::npos ? "" : std::string(all.substr(q + 1));
    x.path_ = x.rawPath_;
    if (auto path = boost::urls::make_pct_string_view(x.rawPath_)) x.path_ = path->decode();
    std::string_view rest = x.rawQuery_;
    while (!rest.empty()) {
      auto amp = rest.find('&');
      std::string_view piece = rest.substr(0, amp);
      rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
      auto eq = piece.find('=');
      auto k = boost::urls::make_pct_string_view(piece.substr(0, eq));
      auto v = boost::urls::make_pct_string_view(eq == std::string_view::npos ? "" : piece.substr(eq + 1));
      if (piece.empty() || !k || !v) continue;
      x.query_.emplace_back(k->decode(plusAsBlank), v->decode(plusAsBlank));
    }
  }

  // Whether the body may be read at all: a declared length over the limit is refused before a byte
  // is read; a client waiting for "100 Continue" is told to send.
  bool startBody(std::uint64_t limit, bool* tooLarge) {
    if (parser_->content_length() && *parser_->content_length() > limit) {
      *tooLarge = true;
      return false;
    }
    if (boost::beast::iequals(std::string(header_[http::field::expect]), "100-continue")) {
      boost::system::error_code wec;
      asio::write(sock_, asio::buffer(std::string_view("HTTP/1.1 100 Continue\r\n\r\n")), wec);
    }
    return true;
  }

  // Feeds the body parser from the buffer and the socket, each piece within the idle limit. What
  // the parser leaves in the buffer (a chunk's size line or its end cut off by a read) waits there
  // for the next read, which the parser then takes in with it.
  template <class Body>
  bool pump(http::request_parser<Body>& bp, std::uint64_t limit, bool* tooLarge) {
    bp.body_limit(limit);
    boost::system::error_code ec;
    bool wantMore = buf_.size() == 0;
    while (!bp.is_done()) {
      if (!wantMore) {
        std::size_t used = bp.put(buf_.data(), ec);
        buf_.consume(used);
        if (ec == http::error::need_more) {
          ec = {};
          wantMore = true;
          continue;
        }
        if (ec == http::error::body_limit) *tooLarge = true;
        if (ec) return false;
        wantMore = buf_.size() == 0 || used == 0;
        continue;
      }
      wantMore = false;
      if (!waitReadable(fd_, Clock::now() + limits_.idle)) return false;
      std::size_t n = sock_.read_some(buf_.prepare(65536), ec);
      if (ec) return false;
      buf_.commit(n);
    }
    bodyDrained_ = true;
    return true;
  }

  bool readBody(std::size_t limit, std::string* out, bool* tooLarge) {
    if (!hasBody_) return true;
    if (!startBody(limit, tooLarge)) return false;
    http::request_parser<http::string_body> bp(std::move(*parser_));
    if (!pump(bp, limit, tooLarge)) return false;
    *out = std::move(bp.get().body());
    return true;
  }

  bool streamBody(std::uint64_t limit, const Exchange::BodySink& sink, bool* tooLarge) {
    if (!hasBody_) return true;
    if (!startBody(limit, tooLarge)) return false;
    http::request_parser<SinkBody> bp(std::move(*parser_));
    bp.get().body().sink = &sink;
    return pump(bp, limit, tooLarge);
  }

  // Answers the request whose header was read; false when the connection must end after it.
  bool answerOne() {
    // A copy of the header: reading the body moves the parser that holds the original.
    header_ = parser_->get().base();
    Exchange x;
    x.header_ = &header_;
    x.method_ = std::string(header_.method_string());
    boost::system::error_code peerErr;
    auto peer = sock_.remote_endpoint(peerErr);
    if (!peerErr) x.peer_ = peer.address().to_string();
    x.res_ = Response{http::status::ok, header_.version()};
    parseTarget(x);
    hasBody_ = parser_->content_length().value_or(0) > 0 || parser_->chunked();
    bodyDrained_ = !hasBody_;
    x.readBody_ = [this](std::size_t limit, std::string* out, bool* tooLarge) {
      return readBody(limit, out, tooLarge);
    };
    x.streamBody_ = [this](std::uint64_t limit, const Exchange::BodySink& sink, bool* tooLarge) {
      return streamBody(limit, sink, tooLarge);
    };
    bool keepAlive = parser_->keep_alive();
    x.fd_ = fd_;
    try {
      handler_(x);
    } catch (...) {
      x.watch_.reset();
      return false;
    }
    // The request's context ends with its handler, before the socket serves the next request or
    // its new owner.
    x.watch_.reset();
    if (x.upgrade_) {
      taken_ = true;
      cut_.Release();
      busy_.store(false);
      x.upgrade_(std::move(sock_), header_);
      return false;
    }
    return writeResponse(x.res_, keepAlive);
  }

  bool writeResponse(Response& res, bool keepAlive) {
    bool isHead = header_.method() == http::verb::head;
    unsigned code = res.result_int();
    bool bodyless = code == 204 || code == 304 || (code >= 100 && code < 200);
    if (bodyless) {
      res.erase(http::field::content_length);
    } else if (!res.has_content_length()) {
      res.content_length(ServeBody::size(res.body()));
    }
    if (isHead || bodyless) res.body() = {};
    if (!bodyDrained_) keepAlive = false;
    res.keep_alive(keepAlive);
    boost::system::error_code ec;
    if (isHead) {
      http::response_serializer<ServeBody> sr(res);
      sr.split(true);
      http::write_header(sock_, sr, ec);
    } else {
      http::write(sock_, res, ec);
    }
    if (ec) return false;
    if (!bodyDrained_) {
      drainUnread();
      return false;
    }
    return keepAlive;
  }

  // A body left unread (one over its limit): close gently, so the client reads the answer rather
  // than a reset while it is still sending.
  void drainUnread() {
    boost::system::error_code ec;
    sock_.shutdown(tcp::socket::shutdown_send, ec);
    auto until = Clock::now() + std::chrono::seconds(2);
    std::size_t drained = 0;
    char sink[65536];
    while (drained < (64u << 20) && waitReadable(fd_, until)) {
      std::size_t n = sock_.read_some(asio::buffer(sink), ec);
      if (ec) break;
      drained += n;
    }
  }

  tcp::socket& sock_;
  SocketCut& cut_;
  int fd_;
  const Handler& handler_;
  const Limits& limits_;
  std::atomic<bool>& busy_;
  boost::beast::flat_buffer buf_;
  std::unique_ptr<http::request_parser<http::empty_body>> parser_;
  Header header_;
  bool hasBody_ = false;
  bool bodyDrained_ = true;
  bool taken_ = false;
};

Server::~Server() { Shutdown(std::chrono::milliseconds(0)); }

Result<std::unique_ptr<Server>> Server::Listen(std::uint16_t port) {
  std::unique_ptr<Server> s(new Server());
  boost::system::error_code ec;
  tcp::endpoint ep(asio::ip::address_v4::loopback(), port);
  s->acceptor_.open(ep.protocol(), ec);
  if (!ec) s->acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) s->acceptor_.bind(ep, ec);
  if (!ec) s->acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec == asio::error::address_in_use) {
    return Fail(Errorf("listen tcp 127.0.0.1:%d: %w", port, Error(ErrAddressInUse)));
  }
  if (ec) return Fail(Sprintf("listen tcp 127.0.0.1:%d: %s", port, ec.message()));
  auto local = s->acceptor_.local_endpoint(ec);
  if (ec) return Fail(Sprintf("listen tcp 127.0.0.1:%d: %s", port, ec.message()));
  s->port_ = local.port();
  return s;
}

void Server::Serve(Handler h, Limits limits) {
  handler_ = std::move(h);
  limits_ = limits;
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

void Server::reapLocked() {
  for (auto it = conns_.begin(); it != conns_.end();) {
    if (it->done->load()) {
      it->th.join();
      it = conns_.erase(it);
    } else {
      ++it;
    }
  }
}

// Waits out the pause unless Shutdown begins meanwhile; false once it has.
bool Server::pauseAfterFailure(std::chrono::milliseconds pause) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, pause, [&] { return closed_; });
  return !closed_;
}

void Server::acceptLoop() {
  std::chrono::milliseconds pause = limits_.acceptPause;
  for (;;) {
    auto sock = std::make_shared<tcp::socket>(*io_);
    boost::system::error_code ec;
    acceptor_.accept(*sock, ec);
    std::unique_lock lock(mu_);
    if (closed_) return;
    reapLocked();
    if (ec) {
      // Out of descriptors and the like: the waiting connection stays queued, so trying again at
      // once would only spin. Wait, longer each time it keeps failing.
      acceptFailures_.fetch_add(1);
      lock.unlock();
      if (!pauseAfterFailure(pause)) return;
      pause = std::min(pause * 2, limits_.acceptPauseMax);
      continue;
    }
    // No descriptor left for the cut (a connection Shutdown could not cut would hold it for the
    // whole idle limit): the connection waits, each try counted as a failed accept, until one is
    // free, or is closed when the server shuts down meanwhile.
    auto cut = std::make_shared<SocketCut>(sock->native_handle());
    while (!cut->Held()) {
      acceptFailures_.fetch_add(1);
      lock.unlock();
      bool open = pauseAfterFailure(pause);
      pause = std::min(pause * 2, limits_.acceptPauseMax);
      lock.lock();
      if (!open || closed_) {
        sock->close(ec);
        return;
      }
      cut->Hold(sock->native_handle());
    }
    pause = limits_.acceptPause;
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto busy = std::make_shared<std::atomic<bool>>(false);
    ConnSlot c{cut, done, busy, {}};
    // The thread keeps its own handler and limits: one that Shutdown left running (Shutdown called
    // from its own request) may outlive the server.
    c.th = std::thread([handler = handler_, limits = limits_, io = io_, sock, cut, done, busy]() mutable {
      Conn(*sock, *cut, handler, limits, *busy).run();
      // Before the socket's number is free for others: from here on a cut does nothing.
      cut->Release();
      done->store(true);
      sock.reset();  // before the io context it belongs to
    });
    conns_.push_back(std::move(c));
  }
}

void Server::waitIdle(std::list<ConnSlot>& conns, std::chrono::milliseconds grace) {
  auto end = Clock::now() + grace;
  for (;;) {
    bool anyBusy = false;
    for (auto& c : conns) {
      if (!c.done->load() && c.busy->load() && c.th.get_id() != std::this_thread::get_id()) anyBusy = true;
    }
    if (!anyBusy || Clock::now() >= end) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void Server::Shutdown(std::chrono::milliseconds grace) {
  {
    std::unique_lock lock(mu_);
    if (closed_) {
      // Another thread shuts down (one of this server's own requests, say): wait for it to finish.
      cv_.wait(lock, [&] { return shutDone_; });
      return;
    }
    closed_ = true;
    cv_.notify_all();
    // Shutting the descriptor down wakes the blocked accept at once.
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
  }
  if (acceptThread_.joinable()) acceptThread_.join();
  std::list<ConnSlot> conns;
  {
    std::lock_guard lock(mu_);
    conns.splice(conns.end(), conns_);
  }
  waitIdle(conns, grace);
  // A socket handed over (a WebSocket) is its new owner's to close, and its cut was released then;
  // the others are cut here, through the cut's own descriptor, as their threads may be closing them.
  for (auto& c : conns) c.cut->Cut();
  for (auto& c : conns) {
    if (c.th.get_id() == std::this_thread::get_id()) {
      c.th.detach();  // Shutdown called from one of this server's own requests
    } else if (c.th.joinable()) {
      c.th.join();
    }
  }
  std::lock_guard lock(mu_);
  boost::system::error_code ec;
  acceptor_.close(ec);
  shutDone_ = true;
  cv_.notify_all();  // under the lock: a waiting destructor may free the server right after
}

Result<rlim_t> RaiseOpenFileLimit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0)
    return Fail(Sprintf("open files limit: %s", std::strerror(errno)));
  if (lim.rlim_cur == lim.rlim_max) return lim.rlim_cur;
  lim.rlim_cur = lim.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &lim) != 0)
    return Fail(Sprintf("open files limit: %s", std::strerror(errno)));
  return lim.rlim_cur;
}

}  // namespace fw::httpserve
