#include "fetch/tlshost_testing.h"

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <thread>

#include "base/process.h"

namespace fw::fetch::testing {

namespace asio = boost::asio;

struct TlsHost::Impl {
  std::filesystem::path dir;
  Handler handler;
  bool ok = false;
  asio::io_context io;
  asio::ssl::context tls{asio::ssl::context::tls_server};
  asio::ip::tcp::acceptor acceptor{io};
  std::thread thread;
  std::atomic<bool> stop{false};

  // Answers one accepted connection: the handshake, the request head, the handler's reply.
  void answer(asio::ip::tcp::socket& sock) {
    boost::system::error_code ec;
    asio::ssl::stream<asio::ip::tcp::socket&> s(sock, tls);
    s.handshake(asio::ssl::stream_base::server, ec);
    if (ec) return;
    std::string head;
    asio::read_until(s, asio::dynamic_buffer(head), "\r\n\r\n", ec);
    if (ec) return;
    Reply r = handler(head);
    // Sleeps on the only serving thread, so later connections wait as well.
    if (r.Delay.count() > 0) std::this_thread::sleep_for(r.Delay);
    std::string out = "HTTP/1.1 " + std::to_string(r.Status) + " X\r\nConnection: close\r\n";
    if (r.Status != 204) out += "Content-Length: " + std::to_string(r.Body.size()) + "\r\n";
    if (!r.Location.empty()) out += "Location: " + r.Location + "\r\n";
    out += "\r\n" + r.Body;
    asio::write(s, asio::buffer(out), ec);
    s.shutdown(ec);
  }

  void serve() {
    while (!stop) {
      asio::ip::tcp::socket sock(io);
      boost::system::error_code ec;
      acceptor.accept(sock, ec);
      // The destructor's wake-up connection arrives here too. It never starts a handshake, so
      // answering it would hold up the shutdown.
      if (ec || stop) return;
      answer(sock);
    }
  }
};

TlsHost::TlsHost(const std::filesystem::path& dir, Handler handler) : p_(std::make_unique<Impl>()) {
  p_->dir = dir;
  p_->handler = std::move(handler);
  std::filesystem::create_directories(dir);
  // The commands are chained with &&, so exit code 0 means every file was made. The certificate
  // names the IP address because clients connect by address, not by host name.
  auto made =
      fw::Run({.argv = {"sh", "-c",
                        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key "
                        "-out ca.pem -days 2 -subj '/CN=fw test CA' 2>/dev/null && openssl req -newkey ec "
                        "-pkeyopt ec_paramgen_curve:P-256 -nodes -keyout srv.key -out srv.csr -subj "
                        "/CN=127.0.0.1 2>/dev/null && printf 'subjectAltName=IP:127.0.0.1\\n' > san.cnf && "
                        "openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem "
                        "-days 2 -extfile san.cnf 2>/dev/null"},
               .cwd = dir});
  if (!made || made->code != 0) return;
  p_->tls.use_certificate_chain_file((dir / "srv.pem").string());
  p_->tls.use_private_key_file((dir / "srv.key").string(), asio::ssl::context::pem);
  p_->acceptor.open(asio::ip::tcp::v4());
  // Port 0 lets the system pick a free port, which port() reads back.
  p_->acceptor.bind({asio::ip::make_address("127.0.0.1"), 0});
  p_->acceptor.listen();
  p_->ok = true;
  p_->thread = std::thread([p = p_.get()] { p->serve(); });
}

TlsHost::~TlsHost() {
  if (!p_->thread.joinable()) return;
  // Set before connecting, so that the accept this wakes sees it and ends the loop.
  p_->stop = true;
  asio::ip::tcp::socket wake(p_->io);
  boost::system::error_code ec;
  wake.connect(p_->acceptor.local_endpoint(), ec);
  p_->thread.join();
}

bool TlsHost::ok() const { return p_->ok; }

// Needs ok() to be true: asking an unopened acceptor for its endpoint throws.
std::string TlsHost::port() const { return std::to_string(p_->acceptor.local_endpoint().port()); }

std::string TlsHost::url(const std::string& path) const { return "https://127.0.0.1:" + port() + path; }

std::string TlsHost::ca() const { return (p_->dir / "ca.pem").string(); }

// Takes what lies between the first two spaces: "GET /a HTTP/1.1" gives "/a".
std::string TlsHost::PathOf(const std::string& head) {
  std::string path = head.substr(head.find(' ') + 1);
  return path.substr(0, path.find(' '));
}

}  // namespace fw::fetch::testing
