/*
 * Both paths here, command calls and navigation, decide by comparing addresses with the origins
 * handed in, and an origin that is not set matches nothing. A command call passes its gates in
 * order and the first refusal ends it, so CheckCaller runs last and its answer becomes the answer
 * of AdmitCall. Navigation sorts an address by scheme first, then by host or origin. No state is
 * kept between calls.
 */
#include "desktop/access.h"

#include "base/format.h"
#include "desktop/lines.h"
#include "desktop/platform_linux.h"

namespace fw::desktop {

bool IsTabLabel(std::string_view label) {
  // A bare "tab-" needs the size test: the digit loop would have nothing to check and would accept
  // it.
  if (!label.starts_with("tab-") || label.size() == 4) return false;
  for (char c : label.substr(4))
    if (c < '0' || c > '9') return false;
  return true;
}

Status CheckCaller(const Caller& caller, const Origins& origins, bool startPageAllowance, Log& log) {
  // Returns before the warning below, so an unreadable address leaves no log line from this
  // function.
  if (!caller.Address) return Fail(Sprintf("读不到调用页地址:%s", caller.Address.error().text()));
  const std::string& address = *caller.Address;
  // Both halves are needed: a tab showing the start page stays refused even when the command has
  // the allowance.
  bool startPageCase = startPageAllowance && caller.Label == "main";
  if (caller.AppWebview) {
    auto page = ParseAddress(address);
    if (page && origins.Studio && SameOrigin(*page, *origins.Studio)) return {};
    if (page && startPageCase && origins.StartPage && SameOrigin(*page, *origins.StartPage)) return {};
  }
  // An unlisted webview, an unparsable address and a foreign origin all end here. BeforeQuery
  // keeps the studio key, which sits in the query, out of the log.
  log.Warn(kSidecarTarget,
           Sprintf("拒绝来自 %s(webview %s)的调用", std::string(BeforeQuery(address)), caller.Label));
  return Fail(std::string(kRefusedCaller));
}

Status AdmitCall(const Config& cfg, const CommandCall& call, const Origins& origins, Log& log) {
  std::string shown = call.From.Address ? std::string(BeforeQuery(*call.From.Address)) : std::string();
  // Compared in full whatever the lengths: the token is the only thing a frame could guess at.
  bool tokenOk = !call.ExpectedToken.empty() && call.Token.size() == call.ExpectedToken.size();
  unsigned char diff = 0;
  for (std::size_t i = 0; tokenOk && i < call.Token.size(); ++i)
    diff |= static_cast<unsigned char>(call.Token[i] ^ call.ExpectedToken[i]);
  if (!tokenOk || diff != 0) {
    log.Warn(kSidecarTarget, Sprintf("拒绝来自 %s(webview %s)的调用", shown, call.From.Label));
    return Fail(std::string(kRefusedCaller));
  }
  // An unreadable address goes to the permission check as an empty remote one; if admitted there,
  // CheckCaller still fails it with the reason.
  CallerOrigin origin = CallerOrigin::Remote(call.From.Address ? *call.From.Address : std::string());
  if (auto page = call.From.Address ? ParseAddress(*call.From.Address) : std::nullopt;
      page && page->scheme() == kOwnScheme)
    origin = CallerOrigin::Own();
  if (!cfg.Admit(call.Command, "main", call.From.Label, origin)) {
    log.Warn(kShellTarget,
             Sprintf("command %s not allowed (webview %s, %s)", call.Command, call.From.Label, shown));
    return Fail(Sprintf("command %s not allowed", call.Command));
  }
  return CheckCaller(call.From, origins, call.Command == "restart_studio", log);
}

namespace {

bool refuse(std::string_view label, std::string_view scheme, std::string_view host, Log& log) {
  // With warnings off the string copies are skipped. The result is false either way, so callers
  // can return it directly.
  if (!log.Enabled(Level::Warn)) return false;
  std::string l(label), s(scheme), h(host);
  if (scheme == "http" || scheme == "https")
    log.Warn(kSidecarTarget,
             Sprintf("拒绝 %s 导航到外部网页 %s://%s(影片里嵌的外部网页在 macOS 桌面版不预览)", l, s, h));
  else
    log.Warn(kSidecarTarget, Sprintf("拒绝 %s 导航到 %s://%s", l, s, h));
  return false;
}

}  // namespace

bool NavigationAllowed(std::string_view label, const boost::urls::url_view& address, const Origins& origins,
                       Log& log) {
  std::string_view scheme = address.scheme();
  std::string host = address.has_authority() ? std::string(address.encoded_host()) : std::string();
  if (scheme == "about" || scheme == "data" || scheme == "blob") return true;
  if (scheme == kOwnScheme) {
    if (label == "main" && host == kOwnHost) return true;
    return refuse(label, scheme, host, log);
  }
  if (scheme != "http" && scheme != "https") return refuse(label, scheme, host, log);
  // Only the host is compared, so the port and the choice of http or https make no difference.
  if (host == kOwnPagesHttpHost) {
    if (label == "main") return true;
    return refuse(label, scheme, host, log);
  }
  if (origins.Studio && SameOrigin(address, *origins.Studio)) return true;
  if (origins.Films && SameOrigin(address, *origins.Films)) return true;
  return refuse(label, scheme, host, log);
}

}  // namespace fw::desktop
