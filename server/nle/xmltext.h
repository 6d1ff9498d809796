// The text services both editing-software XML writers share: escaping any text for XML character
// data and attributes, and the file: URLs an editing program opens for a media file's path.
//
//   std::string t = nle::XmlEscape(clip.Name);                       // & < > " ' as entities
//   std::string u = nle::fileURL(R"(C:\My Film\a.mov)", {.Windows = true});  // file:///C:/My%20Film/a.mov
//   std::string x = nle::nlePathURL("/home/me/a.mov", nle::HostPathStyle());  //
//   file://localhost/home/me/a.mov
#pragma once

#include <string>
#include <string_view>

namespace fw::nle {

// The text with & < > " ' as the five entities in one pass (an entity already there is escaped
// again), then, only when it holds an XML control character, decoded as UTF-8 without those
// characters (a byte that is not UTF-8 becomes U+FFFD); a text without one comes out byte for byte.
std::string XmlEscape(std::string_view text);

// How paths are read: by Windows rules (drives, backslashes, \\host\share) or by POSIX rules,
// where a relative path is taken from WorkDir (the root when it is empty).
struct PathStyle {
  bool Windows = false;
  std::string WorkDir;
};
// The rules of this machine: Windows rules on a Windows build, and the process's working folder
// now (empty when it cannot be read).
PathStyle HostPathStyle();

}  // namespace fw::nle
