// Test support: a plain HTTP client on loopback that sends exactly the headers it is given, one
// request on a fresh connection, and the reply as it came.
#pragma once

#include <strings.h>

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
// Throws when the port does not take the connection; an answer that cannot be read gives status 0.
Reply request(std::uint16_t port, std::string method, std::string target,
              std::vector<std::pair<std::string, std::string>> headers = {}, std::string body = "",
              bool chunked = false);

// The bytes of `wire` sent as they are on a fresh connection (a request whose framing is broken on
// purpose), then the reply as it came; status 0 when none can be read.
Reply rawRequest(std::uint16_t port, std::string_view wire);

}  // namespace fw::route::testing
