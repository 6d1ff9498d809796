// Test support: a plain HTTP client on loopback that sends exactly the headers it is given, one
// request on a fresh connection, and the reply as it came.
#pragma once

#include <strings.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fw::route::testing {

struct Reply {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string header(std::string_view name) const {
    for (const auto& [k, v] : headers)
      if (strcasecmp(k.c_str(), std::string(name).c_str()) == 0) return v;
    return "";
  }
  std::vector<std::string> all(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [k, v] : headers)
      if (strcasecmp(k.c_str(), std::string(name).c_str()) == 0) out.push_back(v);
    return out;
  }
};

// One request on a fresh connection. `headers` are sent as given; Host is added only when absent.
inline Reply request(std::uint16_t port, std::string method, std::string target,
                     std::vector<std::pair<std::string, std::string>> headers = {}, std::string body = "",
                     bool chunked = false) {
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
    req.insert(k, v);
  }
  if (!host) req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  req.set(http::field::connection, "close");
  req.body() = std::move(body);
  if (chunked) {
    req.chunked(true);
  } else if (!req.body().empty() || method == "POST") {
    req.prepare_payload();
  }
  boost::system::error_code ec;
  http::write(sock, req, ec);
  boost::beast::flat_buffer buf;
  http::response_parser<http::string_body> p;
  p.body_limit(1u << 30);
  if (method == "HEAD") p.skip(true);
  http::read(sock, buf, p, ec);
  Reply r;
  if (ec) return r;
  r.status = static_cast<int>(p.get().result_int());
  for (const auto& f : p.get()) r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  r.body = p.get().body();
  return r;
}

}  // namespace fw::route::testing
