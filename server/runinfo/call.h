// One exchange with a studio on loopback, the one way the command line, generation and the MCP
// server talk to the running studio: no proxy (a loopback address must never leave the machine), no
// redirects followed, the launch key in its header, the answer kept up to a cap, the context ending
// the transfer.
//   runinfo::StudioRequest req{.Method = "POST", .Url = run.Origin + "/api/get", .Key = run.Key,
//                              .JSONBody = body, .Timeout = std::chrono::seconds(2)};
//   auto reply = runinfo::CallStudio(ctx, req);   // reply->Status, reply->Body
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"

namespace fw::runinfo {

// The answer's body was larger than the request's cap; the transfer was ended there.
inline constexpr ErrorId ErrReplyTooLarge{"the studio's reply is larger than the cap"};

struct StudioRequest {
  std::string Method = "GET";
  std::string Url;
  // Sent as "x-studio-key" when not empty.
  std::string Key;
  // Sent with "Content-Type: application/json" when present.
  std::optional<std::string> JSONBody;
  // The whole exchange's limit; zero leaves only the connection limit.
  std::chrono::milliseconds Timeout{0};
  std::chrono::milliseconds ConnectTimeout{5000};
  std::size_t MaxBody = 65536;
};

struct StudioReply {
  long Status = 0;
  std::string Body;
};

// Makes the exchange and gives the status and body of any answer, 2xx or not. Errors: ErrCancelled
// when the context ended; ErrReplyTooLarge past the cap; otherwise the transport's reason (refused,
// timed out, ...).
Result<StudioReply> CallStudio(const Context& ctx, const StudioRequest& req);

}  // namespace fw::runinfo
