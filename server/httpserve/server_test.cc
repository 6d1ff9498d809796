#include "httpserve/server.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "jsval/value.h"

namespace fw::httpserve {
namespace {
namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

struct Reply {
  int status = 0;
  std::string body;
};

// Sends one raw request and reads the answer.
Reply roundTrip(std::uint16_t port, const std::string& raw) {
  asio::io_context io;
  tcp::socket sock(io);
  sock.connect({asio::ip::make_address("127.0.0.1"), port});
  asio::write(sock, asio::buffer(raw));
  boost::beast::flat_buffer buf;
  http::response<http::string_body> res;
  boost::system::error_code ec;
  http::read(sock, buf, res, ec);
  if (ec) return {};
  return {static_cast<int>(res.result_int()), res.body()};
}

Reply get(std::uint16_t port, const std::string& target) {
  return roundTrip(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

// Answers every request with what the server made of its target, as JSON.
std::unique_ptr<Server> echoServer() {
  auto srv = std::move(*Server::Listen(0));
  srv->Serve([](Exchange& x) {
    auto v = jsval::Value::NewObject();
    v.Set("path", jsval::Value::NewString(x.Path()));
    v.Set("rawPath", jsval::Value::NewString(x.RawPath()));
    v.Set("rawQuery", jsval::Value::NewString(x.RawQuery()));
    auto q = jsval::Value::NewArray();
    for (const auto& [k, val] : x.QueryParams()) q.Append(jsval::Value::NewString(k + "=" + val));
    v.Set("query", q);
    x.Res().body().text = jsval::Stringify(v);
  });
  return srv;
}

// The shutdown calls of one thread, held up once so a test can do what other threads might do in
// between: its client leaves, the connection's own thread closes the socket, and a descriptor made
// elsewhere takes the number the close left free. Calls of other threads pass straight through.
struct CutHook {
  std::atomic<std::thread::id> thread{};
  std::function<void()> leave;  // makes the connection's client leave
  std::atomic<bool> reached{false};
  int planted[2] = {-1, -1};  // the descriptor put under the cut's number, and its other end
};
CutHook cutHook;

bool listening(int fd) {
  int on = 0;
  socklen_t n = sizeof on;
  return ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &on, &n) == 0 && on;
}

// How many descriptors of this process other than `fd` refer to the socket `ino`.
int othersOf(ino_t ino, int fd) {
  int n = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    int other = std::atoi(e.path().filename().c_str());
    struct stat st {};
    if (other != fd && ::fstat(other, &st) == 0 && S_ISSOCK(st.st_mode) && st.st_ino == ino) n++;
  }
  return n;
}

// Waits (up to 10 s) until `done` holds.
void waitFor(const std::function<bool()>& done) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Before the first cut of a connection: when the cut's number is the connection's own, the client
// leaves, the connection's thread closes the number, and a fresh socket pair is put under it. A cut
// through a number of its own (another descriptor still refers to the socket) cannot go astray.
void holdUpCut(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return;
  bool own = othersOf(st.st_ino, fd) > 0;
  cutHook.leave();
  if (own) {
    waitFor([&] { return othersOf(st.st_ino, fd) == 0; });
    return;
  }
  waitFor([&] { return ::fcntl(fd, F_GETFD) < 0; });
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return;
  ::dup2(sv[0], fd);
  ::close(sv[0]);
  cutHook.planted[0] = fd;
  cutHook.planted[1] = sv[1];
}

}  // namespace
}  // namespace fw::httpserve

extern "C" int shutdown(int fd, int how) noexcept {
  using Real = int (*)(int, int);
  static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "shutdown"));
  auto& h = fw::httpserve::cutHook;
  if (std::this_thread::get_id() == h.thread.load() && !fw::httpserve::listening(fd) &&
      !h.reached.exchange(true))
    fw::httpserve::holdUpCut(fd);
  return real(fd, how);
}

namespace fw::httpserve {
namespace {

TEST(Server, TargetsAreParsedAsURLs) {
  auto srv = echoServer();
  struct Case {
    const char* target;
    const char* want;
  } cases[] = {
      {"/a%20b/c?x=1&y=a+b%2Bc&&flag",
       R"({"path":"/a b/c","rawPath":"/a%20b/c","rawQuery":"x=1&y=a+b%2Bc&&flag","query":["x=1","y=a b+c","flag="]})"},
      {"/", R"({"path":"/","rawPath":"/","rawQuery":"","query":[]})"},
      {"/p?", R"({"path":"/p","rawPath":"/p","rawQuery":"","query":[]})"},
      // Characters browsers leave raw in a query still parse.
      {"/p?q={x}|^", R"({"path":"/p","rawPath":"/p","rawQuery":"q=%7Bx%7D%7C%5E","query":["q={x}|^"]})"},
      // A broken escape keeps the path as sent and drops only the pieces that do not decode.
      {"/a%zz?k=v&bad=%G1&n=%41",
       R"({"path":"/a%zz","rawPath":"/a%zz","rawQuery":"k=v&bad=%G1&n=%41","query":["k=v","n=A"]})"},
  };
  for (const auto& c : cases) {
    Reply r = get(srv->Port(), c.target);
    EXPECT_EQ(r.status, 200) << c.target;
    EXPECT_EQ(r.body, c.want) << c.target;
  }
}

TEST(Server, MalformedRequestsAre400AndHeadKeepsTheLength) {
  auto srv = std::move(*Server::Listen(0));
  srv->Serve([](Exchange& x) {
    x.Res().body().text = "hello";
    if (x.Path() == "/none") x.Res().result(http::status::no_content);
  });
  Reply bad = roundTrip(srv->Port(), "NOT A REQUEST\r\n\r\n");
  EXPECT_EQ(bad.status, 400);

  asio::io_context io;
  tcp::socket sock(io);
  sock.connect({asio::ip::make_address("127.0.0.1"), srv->Port()});
  asio::write(
      sock,
      asio::buffer(std::string("HEAD / HTTP/1.1\r\nHost: h\r\n\r\nGET /none HTTP/1.1\r\nHost: h\r\n\r\n")));
  boost::beast::flat_buffer buf;
  http::response_parser<http::string_body> head;
  head.skip(true);  // a HEAD answer carries no body
  http::read(sock, buf, head);
  EXPECT_EQ(head.get()["Content-Length"], "5");
  http::response<http::string_body> none;
  http::read(sock, buf, none);  // the same connection goes on after the HEAD answer
  EXPECT_EQ(none.result_int(), 204u);
  EXPECT_EQ(none.body(), "");
}

TEST(Server, ABodyIsReadOnlyWhenAskedAndWithinItsLimit) {
  auto srv = std::move(*Server::Listen(0));
  srv->Serve([](Exchange& x) {
    std::string body;
    bool tooLarge = false;
    bool ok = x.ReadBody(8, &body, &tooLarge);
    x.Res().body().text = std::string(ok ? "ok:" : "no:") + (tooLarge ? "large:" : "") + body;
  });
  auto post = [&](const std::string& body) {
    return roundTrip(srv->Port(), "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: " +
                                      std::to_string(body.size()) + "\r\n\r\n" + body);
  };
  EXPECT_EQ(post("12345678").body, "ok:12345678");
  EXPECT_EQ(post("123456789").body, "no:large:");
  Reply chunked = roundTrip(srv->Port(),
                            "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
                            "5\r\n12345\r\n5\r\n67890\r\n0\r\n\r\n");
  EXPECT_EQ(chunked.body, "no:large:");
}

TEST(Server, ABodyStreamsToASinkPieceByPiece) {
  auto srv = std::move(*Server::Listen(0));
  srv->Serve([](Exchange& x) {
    std::string got;
    std::size_t pieces = 0, biggest = 0;
    bool refuse = x.Path() == "/refuse";
    bool tooLarge = false;
    bool ok = x.ReadBodyTo(
        1 << 20,
        [&](std::string_view piece) {
          pieces++;
          biggest = std::max(biggest, piece.size());
          if (refuse) return false;
          got.append(piece.substr(0, 16));
          return true;
        },
        &tooLarge);
    x.Res().body().text = std::string(ok ? "ok:" : "no:") + (tooLarge ? "large:" : "") +
                          (pieces > 1 ? "pieces:" : "") + (biggest <= 65536 ? "small:" : "") +
                          got.substr(0, 16);
  });
  auto post = [&](const std::string& target, const std::string& body) {
    return roundTrip(srv->Port(), "POST " + target + " HTTP/1.1\r\nHost: h\r\nContent-Length: " +
                                      std::to_string(body.size()) + "\r\n\r\n" + body);
  };
  // A body several times the read buffer reaches the sink in pieces no bigger than that buffer.
  EXPECT_EQ(post("/", std::string(300000, 'a')).body, "ok:pieces:small:" + std::string(16, 'a'));
  EXPECT_EQ(post("/", std::string((1 << 20) + 1, 'b')).body, "no:large:small:");
  EXPECT_EQ(post("/refuse", "abc").body, "no:small:");
  Reply chunked = roundTrip(srv->Port(),
                            "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
                            "5\r\n12345\r\n5\r\n67890\r\n0\r\n\r\n");
  EXPECT_EQ(chunked.body, "ok:pieces:small:1234567890");
}

// A client on a plain socket, so a test can send a request in pieces and give up waiting for an
// answer that never comes.
struct RawClient {
  int fd = -1;
  explicit RawClient(std::uint16_t port) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) Close();
  }
  ~RawClient() { Close(); }
  void Close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  bool Send(std::string_view s) {
    while (!s.empty()) {
      ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      s.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // Everything the server sends until it closes the connection, or "" once `limit` passes first.
  std::string ReadToEnd(std::chrono::milliseconds limit) {
    std::string out;
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd p{fd, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
      char buf[4096];
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return out;
      out.append(buf, static_cast<std::size_t>(n));
    }
  }
};

// How many requests the handler has begun and ended, and what their body reads gave.
struct Seen {
  std::mutex mu;
  std::condition_variable cv;
  int begun = 0, ended = 0;
  bool lastOk = true;
  template <class Pred>
  bool WaitFor(Pred pred) {
    std::unique_lock l(mu);
    return cv.wait_for(l, std::chrono::seconds(10), pred);
  }
};

// A chunked body's framing (size lines, extensions, the ends of chunks, trailers) may come over
// several reads, cut anywhere: each cut of it reaches the handler whole, read at once or streamed.
// A client that leaves with its framing cut ends the read (its thread free again), and so does a
// shutdown.
TEST(Server, ChunkedBodiesSplitAtEveryByteOfTheirFraming) {
  auto seen = std::make_shared<Seen>();
  auto srv = std::move(*Server::Listen(0));
  srv->Serve([seen](Exchange& x) {
    {
      std::lock_guard l(seen->mu);
      seen->begun++;
    }
    seen->cv.notify_all();
    std::string body;
    bool tooLarge = false, ok;
    if (x.Path() == "/stream") {
      ok = x.ReadBodyTo(
          1 << 20, [&](std::string_view piece) { return body.append(piece), true; }, &tooLarge);
    } else {
      ok = x.ReadBody(1 << 20, &body, &tooLarge);
    }
    x.Res().body().text = (ok ? "ok:" : "no:") + body;
    {
      std::lock_guard l(seen->mu);
      seen->ended++;
      seen->lastOk = ok;
    }
    seen->cv.notify_all();
  });
  const std::string framing =
      "5\r\nhello\r\n3;name=\"v\"\r\nabc\r\n10\r\n0123456789abcdef\r\n0\r\nX-Sum: 1\r\n\r\n";
  const std::string want = "ok:helloabc0123456789abcdef";
  for (const std::string target : {"/", "/stream"}) {
    const std::string head =
        "POST " + target + " HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    for (std::size_t cut = 0; cut < framing.size(); ++cut) {
      int begun;
      {
        std::lock_guard l(seen->mu);
        begun = seen->begun;
      }
      RawClient c(srv->Port());
      ASSERT_TRUE(c.Send(head + framing.substr(0, cut)));
      // The rest only once the handler reads: the server's first read holds the cut framing alone.
      ASSERT_TRUE(seen->WaitFor([&] { return seen->begun > begun; }));
      ASSERT_TRUE(c.Send(framing.substr(cut)));
      std::string answer = c.ReadToEnd(std::chrono::seconds(10));
      ASSERT_TRUE(answer.ends_with("\r\n\r\n" + want)) << target << " cut at " << cut << ": " << answer;
    }
    // A byte at a time.
    RawClient c(srv->Port());
    ASSERT_TRUE(c.Send(head));
    for (char b : framing) ASSERT_TRUE(c.Send(std::string(1, b)));
    EXPECT_TRUE(c.ReadToEnd(std::chrono::seconds(10)).ends_with("\r\n\r\n" + want)) << target;
  }

  // The client leaves with a size line cut short: the read ends rather than waiting or spinning.
  int ended;
  {
    std::lock_guard l(seen->mu);
    ended = seen->ended;
  }
  {
    RawClient c(srv->Port());
    ASSERT_TRUE(c.Send("POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n1"));
    ASSERT_TRUE(seen->WaitFor([&] { return seen->begun > 0; }));
  }
  EXPECT_TRUE(seen->WaitFor([&] { return seen->ended > ended; }));
  EXPECT_FALSE(seen->lastOk);

  // One that stays with its framing cut is cut by the shutdown, after the grace.
  int begun;
  {
    std::lock_guard l(seen->mu);
    begun = seen->begun;
    ended = seen->ended;
  }
  RawClient stays(srv->Port());
  ASSERT_TRUE(stays.Send("POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n5\r"));
  ASSERT_TRUE(seen->WaitFor([&] { return seen->begun > begun; }));
  auto start = std::chrono::steady_clock::now();
  srv->Shutdown(std::chrono::milliseconds(100));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(seen->WaitFor([&] { return seen->ended > ended; }));
  EXPECT_FALSE(seen->lastOk);
}

// Lowers the soft limit of open descriptors for one test and puts it back after.
struct SoftFileLimit {
  rlimit saved{};
  explicit SoftFileLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &saved);
    rlimit low = saved;
    low.rlim_cur = soft;
    ::setrlimit(RLIMIT_NOFILE, &low);
  }
  ~SoftFileLimit() { ::setrlimit(RLIMIT_NOFILE, &saved); }
};

TEST(Server, UsedUpDescriptorsPauseTheAcceptLoopAndItRecovers) {
  auto srv = std::move(*Server::Listen(0));
  // No request before the descriptors are used up: a connection closing meanwhile would free one.
  srv->Serve([](Exchange& x) { x.Res().body().text = "up"; });

  asio::io_context io;
  tcp::socket client(io);
  std::vector<int> hogs;
  auto started = std::chrono::steady_clock::now();
  {
    SoftFileLimit limit(256);
    client.open(tcp::v4());
    // Every descriptor the limit leaves is taken, so the server cannot accept the connection below.
    for (;;) {
      int fd = ::dup(0);
      if (fd < 0) break;
      hogs.push_back(fd);
    }
    client.connect({asio::ip::make_address("127.0.0.1"), srv->Port()});
    started = std::chrono::steady_clock::now();
    auto deadline = started + std::chrono::seconds(30);
    while (srv->AcceptFailures() < 4 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GE(srv->AcceptFailures(), 4u);
    // Four failures with pauses of 10, 20 and 40 ms between them: a loop that spins would get there
    // in microseconds.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(70));
    for (int fd : hogs) ::close(fd);
  }
  // Once descriptors are free again the waiting connection is served.
  asio::write(client, asio::buffer(std::string("GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n")));
  boost::beast::flat_buffer buf;
  http::response<http::string_body> res;
  http::read(client, buf, res);
  EXPECT_EQ(res.body(), "up");
}

TEST(Server, TheSoftFileLimitIsRaisedToTheHardLimit) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  SoftFileLimit limit(std::min<rlim_t>(before.rlim_max, 512));
  auto raised = RaiseOpenFileLimit();
  ASSERT_TRUE(raised) << raised.error().text();
  EXPECT_EQ(*raised, before.rlim_max);
  rlimit now{};
  ::getrlimit(RLIMIT_NOFILE, &now);
  EXPECT_EQ(now.rlim_cur, before.rlim_max);
}

TEST(Server, ShutdownFromItsOwnRequestAndFromOutside) {
  auto srv = std::move(*Server::Listen(0));
  Server* raw = srv.get();
  std::atomic<bool> shut{false};
  srv->Serve([raw, &shut](Exchange& x) {
    x.Res().body().text = "bye";
    raw->Shutdown(std::chrono::milliseconds(0));
    shut = true;
  });
  // The answer of the request that shut the server down may be cut; the server must not hang.
  (void)get(srv->Port(), "/");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!shut.load() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(shut.load());
  srv->Shutdown(std::chrono::milliseconds(0));  // returns once the first has finished
  srv.reset();
}

// A connection whose client leaves while the server shuts down is closed by its own thread just as
// Shutdown cuts it: a descriptor that another part of the program opens meanwhile, under the number
// the close left free, must not be cut.
TEST(Server, ShutdownCutsNoDescriptorThatTookAClosedConnectionsNumber) {
  auto srv = std::move(*Server::Listen(0));
  srv->Serve([](Exchange& x) { x.Res().body().text = "kept"; });
  asio::io_context io;
  tcp::socket client(io);
  client.connect({asio::ip::make_address("127.0.0.1"), srv->Port()});
  asio::write(client, asio::buffer(std::string("GET / HTTP/1.1\r\nHost: h\r\n\r\n")));
  boost::beast::flat_buffer buf;
  http::response<http::string_body> res;
  http::read(client, buf, res);
  ASSERT_EQ(res.body(), "kept");  // the connection now waits for its next request
  cutHook.leave = [&] {
    boost::system::error_code ec;
    client.close(ec);
  };
  cutHook.thread = std::this_thread::get_id();
  srv->Shutdown(std::chrono::milliseconds(0));
  cutHook.thread = std::thread::id();
  EXPECT_TRUE(cutHook.reached.load());
  if (cutHook.planted[0] >= 0) {
    char c = 'x';
    EXPECT_EQ(::send(cutHook.planted[0], &c, 1, MSG_NOSIGNAL), 1)
        << "the cut landed on a descriptor that took the closed connection's number";
    ::close(cutHook.planted[0]);
    ::close(cutHook.planted[1]);
  }
}

// A handler's Lifetime ends when its client hangs up mid-request, not when a request is sent on
// behind it, and at the latest when the handler returns.
TEST(Server, ARequestsLifetimeEndsWithItsClient) {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> outcomes;  // per request: "ended" or "running"
  Context kept;
  auto srv = std::move(*Server::Listen(0));
  srv->Serve([&](Exchange& x) {
    Context ctx = x.Lifetime();
    // A hang-up must end the wait long before the limit; a request behind this one must not.
    bool ended = ctx.WaitFor(x.Path() == "/hold" ? std::chrono::milliseconds(300) : std::chrono::seconds(30));
    std::lock_guard l(mu);
    kept = ctx;
    outcomes.push_back(ended ? "ended" : "running");
    cv.notify_all();
  });
  auto outcomesAfter = [&](std::size_t n) {
    std::unique_lock l(mu);
    cv.wait_for(l, std::chrono::seconds(60), [&] { return outcomes.size() >= n; });
    return outcomes;
  };

  // The client sends and leaves without waiting for the answer.
  {
    asio::io_context io;
    tcp::socket sock(io);
    sock.connect({asio::ip::make_address("127.0.0.1"), srv->Port()});
    asio::write(sock, asio::buffer(std::string("GET /wait HTTP/1.1\r\nHost: x\r\n\r\n")));
    sock.close();
  }
  EXPECT_EQ(outcomesAfter(1), std::vector<std::string>{"ended"});

  // Two requests on one connection, the second sent behind the first: both run their course, and
  // each context ends once its handler has returned.
  {
    asio::io_context io;
    tcp::socket sock(io);
    sock.connect({asio::ip::make_address("127.0.0.1"), srv->Port()});
    asio::write(sock, asio::buffer(std::string("GET /hold HTTP/1.1\r\nHost: x\r\n\r\nGET /hold "
                                               "HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")));
    boost::beast::flat_buffer buf;
    for (int i = 0; i < 2; i++) {
      http::response<http::string_body> res;
      boost::system::error_code ec;
      http::read(sock, buf, res, ec);
      EXPECT_FALSE(ec) << ec.message();
      EXPECT_EQ(res.result_int(), 200u);
    }
  }
  EXPECT_EQ(outcomesAfter(3), (std::vector<std::string>{"ended", "running", "running"}));
  waitFor([&] {
    std::lock_guard l(mu);
    return kept.Done();
  });
  std::lock_guard l(mu);
  EXPECT_TRUE(kept.Done());
  srv->Shutdown(std::chrono::milliseconds(500));
}

}  // namespace
}  // namespace fw::httpserve
