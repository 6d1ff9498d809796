#include "home/gateway.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "base/ascii.h"
#include "home/internal.h"
#include "home/wire.h"
#include "home/wire_internal.h"
#include "jsval/value.h"

namespace fw::home {
namespace {

// A refusal's body has been read as far as its message needs; what follows is left unread.
constexpr ErrorId errEnough{"gateway refusal read far enough"};
// A CallRaw answer went past kGatewayRawCap.
constexpr ErrorId errTooLarge{"gateway answer too large"};
// The caller's writer refused a piece.
constexpr ErrorId errWriter{"gateway writer failed"};

bool dotDot(std::string_view seg) {
  return seg == ".." || AsciiEqualFold(seg, "%2e%2e") || AsciiEqualFold(seg, ".%2e") ||
         AsciiEqualFold(seg, "%2e.");
}

Error unreachable(const Error& e) { return AccountError(502, "无法连接模型网关：" + reason(e)); }

// The head of an answer and, for a refusal, the start of its body.
struct Answered {
  httpclient::HttpHead Head;
  std::string Refusal;
};

bool ok2xx(int status) { return status >= 200 && status <= 299; }

// Sends one gateway request: checks the path, reads the session and signs the request; a 2xx
// answer's body goes to `body`, a refusal's first `refusalCap` bytes are kept. A 401 ends the
// session of the token used. Errors: the account errors of CallRaw; a failure of `body` as it
// returned it (errTooLarge, errWriter) or the transport's otherwise, wrapped as unreachable.
Result<Answered> gatewayDo(const Client& c, const Context& ctx, std::string_view method,
                           std::string_view path, std::string_view contentType,
                           std::optional<std::string> payload, const Writer& body, std::size_t refusalCap,
                           const std::function<void(const httpclient::HttpHead&)>& sawHead = nullptr) {
  if (!c.Configured()) return Fail(NoAccountService());
  if (!validGatewayPath(path)) return Fail(AccountError(400, "网关路径不合法"));
  auto s = c.session();
  if (!s || s->Token.empty()) return Fail(AccountError(401, "未登录，请先登录账号"));
  httpclient::HttpRequest req{.Method = std::string(method),
                         .Url = c.GatewayBase() + "/" + std::string(path),
                         .Headers = {{"Authorization", "Bearer " + s->Token}, {"Accept-Language", "zh-CN"}},
                         .Body = std::move(payload)};
  if (!contentType.empty()) req.Headers.emplace_back("Content-Type", std::string(contentType));
  Answered a;
  auto onHead = [&](const httpclient::HttpHead& h) {
    a.Head = h;
    if (sawHead) sawHead(h);
    return h.Status != 401;
  };
  auto onBody = [&](std::string_view piece) -> Status {
    if (ok2xx(a.Head.Status)) return body(piece);
    std::size_t room = refusalCap - a.Refusal.size();
    a.Refusal.append(piece.substr(0, room));
    if (piece.size() >= room) return Fail(errEnough);
    return {};
  };
  bool gotHead = false;
  auto st = httpclient::HttpSend(ctx, gatewayHTTP(), req, onHead, onBody, &gotHead);
  if (!st && !st.error().Is(errEnough)) {
    if (st.error().Is(errTooLarge) || st.error().Is(errWriter)) return Fail(st.error());
    return Fail(st.error().Is(ErrCancelled) && ctx.Done() ? st.error() : unreachable(st.error()));
  }
  if (a.Head.Status == 401) {
    c.expired(s->Token);
    return Fail(AccountError(401, "登录已过期，请重新登录"));
  }
  return a;
}

// The whole-seconds Retry-After above 0, else 0 (a date or any other form).
int retryAfter(const httpclient::HttpHead& h) {
  std::string v = h.Header("Retry-After");
  int n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (v.empty() || ec != std::errc() || end != v.data() + v.size() || n <= 0) return 0;
  return n;
}

// A writer whose failure is kept (the copy's error, reported as unreachable) and told apart.
Writer guarded(const Writer& out, std::optional<Error>* failed) {
  return [&out, failed](std::string_view piece) -> Status {
    if (auto st = out(piece); !st) {
      *failed = st.error();
      return Fail(errWriter);
    }
    return {};
  };
}

}  // namespace

bool validGatewayPath(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  for (char ch : path) {
    auto u = static_cast<unsigned char>(ch);
    if (ch == '\\' || u < 0x20 || u == 0x7f) return false;
  }
  std::string_view head = path.substr(0, path.find('?'));
  if (head.find("://") != std::string_view::npos) return false;
  for (std::size_t at = 0;;) {
    std::size_t slash = head.find('/', at);
    if (dotDot(head.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at)))
      return false;
    if (slash == std::string_view::npos) return true;
    at = slash + 1;
  }
}

std::string gatewayErrMessage(std::string_view body) {
  auto v = jsval::Parse(body);
  if (v && v->Kind() == jsval::kObject) {
    jsval::Value err = v->Get("error");
    if (err.Kind() == jsval::kObject || err.Kind() == jsval::kUndefined) {
      if (err.Kind() == jsval::kObject) {
        jsval::Value m = err.Get("message");
        if (m.Kind() == jsval::kString && !m.Str().empty()) return m.Str();
      }
      jsval::Value m = v->Get("msg");
      if (m.Kind() == jsval::kString && !m.Str().empty()) return m.Str();
    }
  }
  return "模型调用失败";
}

const httpclient::HttpClient& gatewayHTTP() {
  static const httpclient::HttpClient client{
      .FollowRedirect = [](int, const std::string&, const std::string&) { return false; },
      .ConnectTimeout = std::chrono::milliseconds(30000),
      .Timeout = std::chrono::milliseconds(0),
      .KeepAlive = std::chrono::seconds(30),
  };
  return client;
}

namespace {

// Whether JSON can say the value as it is: JSON has no undefined at the top and no NaN or infinity.
bool encodable(const jsval::Value& v, bool top) {
  switch (v.Kind()) {
    case jsval::kUndefined:
      return !top;  // a member or item that is undefined is left out or written null
    case jsval::kNumber:
      return std::isfinite(v.Num());
    case jsval::kArray:
      return std::ranges::all_of(v.Items(), [](const jsval::Value& x) { return encodable(x, false); });
    case jsval::kObject:
      return std::ranges::all_of(v.Members(), [](const jsval::Member& m) { return encodable(m.val, false); });
    default:
      return true;
  }
}

}  // namespace

Result<std::string> Call(const Client& c, const Context& ctx, std::string_view method, std::string_view path,
                         const std::optional<jsval::Value>& value) {
  if (value && !encodable(*value, true)) return Fail(AccountError(400, "请求参数无效"));
  auto a = value ? CallRaw(c, ctx, method, path, "application/json", jsval::Stringify(*value))
                 : CallRaw(c, ctx, method, path, "", std::nullopt);
  if (!a) return Fail(a.error());
  return std::move(a->Bytes);
}

Result<RawAnswer> CallRaw(const Client& c, const Context& ctx, std::string_view method, std::string_view path,
                          std::string_view contentType, std::optional<std::string> body) {
  RawAnswer out;
  // Room for the announced length up front, so a large answer is never copied while it grows.
  auto reserve = [&](const httpclient::HttpHead& h) {
    if (!ok2xx(h.Status)) return;
    std::string n = h.Header("Content-Length");
    std::size_t len = 0;
    auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), len);
    if (!n.empty() && ec == std::errc() && end == n.data() + n.size())
      out.Bytes.reserve(std::min(len, kGatewayRawCap));
  };
  auto collect = [&](std::string_view piece) -> Status {
    if (out.Bytes.size() + piece.size() > kGatewayRawCap) return Fail(errTooLarge);
    out.Bytes.append(piece);
    return {};
  };
  // A refusal is read as far as a success may be, and the same size rule holds for it.
  auto a =
      gatewayDo(c, ctx, method, path, contentType, std::move(body), collect, kGatewayRawCap + 1, reserve);
  if (!a) {
    if (a.error().Is(errTooLarge)) return Fail(AccountError(502, "模型网关响应过大"));
    return Fail(a.error());
  }
  if (a->Refusal.size() > kGatewayRawCap) return Fail(AccountError(502, "模型网关响应过大"));
  if (!ok2xx(a->Head.Status)) return Fail(AccountError(a->Head.Status, gatewayErrMessage(a->Refusal)));
  out.ContentType = a->Head.Header("Content-Type");
  return out;
}

Result<std::string> CallStream(const Client& c, const Context& ctx, std::string_view method,
                               std::string_view path, const Writer& out) {
  std::optional<Error> failed;
  auto a = gatewayDo(c, ctx, method, path, "", std::nullopt, guarded(out, &failed), kGatewayRefusalCap);
  if (!a) return Fail(failed ? unreachable(*failed) : a.error());
  if (!ok2xx(a->Head.Status)) return Fail(AccountError(a->Head.Status, gatewayErrMessage(a->Refusal)));
  return a->Head.Header("Content-Type");
}

Status ChatStream(const Client& c, const Context& ctx, std::string body, const Writer& out) {
  std::optional<Error> failed;
  auto a = gatewayDo(c, ctx, "POST", "chat/completions", "application/json", std::move(body),
                     guarded(out, &failed), kGatewayRefusalCap);
  if (!a) {
    if (ctx.Done()) return Fail(Error(ErrCancelled));
    return Fail(failed ? unreachable(*failed) : a.error());
  }
  if (!ok2xx(a->Head.Status))
    return Fail(AccountError(a->Head.Status, gatewayErrMessage(a->Refusal), retryAfter(a->Head)));
  return {};
}

}  // namespace fw::home
