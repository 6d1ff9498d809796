// Test support: an HTTPS server on loopback for the tests of clients that speak to outside hosts
// (picture downloads, the update service). Its certificate comes from a test authority made with
// the openssl command line; it takes one connection at a time and hands each request's head to the
// test's handler, whose reply it sends and then closes the connection.
//   fetch::testing::TlsHost host(dir, [](const std::string& head) { return TlsHost::Reply{.Body = "hi"}; });
//   client.CAFile = host.ca();  get(host.url("/a"));
#pragma once

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "base/process.h"

namespace fw::fetch::testing {

class TlsHost {
 public:
  struct Reply {
    int Status = 200;
    std::string Body;                    // no Content-Length is sent with a 204
    std::string Location;                // sent as Location when not empty
    std::chrono::milliseconds Delay{0};  // waited before answering
  };
  // Gives the reply to a request head (its request line and fields, and whatever came with them in
  // the same read); called on the serving thread.
  using Handler = std::function<Reply(const std::string& head)>;

  // Makes the certificates in `dir` and starts serving; ok() tells whether that worked.
  TlsHost(const std::filesystem::path& dir, Handler handler) : dir_(dir), handler_(std::move(handler)) {
    std::filesystem::create_directories(dir);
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
    tls_.use_certificate_chain_file((dir / "srv.pem").string());
    tls_.use_private_key_file((dir / "srv.key").string(), boost::asio::ssl::context::pem);
    acceptor_.open(boost::asio::ip::tcp::v4());
    acceptor_.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    ok_ = true;
    thread_ = std::thread([this] { serve(); });
  }
  ~TlsHost() {
    if (!thread_.joinable()) return;
    stop_ = true;
    boost::asio::ip::tcp::socket wake(io_);
    boost::system::error_code ec;
    wake.connect(acceptor_.local_endpoint(), ec);
    thread_.join();
  }
  TlsHost(const TlsHost&) = delete;
  TlsHost& operator=(const TlsHost&) = delete;

  bool ok() const { return ok_; }
  std::string port() const { return std::to_string(acceptor_.local_endpoint().port()); }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + port() + path; }
  // The test authority's certificate, for the client's trusted authorities.
  std::string ca() const { return (dir_ / "ca.pem").string(); }

  // The target of a request head's request line ("/a.png" of "GET /a.png HTTP/1.1").
  static std::string PathOf(const std::string& head) {
    std::string path = head.substr(head.find(' ') + 1);
    return path.substr(0, path.find(' '));
  }

 private:
  void serve() {
    while (!stop_) {
      boost::asio::ip::tcp::socket sock(io_);
      boost::system::error_code ec;
      acceptor_.accept(sock, ec);
      if (ec || stop_) return;
      boost::asio::ssl::stream<boost::asio::ip::tcp::socket&> s(sock, tls_);
      s.handshake(boost::asio::ssl::stream_base::server, ec);
      if (ec) continue;
      std::string head;
      boost::asio::read_until(s, boost::asio::dynamic_buffer(head), "\r\n\r\n", ec);
      if (ec) continue;
      Reply r = handler_(head);
      if (r.Delay.count() > 0) std::this_thread::sleep_for(r.Delay);
      std::string out = "HTTP/1.1 " + std::to_string(r.Status) + " X\r\nConnection: close\r\n";
      if (r.Status != 204) out += "Content-Length: " + std::to_string(r.Body.size()) + "\r\n";
      if (!r.Location.empty()) out += "Location: " + r.Location + "\r\n";
      out += "\r\n" + r.Body;
      boost::asio::write(s, boost::asio::buffer(out), ec);
      s.shutdown(ec);
    }
  }

  std::filesystem::path dir_;
  Handler handler_;
  bool ok_ = false;
  boost::asio::io_context io_;
  boost::asio::ssl::context tls_{boost::asio::ssl::context::tls_server};
  boost::asio::ip::tcp::acceptor acceptor_{io_};
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

}  // namespace fw::fetch::testing
