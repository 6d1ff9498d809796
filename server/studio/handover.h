// The connection an HTTP handler hands to the socket registry (EditorState::serve). Apart, so only
// the units that take connections over read Asio and Beast; the rest of the studio sees events.h.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>

#include "studio/events.h"

namespace fw::studio {

struct Handover {
  boost::asio::ip::tcp::socket sock;
  const boost::beast::http::request_header<>& req;  // lives until serve returns
};

}  // namespace fw::studio
