/*
 * Both line parsers trim with JSTrimView, then match fixed prefixes and check the port on the raw
 * text with isPort. Only the films line goes on to ParseAddress; the studio line is returned as it
 * was spelled. ParseAddress lower-cases what SameOrigin compares as plain text, so addresses must
 * pass through it before they are compared. MaskKey and BeforeQuery treat their input as text and
 * need no valid address.
 */
#include "desktop/lines.h"

#include <boost/url/parse.hpp>

#include "base/utf16.h"

namespace fw::desktop {
namespace {

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Decimal digits only, at least one, naming a port from 1 to 65535.
bool isPort(std::string_view s) {
  if (s.empty()) return false;
  unsigned long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned long>(c - '0');
    // Tested after each digit, so v never passes 655359 and a long run of digits cannot overflow
    // it. Leading zeros add nothing: "005555" gives 5555.
    if (v > 65535) return false;
  }
  return v >= 1;
}

}  // namespace

std::optional<boost::urls::url> ParseAddress(std::string_view text) {
  auto r = boost::urls::parse_uri(text);
  if (!r) return std::nullopt;
  // After an authority the path is empty or starts with "/". Boost 1.81 takes the IPv4-looking start
  // of "127.0.0.1.example.com" as the host and the rest as the path; such an address is refused.
  if (r->has_authority() && !r->encoded_path().empty() && !r->encoded_path().starts_with("/"))
    return std::nullopt;
  boost::urls::url u(*r);
  // The webview compares schemes and hosts in lower case, as it normalises them.
  u.normalize_scheme();
  u.normalize_authority();
  return u;
}

bool SameOrigin(const boost::urls::url_view& a, const boost::urls::url_view& b) {
  if (a.scheme() != b.scheme()) return false;
  if (a.encoded_host() != b.encoded_host()) return false;
  if (a.has_port() != b.has_port()) return false;
  return !a.has_port() || a.port_number() == b.port_number();
}

std::string MaskKey(std::string_view text) {
  static constexpr std::string_view kMark = "key=";
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    auto at = text.find(kMark, i);
    if (at == std::string_view::npos) break;
    out.append(text.substr(i, at + kMark.size() - i));
    i = at + kMark.size();
    std::size_t j = i;
    while (j < text.size() && isHex(text[j])) ++j;
    // For "key=zz" j stays at i and no mask is added. The mask has one length, whatever the length
    // of the key.
    if (j > i) out += "***";
    i = j;
  }
  // When a key ends the text, i equals its size, which substr accepts and answers with nothing.
  out.append(text.substr(i));
  return out;
}

std::string_view BeforeQuery(std::string_view address) { return address.substr(0, address.find('?')); }

std::optional<boost::urls::url> ParseFilmsLine(std::string_view line) {
  static constexpr std::string_view kPrefix = "Studio films: ";
  static constexpr std::string_view kOrigin = "http://localhost:";
  std::string_view s = JSTrimView(line);
  if (!s.starts_with(kPrefix)) return std::nullopt;
  std::string_view addr = s.substr(kPrefix.size());
  // The port check takes all that follows the colon, so a trailing "/" or "?x" fails as a
  // non-digit.
  if (!addr.starts_with(kOrigin) || !isPort(addr.substr(kOrigin.size()))) return std::nullopt;
  return ParseAddress(addr);
}

std::optional<std::string> ParseStudioLine(std::string_view line) {
  static constexpr std::string_view kPrefix = "Studio: ";
  static constexpr std::string_view kOrigin = "http://127.0.0.1:";
  static constexpr std::string_view kKey = "/?key=";
  std::string_view s = JSTrimView(line);
  if (!s.starts_with(kPrefix)) return std::nullopt;
  std::string_view addr = s.substr(kPrefix.size());
  if (!addr.starts_with(kOrigin)) return std::nullopt;
  std::string_view rest = addr.substr(kOrigin.size());
  auto k = rest.find(kKey);
  // For "5555/x/?key=ab" the part before the mark is "5555/x", which is no port, so no other path
  // gets through.
  if (k == std::string_view::npos || !isPort(rest.substr(0, k))) return std::nullopt;
  std::string_view key = rest.substr(k + kKey.size());
  if (key.empty()) return std::nullopt;
  for (char c : key)
    if (!isHex(c)) return std::nullopt;
  // A copy, since addr only points into the caller's line.
  return std::string(addr);
}

std::string LastLinesText(const std::deque<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace fw::desktop
