// Which pages may call the desktop commands and where the webviews of the main window may go,
// decided from the running studio's origins. Pure functions over a snapshot of the studio record,
// so the shell calls them from its callbacks and the tests from tables.
//   desktop::Origins o = sidecar.Snapshot();
//   auto ok = desktop::CheckCaller({.Label = "tab-3", .Address = uri, .AppWebview = true}, o, false, log);
//   bool go = desktop::NavigationAllowed("main", *desktop::ParseAddress(uri), o, log);
#pragma once

#include <boost/url/url.hpp>
#include <boost/url/url_view.hpp>
#include <optional>
#include <string>

#include "base/error.h"
#include "desktop/config.h"
#include "desktop/log.h"

namespace fw::desktop {

inline constexpr std::string_view kRefusedCaller = "不允许从此页面调用";

// What the checks read of the studio record, copied out under its lock.
struct Origins {
  std::optional<boost::urls::url> Studio;     // the announced editor address with its key
  std::optional<boost::urls::url> Films;      // the film origin
  std::optional<boost::urls::url> StartPage;  // what webview `main` showed at setup
};

// The calling webview as the shell sees it.
struct Caller {
  std::string Label;
  Result<std::string> Address = std::string();  // its top-level page address, or why it is unreadable
  bool AppWebview = false;  // `main`, or a listed "tab-" + digits tab, both in window `main`
};

// Success when the caller's page is on the studio's origin (or, with `startPageAllowance`, webview
// `main` on the start page's origin). Fails with "读不到调用页地址:..." for an unreadable address,
// else logs a warning naming the address up to its "?" and fails with "不允许从此页面调用".
Status CheckCaller(const Caller& caller, const Origins& origins, bool startPageAllowance, Log& log);

// Whether the webview labelled `label` may navigate to `address`: about/data/blob everywhere; the
// program's own pages only in `main`; http(s) only to the studio's or the film origin. A refusal is
// logged as a warning.
bool NavigationAllowed(std::string_view label, const boost::urls::url_view& address, const Origins& origins,
                       Log& log);

// One command call from a page, as the shell's message handler receives it.
struct CommandCall {
  std::string Command;
  Caller From;
  std::string Token;          // what the message carried
  std::string ExpectedToken;  // the token of the calling webview's current load
};

// The gate in front of every command body: the per-load token (a frame inside the page has none, so
// it is refused before anything else), then the permission layer of the built-in configuration,
// then CheckCaller (with the start-page allowance only for restart_studio). Refusals answer
// "不允许从此页面调用" (the permission layer "command <name> not allowed"), each logged as a warning.
Status AdmitCall(const Config& cfg, const CommandCall& call, const Origins& origins, Log& log);

// Whether a label names a tab webview: "tab-" followed by one or more digits.
bool IsTabLabel(std::string_view label);

}  // namespace fw::desktop
