// The inner steps behind home's public headers, shared by its sources and its tests.
#pragma once

#include "home/gateway.h"
#include "home/home.h"

namespace fw::home {

// Whether `path` (relative to the gateway, query included) stays inside it: not empty, no leading
// "/", no backslash or control character anywhere, and before the first "?" no "://" and no segment
// that is ".." or an escaped form of it.
bool validGatewayPath(std::string_view path);

// The refusal's message: error.message, else msg, else "模型调用失败".
std::string gatewayErrMessage(std::string_view body);

// The gateway's own client settings, shared by every gateway call of the process: no overall limit
// (the caller's context bounds a call), 30 s to connect (the TLS handshake included), TCP keep-alive
// probes every 30 s, redirects never followed. Proxies come
// from the environment's standard variables (libcurl reads them).
const httpclient::HttpClient& gatewayHTTP();

// Whether `address` may carry a token or a password: https, or http to localhost or a loopback IP.
bool tokenAllowed(std::string_view address);

// The stored phone's form for the person: first 3 and last 4 bytes around one "*" per byte between
// (a text under 7 bytes is all stars).
std::string maskPhone(std::string_view phone);

}  // namespace fw::home
