// Test support: a picture host over HTTPS on loopback, as the addresses a picture gateway answers
// with are served: certificates of a test authority made with openssl, one connection at a time,
// each path answering a fixed status, body and redirect target.
//   gen::testing::TlsHost host(dir);
//   host.put("/a.png", {.Body = png});
//   deps.Client.CAFile = host.ca();  deps.PrivateHosts = {"127.0.0.1:" + host.port()};
#pragma once

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "base/process.h"

namespace fw::gen::testing {

class TlsHost {
 public:
  struct Page {
    int Status = 200;
    std::string Body;
    std::string Location;  // sent as Location when not empty
  };

  explicit TlsHost(const std::filesystem::path& dir) : dir_(dir) {
    std::filesystem::create_directories(dir);
    auto made = fw::Run(
        {.argv = {"sh", "-c",
                  "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj "
                  "'/CN=fw test CA' 2>/dev/null && openssl req -newkey rsa:2048 -nodes -keyout srv.key "
                  "-out srv.csr -subj /CN=127.0.0.1 2>/dev/null && printf "
                  "'subjectAltName=IP:127.0.0.1\\n' > ext.cnf && openssl x509 -req -in srv.csr -CA ca.pem "
                  "-CAkey ca.key -CAcreateserial -out srv.pem -days 2 -extfile ext.cnf 2>/dev/null"},
         .cwd = dir});
    ok_ = made && made->code == 0;
    if (!ok_) return;
    tls_.use_certificate_chain_file((dir / "srv.pem").string());
    tls_.use_private_key_file((dir / "srv.key").string(), boost::asio::ssl::context::pem);
    acceptor_.open(boost::asio::ip::tcp::v4());
    acceptor_.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    thread_ = std::thread([this] { loop(); });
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
  std::string ca() const { return (dir_ / "ca.pem").string(); }
  void put(const std::string& path, Page p) {
    std::lock_guard<std::mutex> l(mu_);
    pages_[path] = std::move(p);
  }
  int asked() const { return asked_; }

 private:
  void loop() {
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
      asked_++;
      std::string path = head.substr(head.find(' ') + 1);
      path = path.substr(0, path.find(' '));
      Page p{.Status = 404, .Body = "no such picture"};
      {
        std::lock_guard<std::mutex> l(mu_);
        if (auto it = pages_.find(path); it != pages_.end()) p = it->second;
      }
      std::string out = "HTTP/1.1 " + std::to_string(p.Status) +
                        " X\r\nContent-Length: " + std::to_string(p.Body.size()) +
                        "\r\nConnection: close\r\n";
      if (!p.Location.empty()) out += "Location: " + p.Location + "\r\n";
      out += "\r\n";
      boost::asio::write(s, boost::asio::buffer(out), ec);
      if (!ec) boost::asio::write(s, boost::asio::buffer(p.Body), ec);
      s.shutdown(ec);
    }
  }

  std::filesystem::path dir_;
  bool ok_ = false;
  boost::asio::io_context io_;
  boost::asio::ssl::context tls_{boost::asio::ssl::context::tls_server};
  boost::asio::ip::tcp::acceptor acceptor_{io_};
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> asked_{0};
  std::mutex mu_;  // guards pages_, read by the serving thread
  std::map<std::string, Page> pages_;
};

}  // namespace fw::gen::testing
