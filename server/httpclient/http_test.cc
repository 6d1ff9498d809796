/*
 * Drives the HTTP client end to end against real local servers and checks redirects, time limits,
 * cancellation, sink errors and TLS trust. The fixture runs the repo's own server on a loopback
 * port, and its handler picks an answer by path while recording what was asked. A test sends
 * through the get helper, which gathers head, body and final status into one value, so assertions
 * run after the transfer is over. The handler runs on server threads while the test thread reads
 * the record, hence the mutex. The TLS test instead starts an openssl process with a fresh
 * self-signed certificate and needs its port before it can connect.
 */
#include "httpclient/http.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>
#include <filesystem>
#include <mutex>
#include <thread>

#include "base/process.h"
#include "httpserve/server.h"

namespace fw::httpclient {
namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using namespace std::chrono_literals;

// What a transfer handed to the caller.
struct Got {
  Status st;
  HttpHead head;
  std::string body;
  // Tells a failure before the answer's head from one in the middle of the body.
  bool gotHead = false;
};

// Accepts whatever head comes, so the body is always read. With `take` set, that function decides
// what is appended to the body, and its error ends the transfer.
Got get(const HttpClient& client, const HttpRequest& req, const Context& ctx = Context(),
        std::function<Status(std::string&, std::string_view)> take = nullptr) {
  Got g;
  g.st = HttpSend(
      ctx, client, req,
      [&](const HttpHead& h) {
        g.head = h;
        return true;
      },
      [&](std::string_view piece) -> Status {
        if (take) return take(g.body, piece);
        g.body += piece;
        return {};
      },
      &g.gotHead);
  return g;
}

// A loopback server of the repo's own, with the answers the tests below ask for.
class HttpClientTest : public ::testing::Test {
 protected:
  // Port 0 lets the system pick a free port, so the address can be built only after Listen has
  // succeeded.
  void SetUp() override {
    auto srv = httpserve::Server::Listen(0);
    ASSERT_TRUE(srv) << srv.error().text();
    srv_ = std::move(*srv);
    srv_->Serve([this](httpserve::Exchange& x) { answer(x); });
    base_ = "http://127.0.0.1:" + std::to_string(srv_->Port());
  }
  void TearDown() override { srv_->Shutdown(500ms); }

  // Runs on a connection's thread. The request is recorded before it is answered, so once the
  // client has the answer the record already holds it.
  void answer(httpserve::Exchange& x) {
    {
      std::lock_guard lock(mu_);
      asked_.push_back(x.Method() + " " + x.Path());
    }
    const std::string& p = x.Path();
    // The target is usually a bare path, which leaves the client to resolve it against the address
    // it asked.
    auto redirect = [&](http::status s, const std::string& to) {
      x.Res().result(s);
      x.Res().set(http::field::location, to);
    };
    if (p.starts_with("/hop/")) {  // /hop/N: N more redirects, then "landed"
      int n = std::stoi(p.substr(5));
      if (n == 0)
        x.Res().body().text = "landed";
      else
        redirect(http::status::found, "/hop/" + std::to_string(n - 1));
    } else if (p == "/post") {
      redirect(http::status::temporary_redirect, "/echo");
    } else if (p == "/echo") {
      std::string body;
      bool tooLarge = false;
      x.ReadBody(1 << 20, &body, &tooLarge);
      x.Res().body().text = x.Method() + ":" + body;
    } else if (p == "/to-file") {
      redirect(http::status::found, "file:///etc/hostname");
    } else if (p == "/stall") {  // answers only when the client has gone, or after 10 s
      // The lifetime context ends when the client hangs up, so a timed-out or cancelled test does
      // not hold this thread for the full 10 s.
      x.Lifetime().WaitFor(10s);
    } else if (p == "/big") {
      x.Res().body().text = std::string(4 << 20, 'b');
    }
  }

  // Hands out a copy, so the caller can look at it without holding the lock.
  std::vector<std::string> asked() {
    std::lock_guard lock(mu_);
    return asked_;
  }

  // Declared before the mutex and the record, so it is destroyed after them; the Shutdown in
  // TearDown has joined the connection threads by then.
  std::unique_ptr<httpserve::Server> srv_;
  std::string base_;
  std::mutex mu_;  // guards asked_
  std::vector<std::string> asked_;
};

TEST_F(HttpClientTest, RedirectsFollowTheRuleAndOnlyToWebAddresses) {
  // With no rule the limit is 10 requests. /hop/9 takes nine redirects and one landing, 10 in all.
  // /hop/10 would need 11: after the tenth, /hop/1, the count is no longer under 10, so its 302 is
  // handed back as a success with an empty body.
  struct Case {
    const char* name;
    std::string path;
    std::function<bool(int, const std::string&, const std::string&)> rule;
    int wantStatus;
    std::string wantBody;
    std::size_t wantAsked;
  } cases[] = {
      {"nine hops are followed", "/hop/9", nullptr, 200, "landed", 10},
      {"the tenth is the answer", "/hop/10", nullptr, 302, "", 10},
      {"a rule that stops at once", "/hop/3",
       [](int, const std::string&, const std::string&) { return false; }, 302, "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The record grows over the whole test, so each case counts from where the last one ended.
    std::size_t before = asked().size();
    HttpClient client{.FollowRedirect = c.rule};
    Got g = get(client, {.Url = base_ + c.path});
    ASSERT_TRUE(g.st) << g.st.error().text();
    EXPECT_EQ(g.head.Status, c.wantStatus);
    EXPECT_EQ(g.body, c.wantBody);
    EXPECT_EQ(asked().size() - before, c.wantAsked);
  }

  // The rule sees how many requests were made, the first address and the absolute next one.
  std::vector<std::string> seen;
  HttpClient told{.FollowRedirect = [&](int made, const std::string& first, const std::string& next) {
    seen.push_back(std::to_string(made) + " " + first + " " + next);
    return true;
  }};
  // /hop/2 makes three requests and asks the rule twice, before the second and before the third.
  ASSERT_TRUE(get(told, {.Url = base_ + "/hop/2"}).st);
  EXPECT_EQ(seen, (std::vector<std::string>{"1 " + base_ + "/hop/2 " + base_ + "/hop/1",
                                            "2 " + base_ + "/hop/2 " + base_ + "/hop/0"}));

  // A 307 asks again with the same method and body.
  Got post = get({}, {.Method = "POST", .Url = base_ + "/post", .Body = "a=1"});
  ASSERT_TRUE(post.st) << post.st.error().text();
  EXPECT_EQ(post.body, "POST:a=1");

  // A redirect off the web is refused, not read.
  Got file = get({}, {.Url = base_ + "/to-file"});
  // Unlike a redirect the rule declines, which is returned as the answer, this one is a transport
  // error.
  ASSERT_FALSE(file.st);
  EXPECT_TRUE(file.st.error().text().starts_with("http: ")) << file.st.error().text();
  EXPECT_EQ(file.body, "");
}

TEST_F(HttpClientTest, TimeLimitsAndTheContextEndAStalledAnswer) {
  auto t0 = std::chrono::steady_clock::now();
  Got timed = get({.Timeout = 300ms}, {.Url = base_ + "/stall"});
  ASSERT_FALSE(timed.st);
  EXPECT_TRUE(timed.st.error().text().starts_with("http: Timeout was reached")) << timed.st.error().text();
  // The handler is still waiting when the 300 ms run out, so no head has been written.
  EXPECT_FALSE(timed.gotHead);
  EXPECT_FALSE(timed.st.error().Is(ErrCancelled));

  auto [ctx, cancel] = Context::WithCancel(Context());
  // get blocks the test's thread, so the cancel has to come from another one; the delay gives the
  // request time to reach the stalled handler.
  std::thread later([&, cancel = cancel] {
    std::this_thread::sleep_for(200ms);
    cancel();
  });
  Got cancelled = get({}, {.Url = base_ + "/stall"}, ctx);
  // Joined before the assertions: a failing ASSERT returns at once, and destroying a thread still
  // joinable would terminate the program.
  later.join();
  ASSERT_FALSE(cancelled.st);
  EXPECT_TRUE(cancelled.st.error().Is(ErrCancelled)) << cancelled.st.error().text();
  // Both ended long before the server would have answered.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 8s);

  // Nothing listens on a port just freed: the refusal is the transport's and names the reason.
  auto gone = httpserve::Server::Listen(0);
  ASSERT_TRUE(gone);
  std::string closed = "http://127.0.0.1:" + std::to_string((*gone)->Port()) + "/";
  (*gone)->Shutdown(0ms);
  // The listener above was opened just to learn a free port number, then closed.
  Got refused = get({.ConnectTimeout = 2000ms}, {.Url = closed});
  ASSERT_FALSE(refused.st);
  // Leaves out the first letter so that both "Connect" and "connect" match.
  EXPECT_NE(refused.st.error().text().find("onnect"), std::string::npos) << refused.st.error().text();
}

TEST_F(HttpClientTest, ABodySinkThatRefusesEndsTheTransferWithItsError) {
  const std::size_t limit = 64 << 10;
  Got g =
      get({}, {.Url = base_ + "/big"}, Context(), [&](std::string& body, std::string_view piece) -> Status {
        // Checked before appending, so the body kept never passes 65536 bytes, whatever the size
        // of the pieces.
        if (body.size() + piece.size() > limit) return Fail("the answer is larger than 64 KiB");
        body += piece;
        return {};
      });
  ASSERT_FALSE(g.st);
  EXPECT_EQ(g.st.error().text(), "the answer is larger than 64 KiB");
  EXPECT_TRUE(g.gotHead);
  EXPECT_LE(g.body.size(), limit);

  // A head the caller turns down leaves the body unread, and that is no failure.
  std::size_t read = 0;
  // /big answers 200, so this condition is false and the body is declined.
  auto st = HttpGet(
      Context(), {}, base_ + "/big", {}, [](const HttpHead& h) { return h.Status != 200; },
      [&](std::string_view piece) -> Status {
        read += piece.size();
        return {};
      });
  EXPECT_TRUE(st) << st.error().text();
  EXPECT_EQ(read, 0u);
}

// A folder of its own for the certificates, removed at the end.
struct CertDir {
  fs::path path;
  CertDir() {
    // mkdtemp writes the final name over the X's, so it needs a modifiable buffer.
    std::string tmpl = (fs::temp_directory_path() / "fwhttp-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~CertDir() {
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  // A self-signed certificate for 127.0.0.1, as <name>.pem and its key <name>.key.
  void make(const std::string& name) {
    // The address goes into subjectAltName because the test connects by IP, and -nodes leaves the
    // key unencrypted so the server can start without a passphrase.
    auto r = Run(
        {.argv = {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                  "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                  (path / (name + ".key")).string(), "-out", (path / (name + ".pem")).string()}});
    ASSERT_TRUE(r && r->code == 0) << (r ? r->err : r.error().text());
  }
};

// The port `openssl s_server` says it accepts on ("ACCEPT 127.0.0.1:<port>"); 0 when it says none
// within 10 s.
int acceptedPort(Process& p) {
  std::string out;
  auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until) {
    pollfd fd{p.stdoutFd(), POLLIN, 0};
    // Waits in slices of 100 ms so that the 10 s deadline is checked even when nothing is printed.
    if (::poll(&fd, 1, 100) <= 0) continue;
    char buf[256];
    ssize_t n = ::read(p.stdoutFd(), buf, sizeof buf);
    // End of output means the process will not announce a port any more.
    if (n <= 0) return 0;
    out.append(buf, static_cast<std::size_t>(n));
    // The text may arrive in parts, so the line counts only once its newline is there; otherwise
    // 43211 could be read as 43. The 17 skipped below is the length of the searched prefix.
    if (auto at = out.find("ACCEPT 127.0.0.1:");
        at != std::string::npos && out.find('\n', at) != std::string::npos)
      return std::atoi(out.c_str() + at + 17);
  }
  return 0;
}

TEST(HttpClientTls, OnlyAServerOfATrustedAuthorityIsAnswered) {
  CertDir certs;
  certs.make("server");
  certs.make("other");
  auto server = Process::Start(
      {.argv = {"openssl", "s_server", "-accept", "127.0.0.1:0", "-www", "-cert",
                (certs.path / "server.pem").string(), "-key", (certs.path / "server.key").string()}});
  ASSERT_TRUE(server) << server.error().text();
  int port = acceptedPort(*server);
  ASSERT_GT(port, 0);
  std::string url = "https://127.0.0.1:" + std::to_string(port) + "/";

  // A self-signed certificate is its own issuer, so the same file serves as the authority to
  // trust.
  Got trusted = get({.CAFile = (certs.path / "server.pem").string()}, {.Url = url});
  ASSERT_TRUE(trusted.st) << trusted.st.error().text();
  EXPECT_EQ(trusted.head.Status, 200);

  // The other certificate has the same subject and address but a different key, so the refusal
  // comes from trust and not from a name mismatch.
  for (const std::string& ca : {std::string(), (certs.path / "other.pem").string()}) {
    SCOPED_TRACE(ca.empty() ? "the system's authorities" : "another authority");
    Got refused = get({.CAFile = ca}, {.Url = url});
    ASSERT_FALSE(refused.st);
    // The refusal happens in the TLS handshake, before an HTTP answer can exist.
    EXPECT_FALSE(refused.gotHead);
    EXPECT_NE(refused.st.error().text().find("certificate"), std::string::npos) << refused.st.error().text();
  }
  server->Stop(500ms);
}

}  // namespace
}  // namespace fw::httpclient
