// "/"-separated paths as text (project paths, URL paths, POSIX file names), read the way node's
// path.posix reads them, without touching the disk.
//
//   CleanPath("shots//a/../b.html")      // "shots/b.html"
//   FileExtension("assets/Clip.MP4")     // ".MP4"; AsciiLower it to compare
//   Unholdable("/out/\0x")                // "holds a NUL character"
#pragma once

#include <string>
#include <string_view>

namespace fw {

// The lexical clean of a path, as node's path.posix.normalize gives it: doubled "/" fold into one,
// "." elements go, ".." removes the element before it (at the root it is dropped; at the front of a
// relative path it is kept). An empty result is "." ("/" for a rooted path). A trailing "/" is kept
// when `keepTrailingSlash` (so "a/b/.." is "a" but "a/b/../" is "a/"), else never written.
std::string CleanPath(std::string_view path, bool keepTrailingSlash = true);

// The extension of the path's last "/"-element, from its last "." and as written (".MP4"), as
// node's path.extname and std::filesystem read it: "" when the element has no "." or only a leading
// one (".mp3", ".film") or is ".." or empty (a path ending in "/", as std::filesystem reads it).
std::string FileExtension(std::string_view path);

// What keeps the system from holding `path` as it is written, checked before anything is made of
// a path that came from outside: "" when nothing does; else "holds a NUL character" (the system
// reads a path only up to it, so the cut path is the one it would open or make), "has a name
// longer than 255 bytes" or "is longer than 4095 bytes".
std::string_view Unholdable(std::string_view path);

}  // namespace fw
