#include "route/request_testing.h"

#include <strings.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace fw::route::testing {

namespace {

Reply readReply(boost::asio::ip::tcp::socket& sock, bool head) {
  namespace http = boost::beast::http;
  boost::system::error_code ec;
  boost::beast::flat_buffer buf;
  http::response_parser<http::string_body> p;
  // Lifts the parser's default body limit to 1 GiB (2^30 bytes), so large replies can be read.
  p.body_limit(1u << 30);
  // A HEAD reply may announce a length and send no body; without this the read would wait for
  // bytes that never come.
  if (head) p.skip(true);
  http::read(sock, buf, p, ec);
  Reply r;
  if (ec) return r;
  r.status = static_cast<int>(p.get().result_int());
  for (const auto& f : p.get()) r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  r.body = p.get().body();
  return r;
}

}  // namespace

Reply request(std::uint16_t port, std::string method, std::string target,
              std::vector<std::pair<std::string, std::string>> headers, std::string body, bool chunked) {
  namespace http = boost::beast::http;
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket sock(io);
  sock.connect({boost::asio::ip::make_address("127.0.0.1"), port});
  http::request<http::string_body> req;
  req.method_string(method);
  req.target(target);
  req.version(11);
  bool host = false;
  for (auto& [k, v] : headers) {
    if (strcasecmp(k.c_str(), "Host") == 0) host = true;
    // Inserting rather than setting keeps a header name that the caller gives twice.
    req.insert(k, v);
  }
  if (!host) req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  req.set(http::field::connection, "close");
  req.body() = std::move(body);
  if (chunked) {
    req.chunked(true);
  } else if (!req.body().empty() || method == "POST") {
    // Adds the Content-Length: an empty POST says 0, while an empty GET gets no length header.
    req.prepare_payload();
  }
  boost::system::error_code ec;
  // The write error is not checked, because a server may refuse a large body and answer before all
  // of it is sent; the reply decides.
  http::write(sock, req, ec);
  return readReply(sock, method == "HEAD");
}

Reply rawRequest(std::uint16_t port, std::string_view wire) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket sock(io);
  sock.connect({boost::asio::ip::make_address("127.0.0.1"), port});
  boost::system::error_code ec;
  boost::asio::write(sock, boost::asio::buffer(wire.data(), wire.size()), ec);
  return readReply(sock, false);
}

}  // namespace fw::route::testing
