// The one loopback HTTP/1.1 server of the program: the film page server and both studio origins run
// on it. One thread per connection, a time limit on reading each request's header and on idle
// connections, the request target parsed by Boost.URL, bodies read only when a handler asks, file
// bodies streamed from disk, and a hand-over of the socket for WebSockets.
//   auto srv = httpserve::Server::Listen(0);
//   (*srv)->Serve([](httpserve::Exchange& x) { x.Res().body().text = "hi"; });
//   ... (*srv)->Shutdown(std::chrono::milliseconds(500));
#pragma once

#include <sys/resource.h>

#include <atomic>
#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/optional.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/socketcut.h"
#include "httpserve/limits.h"

namespace fw::httpserve {

// A file opened for serving, closed when the last response holding it is gone.
struct OpenFile {
  explicit OpenFile(int fd) : fd(fd) {}
  ~OpenFile();
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd;
};

// A response body: a text, or a stretch of an open file streamed from disk.
struct ServeBody {
  struct value_type {
    std::string text;
    std::shared_ptr<OpenFile> file;
    std::uint64_t offset = 0, length = 0;
  };

  static std::uint64_t size(const value_type& v) { return v.file ? v.length : v.text.size(); }

  class writer {
   public:
    using const_buffers_type = boost::asio::const_buffer;
    template <bool isRequest, class Fields>
    writer(const boost::beast::http::header<isRequest, Fields>&, const value_type& b) : body_(b) {}
    void init(boost::beast::error_code& ec) { ec = {}; }
    boost::optional<std::pair<const_buffers_type, bool>> get(boost::beast::error_code& ec);

   private:
    const value_type& body_;
    bool textDone_ = false;
    std::uint64_t sent_ = 0;
    std::unique_ptr<char[]> buf_;
  };
};

using Header = boost::beast::http::request_header<>;
using Response = boost::beast::http::response<ServeBody>;

class HangUpWatch;

// One request as a handler sees it, and the response it fills in. Lives on the connection's thread
// for the duration of the handler call.
class Exchange {
 public:
  using Param = std::pair<std::string, std::string>;

  Exchange();
  ~Exchange();
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  const Header& header() const { return *header_; }
  const std::string& Method() const { return method_; }
  // The path, percent-decoded, without the query.
  const std::string& Path() const { return path_; }
  // The path as sent (escaped), without the query.
  const std::string& RawPath() const { return rawPath_; }
  // The query as sent, without the "?"; "" when there is none.
  const std::string& RawQuery() const { return rawQuery_; }
  // The query's parameters in order, decoded with "+" as a blank; empty pieces are left out.
  const std::vector<Param>& QueryParams() const { return query_; }
  // The address of the connection's other end, without its port; "" when it cannot be told.
  const std::string& PeerAddress() const { return peer_; }

  // Reads the request body, at most `limit` bytes: true with the body (empty when there is none);
  // false when it is longer (*tooLarge set), cut off, or read once already.
  bool ReadBody(std::size_t limit, std::string* out, bool* tooLarge);
  // Streams the request body to `sink` piece by piece as it arrives (at most `limit` bytes in all),
  // so a large upload is never held in memory. True when the whole body went to the sink; false when
  // it is longer (*tooLarge set, possibly after some pieces went to the sink), cut off, refused by
  // the sink (it returned false), or read once already. Called on the connection's thread.
  using BodySink = std::function<bool(std::string_view piece)>;
  bool ReadBodyTo(std::uint64_t limit, const BodySink& sink, bool* tooLarge);

  // The response, 200 with an empty body to begin with. Without a Content-Length the server sets
  // the body's size; for HEAD only the header is sent, with the length the handler gave.
  Response& Res() { return res_; }

  // A context that ends when the client hangs up while the handler runs (its side of the connection
  // closes or fails, the server's shutdown cuts it) and at the latest when the handler returns, so
  // work done for the request stops with its caller. The first call starts the watch: a thread
  // blocked in poll until the socket closes or the handler returns. Without the means to watch (no
  // descriptor or thread left) it ends only when the handler returns. Called on the connection's
  // thread.
  fw::Context Lifetime();

  // Takes the connection over (a WebSocket): `run` is called on the connection's thread with the
  // socket and the request header once the handler returns; no response is written.
  using Upgrade = std::function<void(boost::asio::ip::tcp::socket&&, const Header&)>;
  void TakeOver(Upgrade run) { upgrade_ = std::move(run); }

 private:
  friend class Conn;
  const Header* header_ = nullptr;
  std::string method_, path_, rawPath_, rawQuery_, peer_;
  std::vector<Param> query_;
  std::function<bool(std::size_t, std::string*, bool*)> readBody_;
  std::function<bool(std::uint64_t, const BodySink&, bool*)> streamBody_;
  bool bodyRead_ = false;
  Response res_;
  Upgrade upgrade_;
  int fd_ = -1;                         // the connection's socket, watched by Lifetime
  fw::Context ctx_;                     // what Lifetime gives once the watch has started
  std::unique_ptr<HangUpWatch> watch_;  // started by Lifetime, ended when the handler returns
};

// Called on the connection's thread for every request. A handler that throws costs its own request
// only: the connection is dropped without an answer.
using Handler = std::function<void(Exchange&)>;

// A loopback HTTP server serving on threads of its own.
class Server {
 public:
  ~Server();  // shuts the server down at once unless Shutdown was called
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds 127.0.0.1:port (0: any free port). Errors: ErrAddressInUse, or the system's error.
  static Result<std::unique_ptr<Server>> Listen(std::uint16_t port);
  std::uint16_t Port() const { return port_; }
  // Starts serving on a thread of its own; call once.
  void Serve(Handler h, Limits limits = {});
  // Stops accepting, waits up to `grace` for requests in flight, then cuts every connection and
  // waits for the threads. Safe from one of this server's own requests (that thread is left to end
  // by itself) and from several threads at once; later calls return at once.
  void Shutdown(std::chrono::milliseconds grace);
  // How many accepts have failed so far (descriptors used up and the like).
  std::uint64_t AcceptFailures() const { return acceptFailures_.load(); }

 private:
  struct ConnSlot {
    std::shared_ptr<SocketCut> cut;  // cuts the connection until its thread ends or hands it over
    std::shared_ptr<std::atomic<bool>> done;
    std::shared_ptr<std::atomic<bool>> busy;  // a request is being answered
    std::thread th;
  };
  Server() : io_(std::make_shared<boost::asio::io_context>()), acceptor_(*io_) {}
  void acceptLoop();
  bool pauseAfterFailure(std::chrono::milliseconds pause);
  void reapLocked();
  void waitIdle(std::list<ConnSlot>& conns, std::chrono::milliseconds grace);

  // Shared with the connection threads: one that Shutdown had to leave running keeps what its
  // socket needs.
  std::shared_ptr<boost::asio::io_context> io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  Handler handler_;
  Limits limits_;
  std::thread acceptThread_;
  std::atomic<std::uint64_t> acceptFailures_{0};
  std::mutex mu_;               // guards conns_, closed_ and shutDone_
  std::condition_variable cv_;  // closed_ (for the accept pause) and shutDone_ (for a second Shutdown)
  std::list<ConnSlot> conns_;
  bool closed_ = false;    // Shutdown has begun
  bool shutDone_ = false;  // Shutdown has finished
};

// Raises the soft limit of open descriptors to the hard limit, so many idle connections cannot use
// the descriptors up; gives the new soft limit. Errors: the system's, when the limits cannot be read
// or set.
Result<rlim_t> RaiseOpenFileLimit();

}  // namespace fw::httpserve
