// The request handler of one film folder, for the units that answer with its responses themselves
// (the route toolkit's wire, the studio's page origin). Apart from filmserve.h because its request
// and response are Beast's, which would make every unit that only starts a server several times larger.
#pragma once

#include <boost/beast/http/message.hpp>
#include <filesystem>
#include <memory>

#include "base/error.h"
#include "filmserve/filmserve.h"
#include "httpserve/server.h"

namespace fw::filmserve {

// Bodies and responses are those of the program's one HTTP server.
using httpserve::OpenFile;
using httpserve::ServeBody;

using Request = boost::beast::http::request_header<>;
using Response = boost::beast::http::response<ServeBody>;

// The request handler of one folder. Copies share one immutable state; it holds nothing between
// requests but the process-wide probe caches, so any number of tasks may call it at once.
class Handler {
 public:
  Response operator()(const Request& req) const;

  struct State;

 private:
  friend Result<Handler> Files(const std::filesystem::path& root, const Options& opts);
  std::shared_ptr<const State> s_;
};

// The handler for the folder `root` (made absolute, not link-resolved) with the options' defaults
// filled in. The options are copied: later changes of the caller's record do not reach it.
Result<Handler> Files(const std::filesystem::path& root, const Options& opts);

}  // namespace fw::filmserve
