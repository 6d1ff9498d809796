// The inner steps behind library's `project.h`, shared by the package's sources and its tests;
// other packages use the public header.
#pragma once

#include <vector>

#include "library/project.h"

namespace fw::library {

// A project refusal with that message, status (0 means 400) and code word.
Error projectError(std::string message, int status, std::string code = "");
// The 404 refusal ErrNoSuchProject.
Error noSuchProject();

// The path, then each parent up to the root.
std::vector<std::filesystem::path> ancestors(const std::filesystem::path& p);
// Whether both paths exist and name the same file-system object.
bool sameFolder(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether the path is within the data folder `data`, or the data folder within the path. Never true
// for an empty data folder.
bool touchesDataFolder(const std::filesystem::path& path, const std::filesystem::path& data);

// A file time in whole milliseconds since 1970, rounded to the nearest as Math.round does.
std::int64_t msOf(const struct timespec& t);
// A file time in milliseconds with its fraction (seconds * 1000 + nanoseconds / 1e6).
double nodeMtimeMs(const struct timespec& t);

// The film's duration from .film/cache/film-duration.json, when the cache names the current
// film.html (its modification time and size) and holds a finite duration.
std::optional<double> filmDurationOf(const std::filesystem::path& root);

}  // namespace fw::library
