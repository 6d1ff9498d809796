// The engine's studio announces itself on its output with two lines, and every output line is
// logged and kept for the start page with the launch key hidden. These are the grammar of those
// lines, the key mask and the origin comparison that the caller check and the navigation rule share.
//   auto addr = desktop::ParseStudioLine("Studio: http://127.0.0.1:5555/?key=ab12");  // the address
//   std::string shown = desktop::MaskKey("Studio: http://127.0.0.1:5555/?key=ab12");  // "...key=***"
//   bool same = desktop::SameOrigin(*ParseAddress(a), *ParseAddress(b));
#pragma once

#include <boost/url/url.hpp>
#include <boost/url/url_view.hpp>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace fw::desktop {

// An absolute address parsed as the webview reads it; none when the text is not one.
std::optional<boost::urls::url> ParseAddress(std::string_view text);

// Whether both addresses have the same scheme, host text and explicit port (none equals none).
bool SameOrigin(const boost::urls::url_view& a, const boost::urls::url_view& b);

// The text with every run of hexadecimal digits right after "key=" replaced by "***"; "key="
// followed by anything else is left as it is.
std::string MaskKey(std::string_view text);

// The address text before its first "?", the whole text when it has none: what the log may show of
// an address that may carry the launch key.
std::string_view BeforeQuery(std::string_view address);

// The film origin of a "Studio films: http://localhost:<port>" line (trimmed; port 1..65535,
// leading zeros allowed, nothing after it); none for any other line.
std::optional<boost::urls::url> ParseFilmsLine(std::string_view line);

// The announced address text of a "Studio: http://127.0.0.1:<port>/?key=<hex>" line (trimmed;
// port 1..65535, a key of one or more hex digits of either case, nothing after it); none otherwise.
std::optional<std::string> ParseStudioLine(std::string_view line);

// The kept output lines joined by single line feeds.
std::string LastLinesText(const std::deque<std::string>& lines);

}  // namespace fw::desktop
