// The two small files of a project's .film folder that the editor keeps beside film.html: the
// project's settings (frame rate, track names and heights) and the film's markers. Both are
// cleaned on every read and every write, so only values that pass the rules are ever answered or
// stored; writes replace the file whole under the project's file lock.
//   jsval::Value s = parseProjectSettings(readTool(root, "settings.json"));
//   auto stored = patchProjectSettings(writes, root, *jsval::Parse(R"({"fps": 29.97002997})"));  // fps 29.97
//   auto markers = putMarkers(writes, root, list);  // the cleaned list, now in markers.json
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "filmwrite/filmwrite.h"
#include "jsval/value.h"

namespace fw::projectfiles {

inline constexpr char kSettingsFile[] = "settings.json";
inline constexpr char kMarkersFile[] = "markers.json";
inline constexpr std::size_t kMaxTrackEntries = 200;
inline constexpr std::size_t kMaxClipIds = 500;
inline constexpr std::size_t kMaxMarkers = 1000;

// The parsed value of .film/<name>; undefined when it is missing, unreadable or not JSON.
jsval::Value readTool(const std::filesystem::path& root, std::string_view name);
// Writes the value to .film/<name> (making .film, 0755) as two-space indented JSON and a newline,
// by replacing the file whole; fails with the error of either step (the old file then stays).
Status writeTool(const std::filesystem::path& root, std::string_view name, const jsval::Value& v);

// The accepted rate within 0.01 of the number (the first such of 23.976, 24, 25, 29.97, 30, 48,
// 50, 59.94, 60, 120), or none; texts and other kinds give none.
std::optional<double> frameRateOf(const jsval::Value& v);
// A whole, not negative, finite number, or none.
std::optional<double> indexOf(const jsval::Value& v);
// The non-empty texts of a list, in order, at most 500; an empty list for anything else.
jsval::Value clipsOf(const jsval::Value& v);
// One cleaned track entry ({name, index, clips} / {height, index, clips}), or undefined.
jsval::Value trackNameOf(const jsval::Value& item);
jsval::Value trackHeightOf(const jsval::Value& item);

// The cleaned settings: an object with fps, trackNames and trackHeights each only when set.
jsval::Value parseProjectSettings(const jsval::Value& v);
// The cleaned markers: at most 1,000, ids unique (the first wins), t to the millisecond.
jsval::Value parseMarkers(const jsval::Value& v);

// Reads, patches, cleans and writes settings.json under the project's file lock; gives the stored
// settings. Errors carry an HTTP status: 400 with the fps or track-list message (nothing written),
// 500 with the write's text.
Result<jsval::Value> patchProjectSettings(filmwrite::Pipeline& w, const std::filesystem::path& root,
                                          const jsval::Value& patch);
// Cleans the list and writes markers.json under the project's file lock; gives the stored list.
// Errors: 500 with the write's text.
Result<jsval::Value> putMarkers(filmwrite::Pipeline& w, const std::filesystem::path& root,
                                const jsval::Value& list);

}  // namespace fw::projectfiles
