// The two small files of a project's .film folder that the editor keeps beside film.html: the
// project's settings (frame rate, track names and heights) and the film's markers. Both are
// cleaned on every read and every write, so only values that pass the rules are ever answered or
// stored; writes replace the file whole under the project's file lock.
//   jsval::Value s = parseProjectSettings(readTool(root, "settings.json"));
//   auto stored = patchProjectSettings(writes, root, *jsval::Parse(R"({"fps": 29.97002997})"));  // fps 29.97
//   auto markers = putMarkers(writes, root, list);  // the cleaned list, now in markers.json
#pragma once

#include <string>

namespace fw::projectfiles {

inline constexpr char kSettingsFile[] = "settings.json";
inline constexpr char kMarkersFile[] = "markers.json";
inline constexpr std::size_t kMaxTrackEntries = 200;
inline constexpr std::size_t kMaxClipIds = 500;
inline constexpr std::size_t kMaxMarkers = 1000;

}  // namespace fw::projectfiles
