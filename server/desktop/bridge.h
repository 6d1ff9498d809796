// The scripts given to the top frame of each webview of window `main` at document start: the
// per-load internals (command channel with its token, the webview's label, the event registry) and
// the bridge object `window.frindlewickHost` over them, its placeholders filled.
//   std::string js = desktop::PageScript(desktop::kVersion, desktop::UpdateChannel(getenv(...)),
//                                        /*updates=*/false, token, "tab-2");
#pragma once

#include <string>
#include <string_view>

namespace fw::desktop {

// "beta" when the variable's value, trimmed of white space, is beta in any ASCII case; else "stable".
std::string UpdateChannel(const char* variable);
// The bridge script with its placeholders filled (version and channel as JSON strings; `updates`
// false when this run has no update service, so the page's update state is "off" and it never checks).
std::string BridgeScript(std::string_view version, std::string_view channel, bool updates);
// The internals for one load (token and label as JSON strings) followed by the bridge script.
std::string PageScript(std::string_view version, std::string_view channel, bool updates,
                       std::string_view token, std::string_view label);
// The script that hands an event to the page's listeners; the payload is JSON text.
std::string EmitScript(std::string_view event, std::string_view payload);

}  // namespace fw::desktop
