// Outgoing HTTP for every outside host the programs call (code hosts, the account service and its
// model gateway, the update service; libcurl underneath): the answer's head first, then its body
// streamed piece by piece, with a redirect rule of the caller's and the context ending the transfer.
//   httpclient::HttpClient client;
//   auto st = httpclient::HttpGet(ctx, client, url, {{"Accept", "*/*"}},
//       [&](const httpclient::HttpHead& h) { return h.Status == 200; },     // false: body left unread
//       [&](std::string_view piece) { return sink(piece); });
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace fw::httpclient {

// How a client sends: its redirect rule, its connection time limit and whom it trusts.
struct HttpClient {
  // Whether a redirect answer is followed: the number of requests made so far in the chain, the
  // first request's address and the address redirected to. A redirect not followed is the answer.
  // Null: followed while fewer than 10 requests were made. Called on the sending task.
  std::function<bool(int made, const std::string& first, const std::string& next)> FollowRedirect;
  std::chrono::milliseconds ConnectTimeout{30000};
  // The limit of each whole exchange, answer body included; zero: none beyond the connection limit.
  std::chrono::milliseconds Timeout{0};
  // The idle time before TCP keep-alive probes and between them; zero: none.
  std::chrono::seconds KeepAlive{0};
  // The certificate authorities trusted over TLS, a PEM file; empty: the system's.
  std::string CAFile;
};

// The status and header fields of an answer (names as sent).
struct HttpHead {
  int Status = 0;
  std::vector<std::pair<std::string, std::string>> Headers;
  // The first field of the name, compared without regard to case; "" when absent.
  std::string Header(std::string_view name) const;
};

// Sends one GET with the header fields and follows redirects by the client's rule. `onHead` is
// called once with the answer's head; when it gives true the body goes to `onBody` piece by piece,
// and an error from `onBody` ends the transfer with that error. `*gotHead` tells afterwards whether
// the head came (so a failure is a broken body rather than a failed request). Errors: ErrCancelled
// when the context ended; the transport's failure ("http: <reason>") otherwise.
Status HttpGet(const Context& ctx, const HttpClient& client, const std::string& url,
               const std::vector<std::pair<std::string, std::string>>& headers,
               const std::function<bool(const HttpHead&)>& onHead,
               const std::function<Status(std::string_view piece)>& onBody, bool* gotHead = nullptr);

// One request of any method: its header fields and, when present, its body.
struct HttpRequest {
  std::string Method = "GET";
  std::string Url;
  std::vector<std::pair<std::string, std::string>> Headers;
  std::optional<std::string> Body;
};

// HttpGet for any request: a redirect the client's rule follows is asked again with the same method
// and body. Errors as HttpGet's; a transport failure keeps the bare reason inside it.
Status HttpSend(const Context& ctx, const HttpClient& client, const HttpRequest& req,
                const std::function<bool(const HttpHead&)>& onHead,
                const std::function<Status(std::string_view piece)>& onBody, bool* gotHead = nullptr);

// Sends one HEAD request, following redirects as HttpGet does, and gives the last answer's head.
// Errors as HttpGet's.
Result<HttpHead> HttpHeadOf(const Context& ctx, const HttpClient& client, const std::string& url);

}  // namespace fw::httpclient
