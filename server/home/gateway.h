// The model gateway below the account service (GatewayBase of the Client): every model call goes
// through CallRaw, CallStream or ChatStream, which add the signed-in person's token, keep the path
// inside the gateway, turn refusals into account errors and end a session the gateway calls expired.
// Nothing is retried here; retrying belongs to the callers.
//   auto r = home::CallRaw(client, ctx, "POST", "images/generations", "application/json", body);
//   if (!r) return mapped(r.error());   // r.error().HttpStatus(): 401, 402, 429, 5xx ...
//   use(r->Bytes, r->ContentType);
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "home/home.h"
#include "httpclient/http.h"
#include "jsval/value.h"

namespace fw::home {

// The most a CallRaw answer may hold; one byte more is 502 "模型网关响应过大".
inline constexpr std::size_t kGatewayRawCap = 67108864;
// How much of a refused answer's body is read for its message.
inline constexpr std::size_t kGatewayRefusalCap = 1048576;

// Takes a streamed answer piece by piece, on the calling task; an error ends the copy.
using Writer = std::function<Status(std::string_view piece)>;

// A whole answer of CallRaw.
struct RawAnswer {
  std::string Bytes;
  std::string ContentType;  // the answer's Content-Type, "" when it sent none
};

// One request whose whole answer is wanted: its bytes and Content-Type. `contentType` "" sends no
// Content-Type; an absent body sends none. Errors (account errors, see AccountError): 400 "网关路径不合法",
// 401 "未登录，请先登录账号" (before any traffic) or "登录已过期，请重新登录" (the session is then ended),
// 502 "无法连接模型网关：<reason>" or "模型网关响应过大", and any other non-2xx status with its message.
Result<RawAnswer> CallRaw(const Client& c, const Context& ctx, std::string_view method, std::string_view path,
                          std::string_view contentType, std::optional<std::string> body);

// CallRaw with `value` sent as JSON ("application/json"), or no body when there is none; gives the
// answer's bytes. Errors: 400 "请求参数无效" when the value has no JSON form (undefined, or a number
// that is not finite anywhere in it), else CallRaw's.
Result<std::string> Call(const Client& c, const Context& ctx, std::string_view method, std::string_view path,
                         const std::optional<jsval::Value>& value);

// One bodiless request whose 2xx answer is copied into `out` as it arrives, without a size limit;
// gives the answer's Content-Type. Errors as CallRaw's but the size one; a failure of the copy (of
// either side) is 502 "无法连接模型网关：<reason>".
Result<std::string> CallStream(const Client& c, const Context& ctx, std::string_view method,
                               std::string_view path, const Writer& out);

// One streamed chat completion (POST chat/completions with the JSON `body`), its server-sent events
// copied into `out` as they arrive. Errors as CallStream's, a refusal also carrying a Retry-After of
// whole seconds (RetryAfterOf); when the caller's context has ended, ErrCancelled instead.
Status ChatStream(const Client& c, const Context& ctx, std::string body, const Writer& out);

}  // namespace fw::home
