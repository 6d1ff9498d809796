/*
 * Checks the HTTP server and the router over real loopback connections. Each test listens on port
 * 0, so the system picks a free port, which the test reads back from `Port()`. The first test
 * writes raw bytes to bare sockets, because it needs unfinished requests and must see the close
 * itself. The second sends whole requests and learns from a shared string which handler ran.
 */
#include "route/web.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <stdexcept>

#include "route/request_testing.h"
#include "route/wire.h"

namespace fw::route {
namespace {
using namespace testing;

// Reads until the server closes the connection (or the 5 s guard of the test passes); gives what
// was read and whether the server closed it.
bool readUntilClosed(int fd, std::string* got) {
  // The timeout bounds each recv, not the whole loop. When it passes, recv fails with an errno
  // other than ECONNRESET, so a connection left open gives false.
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n == 0) return true;
    // A close can also show up as a reset instead of an orderly end, so both count.
    if (n < 0) return errno == ECONNRESET;
    got->append(buf, static_cast<std::size_t>(n));
  }
}

TEST(HttpServer, SlowHeadersAndIdleConnectionsAreClosed) {
  auto srv = std::move(*HttpServer::Listen(0));
  srv->Serve(
      [](Ctx& c) {
        if (c.Path() == "/throw") throw std::runtime_error("x");
        c.Answer(200, "text/plain", "ok");
      },
      ServerLimits{std::chrono::seconds(1), std::chrono::seconds(1)});
  // release() takes the descriptor out of the Asio socket, which would otherwise close it when the
  // lambda returns; the loop below closes it instead.
  auto connect = [&] {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket s(io);
    s.connect({boost::asio::ip::make_address("127.0.0.1"), srv->Port()});
    return s.release();
  };
  std::string host = "Host: 127.0.0.1:" + std::to_string(srv->Port()) + "\r\n";
  struct Case {
    std::string name, send, answered;
  };
  for (const auto& c : std::vector<Case>{
           {"header never finished", "GET / HTTP/1.1\r\n" + host, ""},
           {"idle after an answer", "GET / HTTP/1.1\r\n" + host + "\r\n", "ok"},
           {"nothing sent", "", ""},
           {"a handler that throws", "GET /throw HTTP/1.1\r\n" + host + "\r\n", ""},
       }) {
    int fd = connect();
    ASSERT_EQ(::send(fd, c.send.data(), c.send.size(), 0), static_cast<ssize_t>(c.send.size()));
    std::string got;
    EXPECT_TRUE(readUntilClosed(fd, &got)) << c.name;
    if (c.answered.empty()) {
      // Not even an error status may arrive in these cases.
      EXPECT_EQ(got, "") << c.name;
    } else {
      EXPECT_TRUE(got.ends_with(c.answered)) << c.name << got;
    }
    ::close(fd);
  }
  EXPECT_EQ(request(srv->Port(), "GET", "/").body, "ok");  // the server goes on
}

TEST(Router, SpecificRoutesWinAndParamsAreDecoded) {
  Router r;
  std::string hit;
  // Registered from widest to narrowest: a router that took the first match would give "all
  // /fixed" for /a/fixed.
  r.Handle("GET", "/a/*rest", {[&](Ctx& c) { hit = "all " + c.Param("rest"); }});
  r.Handle("GET", "/a/:id", {[&](Ctx& c) { hit = "id " + c.Param("id"); }});
  r.Handle("GET", "/a/fixed", {[&](Ctx&) { hit = "fixed"; }});
  r.NoRoute({[&](Ctx&) { hit = "none"; }});
  auto srv = std::move(*HttpServer::Listen(0));
  srv->Serve([&](Ctx& c) { r.Serve(c); });
  for (auto [target, want] : std::vector<std::pair<std::string, std::string>>{{"/a/fixed", "fixed"},
                                                                              {"/a/x%20y", "id x y"},
                                                                              {"/a/x/y", "all /x/y"},
                                                                              {"/b", "none"},
                                                                              {"/A/fixed", "none"}}) {
    request(srv->Port(), "GET", target);
    EXPECT_EQ(hit, want) << target;
  }
  request(srv->Port(), "POST", "/a/fixed");
  EXPECT_EQ(hit, "none");
}

}  // namespace
}  // namespace fw::route
