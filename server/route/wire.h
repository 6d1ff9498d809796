// The route toolkit's side that speaks the wire itself: the raw request header, taking a connection
// over for a WebSocket, and answering with a film folder response. Only the few units that need
// Beast or Asio include this; handlers see `route/web.h`, and units that only start the HTTP server
// `route/server.h`.
//
//   route::TakeOver(c, [](boost::asio::ip::tcp::socket&& s, const route::Header& h) { ... });
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/error.h"
#include "filmserve/handler.h"
#include "httpserve/server.h"
#include "route/server.h"
#include "route/web.h"

namespace fw::route {

using Header = boost::beast::http::request_header<>;

// The request's header as it arrived.
const Header& RequestHeader(const Ctx& c);

// Takes the connection over for a WebSocket: `run` is called with the raw socket and the request
// header after the handler chain returns; nothing else is answered.
using Upgrade = std::function<void(boost::asio::ip::tcp::socket&&, const Header&)>;
void TakeOver(Ctx& c, Upgrade run);

// Answers with a response made by a film folder handler: its status, headers and body (a text or
// a stretch of an open file, streamed). Headers set before are replaced by those of the response.
void Adopt(Ctx& c, filmserve::Response&& res);

}  // namespace fw::route
