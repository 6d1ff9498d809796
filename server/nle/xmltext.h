// The text services both editing-software XML writers share: escaping any text for XML character
// data and attributes, and the file: URLs an editing program opens for a media file's path.
//
//   std::string t = nle::XmlEscape(clip.Name);                       // & < > " ' as entities
//   std::string u = nle::fileURL(R"(C:\My Film\a.mov)", {.Windows = true});  // file:///C:/My%20Film/a.mov
//   std::string x = nle::nlePathURL("/home/me/a.mov", nle::HostPathStyle());  //
//   file://localhost/home/me/a.mov
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fw::nle {

// Whether a code point is one XML 1.0 cannot carry: 0-8, 11, 12 and 14-31 (TAB, LF, CR, DEL and
// everything above stay).
bool isXMLControl(std::uint32_t cp);
// The text with & < > " ' as the five entities in one pass (an entity already there is escaped
// again), then, only when it holds an XML control character, decoded as UTF-8 without those
// characters (a byte that is not UTF-8 becomes U+FFFD); a text without one comes out byte for byte.
std::string XmlEscape(std::string_view text);

// Whether a path byte is percent-encoded in a file URL: blanks and controls, 0x7F and above, and
// " # % < > ? [ \ ] ^ ` { | } ~.
bool pathEncoded(unsigned char b);
// The text with each byte pathEncoded marks as "%" and two upper-case hexadecimal digits.
std::string encodePathChars(std::string_view text);

// How paths are read: by Windows rules (drives, backslashes, \\host\share) or by POSIX rules,
// where a relative path is taken from WorkDir (the root when it is empty).
struct PathStyle {
  bool Windows = false;
  std::string WorkDir;
};
// The rules of this machine: Windows rules on a Windows build, and the process's working folder
// now (empty when it cannot be read).
PathStyle HostPathStyle();

// The file: URL of a path. Windows: \\host\rest (also \\?\UNC\host\rest) gives file://host/rest
// with the host in lower case and nothing resolved; otherwise the drive keeps its case, "." and
// ".." are resolved lexically (never above the drive or root), and a path without a drive is taken
// from the root. POSIX: the path is made absolute and cleaned. Both keep a trailing separator.
// Never fails.
std::string fileURL(std::string_view path, const PathStyle& style);
// fileURL as xmeml documents carry it: a local URL's "file:///" becomes "file://localhost/"; a URL
// with its own host stays.
std::string nlePathURL(std::string_view path, const PathStyle& style);

}  // namespace fw::nle
