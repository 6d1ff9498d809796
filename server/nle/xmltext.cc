/*
 * Escapes text for XML and turns a media file's path into a percent-encoded file: URL. fileURL
 * picks the Windows or the POSIX branch from the PathStyle it is given. Except for paths that name
 * a host, both branches resolve "." and ".." on the text alone, without asking the disk, and
 * encode last, because resolving needs the real slashes. nlePathURL then reworks the finished URL.
 */
#include "nle/xmltext.h"

#include <unicode/uchar.h>
#include <unistd.h>

#include <climits>
#include <optional>
#include <vector>

#include "base/encode.h"
#include "base/utf16.h"
#include "nle/internal.h"

namespace fw::nle {
namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// The text in lower case, code point by code point (an invalid byte becomes U+FFFD).
std::string lowerText(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 1;
    std::uint32_t r = DecodeRune(s, i, &len);
    AppendRune(out, static_cast<std::uint32_t>(u_tolower(static_cast<UChar32>(r))));
    i += len;
  }
  return out;
}

// The segments of a slash-separated path with "", "." and ".." resolved; ".." at the top is dropped.
std::vector<std::string_view> resolvedSegments(std::string_view path) {
  // The views point into path, so its text must outlive the result. "//a/./b/../c/" gives a and c;
  // the closing slash leaves no trace, which is why the callers put it back.
  std::vector<std::string_view> segs;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view seg = path.substr(i, j - i);
    if (seg == "..") {
      if (!segs.empty()) segs.pop_back();
    } else if (!seg.empty() && seg != ".") {
      segs.push_back(seg);
    }
    i = j + 1;
  }
  return segs;
}

std::string joined(const std::vector<std::string_view>& segs) {
  std::string out;
  for (std::size_t i = 0; i < segs.size(); ++i) {
    if (i > 0) out += '/';
    out += segs[i];
  }
  return out;
}

// \\host\rest as file://host/rest, or nothing when the path names no host.
std::optional<std::string> uncURL(std::string_view path) {
  if (!path.starts_with("\\\\")) return std::nullopt;
  // The long prefix has 8 characters, so \\?\UNC\Srv\s\f.mov leaves Srv\s\f.mov, the same shape
  // the plain form has after its two backslashes.
  std::string_view rest = path.starts_with("\\\\?\\UNC\\") ? path.substr(8) : path.substr(2);
  std::size_t slash = rest.find('\\');
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  std::string tail(rest.substr(slash));
  for (char& c : tail)
    if (c == '\\') c = '/';
  return "file://" + lowerText(rest.substr(0, slash)) + encodePathChars(tail);
}

std::string windowsURL(std::string_view path) {
  if (auto unc = uncURL(path)) return *unc;
  std::string p(path);
  for (char& c : p)
    if (c == '\\') c = '/';
  std::string drive;
  // The drive comes off before resolving so that ".." cannot remove it: c:\a\..\..\b#1.mov becomes
  // /c:/b#1.mov before encoding.
  if (p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'))) {
    drive = p.substr(0, 2);
    p.erase(0, 2);
  }
  std::string out =
      drive.empty() ? "/" + joined(resolvedSegments(p)) : "/" + drive + "/" + joined(resolvedSegments(p));
  if (!path.empty() && isSeparator(path.back()) && !out.ends_with('/')) out += '/';
  return "file://" + encodePathChars(out);
}

std::string posixURL(std::string_view path, std::string_view workDir) {
  std::string p = (path.empty() || path.front() != '/') ? std::string(workDir) + "/" + std::string(path)
                                                        : std::string(path);
  std::string out = "/" + joined(resolvedSegments(p));
  // Looks at the caller's path, not at p: for an empty path p ends in the joining slash, yet the
  // result is the working folder without one.
  if (!path.empty() && path.back() == '/' && !out.ends_with('/')) out += '/';
  return "file://" + encodePathChars(out);
}

}  // namespace

// Tab (9), line feed (10) and carriage return (13) fall in the gaps, as XML allows them; so does
// 127.
bool isXMLControl(std::uint32_t cp) { return cp <= 8 || cp == 11 || cp == 12 || (cp >= 14 && cp <= 31); }

std::string XmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool control = false;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        // Testing single bytes is enough, since the bytes of a multi-byte UTF-8 character are all
        // 0x80 or above.
        control = control || isXMLControl(static_cast<unsigned char>(c));
        out += c;
    }
  }
  if (!control) return out;
  // Decoding replaces bytes that are not UTF-8, so it runs only when there is a control character
  // to drop.
  std::string kept;
  kept.reserve(out.size());
  for (std::size_t i = 0; i < out.size();) {
    std::size_t len = 1;
    std::uint32_t r = DecodeRune(out, i, &len);
    if (!isXMLControl(r)) AppendRune(kept, r);
    i += len;
  }
  return kept;
}

std::string encodePathChars(std::string_view text) {
  // What a file URL's path keeps besides letters and digits: no blank or control, nothing at 0x7F
  // and above, none of " # % < > ? [ \ ] ^ ` { | } ~.
  return PercentEncode(text, "!$&'()*+,-./:;=@_");
}

PathStyle HostPathStyle() {
  PathStyle style;
#ifdef _WIN32
  style.Windows = true;
#endif
  char buf[PATH_MAX];
  // When the folder cannot be read WorkDir stays empty, and posixURL then takes relative paths
  // from the root.
  if (getcwd(buf, sizeof buf) != nullptr) style.WorkDir = buf;
  return style;
}

std::string fileURL(std::string_view path, const PathStyle& style) {
  return style.Windows ? windowsURL(path) : posixURL(path, style.WorkDir);
}

std::string nlePathURL(std::string_view path, const PathStyle& style) {
  std::string url = fileURL(path, style);
  if (url.starts_with("file:///")) url.replace(0, 8, "file://localhost/");
  return url;
}

}  // namespace fw::nle
