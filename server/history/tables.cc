/*
 * Answers yes or no by exact, case-sensitive comparison with fixed lists, so extensions must come
 * in lower case and without their dot.
 */
#include "history/tables.h"

#include <initializer_list>

#include "history/tables_internal.h"

namespace fw::history {

namespace {

bool oneOf(std::string_view s, std::initializer_list<std::string_view> set) {
  for (auto x : set)
    if (s == x) return true;
  return false;
}

bool hexRun(std::string_view s, std::size_t lo, std::size_t hi) {
  // Both bounds are inclusive.
  if (s.size() < lo || s.size() > hi) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

bool isVideoExt(std::string_view e) { return oneOf(e, {"mp4", "mov", "m4v", "mkv", "webm", "avi"}); }
bool isSoundExt(std::string_view e) {
  return oneOf(e, {"mp3", "m4a", "wav", "aac", "ogg", "oga", "opus", "flac", "aif", "aiff"});
}
bool isPictureExt(std::string_view e) {
  return oneOf(e, {"png", "jpg", "jpeg", "gif", "webp", "avif", "bmp", "tif", "tiff", "exr", "heic", "psd"});
}
bool isMediaExt(std::string_view e) { return isVideoExt(e) || isSoundExt(e) || isPictureExt(e); }

bool isVersionKind(std::string_view k) { return oneOf(k, {"named", "saved", "auto", "agent"}); }

std::string_view kindLabel(std::string_view k) {
  if (k == "saved") return "Saved version";
  if (k == "auto") return "Auto-saved";
  if (k == "agent") return "Before agent's turn";
  // "named" lands here too: it is a valid kind but has no default subject.
  return "";
}

// A 40-digit SHA-1 id and a 64-digit SHA-256 id both pass; upper-case digits do not.
bool fullCommitId(std::string_view s) { return hexRun(s, 40, 64); }
bool callerCommitId(std::string_view s) { return hexRun(s, 7, 64); }

bool leftOut(std::string_view path) {
  while (!path.empty()) {
    std::size_t slash = path.find('/');
    std::string_view seg = path.substr(0, slash);
    // Whole segments are compared, the file name included: "src/build/a.js" and a file called
    // "dist" are left out, while "builder/a.js" stays in.
    if (seg.starts_with('.') || seg == "node_modules" || seg == "dist" || seg == "build") return true;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return false;
}

}  // namespace fw::history
