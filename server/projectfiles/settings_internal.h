// The inner steps behind projectfiles's public headers, shared by its sources and its tests.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "filmwrite/filmwrite.h"
#include "jsval/value.h"
#include "projectfiles/settings.h"

namespace fw::projectfiles {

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
