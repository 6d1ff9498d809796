// The loopback film server: serves a folder of film pages so a browser can play them. Pages get the
// host's start scripts put in before their own scripts, film.html is made ready for the timeline
// player, the runtime modules answer under __film/ beside any page, media come with byte ranges, and
// two answers give what only ffprobe knows about a media file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

// The server's own type stays out of this header, and the request handler with its Beast request and
// response lives in `filmserve/handler.h`: most units that include this one only start a server.
namespace fw::httpserve {
class Server;
}  // namespace fw::httpserve

namespace fw::filmserve {

// The caller's configuration; every field may be left empty.
struct Options {
  // Put first into every HTML page that is not a film; empty (with InjectFn empty too): the host flag.
  std::string Inject;
  // Put first into film.html, ahead of the film start; empty (with TimelineInjectFn empty too): the
  // page injection.
  std::string TimelineInject;
  // Set on every response before anything else.
  std::map<std::string, std::string> Headers;
  // Asked on every page request; takes the place of Inject when set.
  std::function<std::string()> InjectFn;
  // Asked on every film.html request; takes the place of TimelineInject when set.
  std::function<std::string()> TimelineInjectFn;
  // Whether a file that lies outside the root once links are resolved may be served (given the
  // resolved path); unset: such files are refused.
  std::function<bool(const std::filesystem::path&)> Outside;
  // A file to serve in this file's place (a copy that seeks faster, a lighter proxy); an empty path
  // keeps the file.
  std::function<std::filesystem::path(const std::filesystem::path&)> Swap;
  // URL path prefixes, each ending with "/", inside which names beginning with a dot are allowed.
  std::vector<std::string> Allow;
  // The ffprobe that answers the pages' questions about media files (a path, or a name on PATH).
  std::string Ffprobe = "ffprobe";
};

// The request handler of one folder (filmserve/handler.h).
class Handler;

// Whether a request's Host names this server itself: 127.0.0.1 or localhost with its port. Anything
// else is a page that reached the port through a name it does not own (DNS rebinding) and is refused.
bool OwnHost(std::string_view host, std::uint16_t port);

// One running loopback server.
class Server {
 public:
  ~Server();  // closes the server when Close was not called
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // "http://127.0.0.1:" and the port, without a trailing slash.
  const std::string& Origin() const { return origin_; }
  std::uint16_t Port() const;
  // Closes the listener and every open connection at once; requests in flight end with them. Safe
  // from one of this server's own requests.
  Status Close();

 private:
  friend Result<std::unique_ptr<Server>> ServeWith(const std::filesystem::path& root, const Options& opts);
  Server() = default;
  std::unique_ptr<httpserve::Server> srv_;
  std::string origin_;
};

// A server for `root` on a free port of the loopback interface, serving on tasks of its own.
Result<std::unique_ptr<Server>> ServeWith(const std::filesystem::path& root, const Options& opts);
Result<std::unique_ptr<Server>> Serve(const std::filesystem::path& root);

// A Range header worked out against a file size.
struct ByteRange {
  enum Kind { kNone, kUnsatisfiable, kRange } kind = kNone;
  std::int64_t start = 0, end = 0;
};
ByteRange parseRange(std::string_view header, std::int64_t size);

}  // namespace fw::filmserve
