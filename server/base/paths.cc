/*
 * Works on '/'-separated paths purely as text, without asking the file system: cleaning, taking
 * the extension, and checking lengths that Linux could not hold.
 */
#include "base/paths.h"

#include <vector>

namespace fw {

// Collects the segments that count and joins them again: "a/./b/../c/" becomes "a/c", or "a/c/"
// with keepTrailingSlash. Links are not resolved.
std::string CleanPath(std::string_view p, bool keepTrailingSlash) {
  if (p.empty()) return ".";
  bool rooted = p.front() == '/', trailing = keepTrailingSlash && p.back() == '/';
  std::vector<std::string_view> segs;
  for (std::size_t i = 0; i <= p.size();) {
    std::size_t slash = p.find('/', i);
    if (slash == std::string_view::npos) slash = p.size();
    std::string_view seg = p.substr(i, slash - i);
    i = slash + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      // A ".." removes the segment before it. With none to remove, it is dropped at the root
      // ("/../a" is "/a") but kept in a relative path ("../../a").
      if (!segs.empty() && segs.back() != "..") {
        segs.pop_back();
      } else if (!rooted) {
        segs.push_back(seg);
      }
      continue;
    }
    segs.push_back(seg);
  }
  if (segs.empty()) return rooted ? "/" : trailing ? "./" : ".";
  std::string out = rooted ? "/" : "";
  for (std::size_t k = 0; k < segs.size(); ++k) {
    if (k) out += '/';
    out += segs[k];
  }
  if (trailing) out += '/';
  return out;
}

std::string FileExtension(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "..") return "";
  std::size_t dot = name.rfind('.');
  // A name whose only dot comes first, such as ".profile", has no extension.
  if (dot == std::string_view::npos || dot == 0) return "";
  return std::string(name.substr(dot));
}

// Returns the reason as words to follow the path's name, or an empty view when it fits.
std::string_view Unholdable(std::string_view path) {
  // The limits of Linux file systems (NAME_MAX and PATH_MAX less the closing NUL).
  constexpr std::size_t kName = 255, kPath = 4095;
  if (path.find('\0') != std::string_view::npos) return "holds a NUL character";
  for (std::size_t i = 0; i < path.size();) {
    std::size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash - i > kName) return "has a name longer than 255 bytes";
    i = slash + 1;
  }
  if (path.size() > kPath) return "is longer than 4095 bytes";
  return "";
}

}  // namespace fw
