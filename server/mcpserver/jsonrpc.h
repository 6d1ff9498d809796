// JSON-RPC 2.0 over a message stream: one peer reads requests, notifications and answers from its
// stream, runs each request's handler on a task of its own, and matches answers to its own calls.
//
//   Peer peer(stream, [](const Incoming& in) -> Result<jsval::Value> { return in.params; }, {});
//   std::thread t([&] { (void)peer.Serve(Context()); });
//   auto answer = peer.Call("ping", jsval::Value::NewObject(), Context());
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "jsval/value.h"
#include "mcpserver/stream.h"

namespace fw::mcpserver {

// The protocol's own error codes.
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;

// The identities of the protocol's own errors. A handler that fails with one of them is answered
// with its code; any other failure of a handler is answered with kInternalError.
inline constexpr ErrorId ErrParse{"Parse error"};
inline constexpr ErrorId ErrInvalidRequest{"Invalid Request"};
inline constexpr ErrorId ErrMethodNotFound{"Method not found"};
inline constexpr ErrorId ErrInvalidParams{"Invalid params"};
inline constexpr ErrorId ErrInternal{"Internal error"};
// A call that the other peer answered with an error; the text carries its message and code.
inline constexpr ErrorId ErrRemote{"mcp: the peer answered with an error"};
// The connection ended before the call was answered.
inline constexpr ErrorId ErrClosed{"mcp: connection closed"};

// A protocol error with its message; `code` must be one of the five codes above.
Error WireError(int code, std::string message);
// The code of a protocol error made by WireError (or carrying one of the five identities), else 0.
int WireCode(const Error& e);

// One request or notification that came in.
struct Incoming {
  jsval::Value id;  // undefined for a notification
  std::string method;
  jsval::Value params;  // undefined when the message had none
  // Ends when the other peer cancels the request or the connection ends.
  Context ctx;
};

class Peer {
 public:
  // Runs on a task of its own for each request; its result is the answer's `result`.
  using RequestFn = std::function<Result<jsval::Value>(const Incoming& in)>;
  // Runs on the reader task for each notification (notifications/cancelled is handled before it);
  // it must not wait for calls of its own, whose answers come through the same reader.
  using NotifyFn = std::function<void(const Incoming& in)>;

  // The handlers run until Serve has returned and every handler task has ended; a handler task that
  // outlives Serve's drain keeps what it needs of the peer alive, the stream included.
  Peer(std::shared_ptr<LineStream> stream, RequestFn onRequest, NotifyFn onNotify);
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // Reads and dispatches on the calling task until the stream ends or `ctx` ends; then closes the
  // stream, cancels the requests still running and waits for their handlers (at most `drain`).
  // Returns success at the end of input; a stream that fails otherwise gives its error.
  Status Serve(const Context& ctx, std::chrono::milliseconds drain = std::chrono::seconds(10));

  // Sends a request and waits for its answer's `result`. Fails with ErrRemote for an error answer,
  // ErrClosed when the connection ends first, ErrCancelled when `ctx` ends first (the other peer is
  // then sent notifications/cancelled).
  Result<jsval::Value> Call(std::string_view method, jsval::Value params, const Context& ctx);
  // Sends a notification; fails when the stream is gone.
  Status Notify(std::string_view method, jsval::Value params);

 private:
  struct State;
  std::shared_ptr<State> s_;
};

// A JSON-RPC id: a text or a number.
jsval::Value IDNum(std::int64_t n);

}  // namespace fw::mcpserver
