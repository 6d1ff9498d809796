// Test support: an HTTPS server on loopback for the tests of clients that speak to outside hosts
// (picture downloads, the update service). Its certificate comes from a test authority made with
// the openssl command line; it takes one connection at a time and hands each request's head to the
// test's handler, whose reply it sends and then closes the connection.
//   fetch::testing::TlsHost host(dir, [](const std::string& head) { return TlsHost::Reply{.Body = "hi"}; });
//   client.CAFile = host.ca();  get(host.url("/a"));
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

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

  // Makes the certificates in `dir` and starts serving; ok() tells whether that worked (openssl
  // missing or failing, or the loopback port refused, leave it false).
  TlsHost(const std::filesystem::path& dir, Handler handler);
  // Stops serving and waits for the serving thread.
  ~TlsHost();
  TlsHost(const TlsHost&) = delete;
  TlsHost& operator=(const TlsHost&) = delete;

  // Whether the certificates were made and the server listens.
  bool ok() const;
  // The loopback port it listens on, as text.
  std::string port() const;
  // The https address of the path on this host.
  std::string url(const std::string& path) const;
  // The test authority's certificate, for the client's trusted authorities.
  std::string ca() const;

  // The target of a request head's request line ("/a.png" of "GET /a.png HTTP/1.1").
  static std::string PathOf(const std::string& head);

 private:
  struct Impl;  // the I/O context, TLS context, acceptor and serving thread
  std::unique_ptr<Impl> p_;
};

}  // namespace fw::fetch::testing
