// The inner steps behind media's `pageframe.h`, shared by the package's sources and its tests;
// other packages use the public header.
#pragma once

#include <string_view>

#include "media/pageframe.h"

namespace fw::media {

// The pieces, for tests.
// The picture width for a wanted one: 2 * Round(w / 2), 0 or NaN giving 160, then within 32..960.
double pageWidth(double w);
// The tweaks of a clip's overrides text: the list written again when an entry is a list or has
// "at", else "" (also for text that is not a JSON list).
std::string pageTweaks(const std::string& overrides);
// The first 24 lowercase hex digits of the SHA-256 of the text.
std::string sha24(std::string_view text);
// The stamp of the files (paths relative to root, "/"-separated): their times and sizes hashed.
std::string stampOf(const std::filesystem::path& root, const std::vector<std::string>& paths);
// The page's address under the project's folder address, each path piece percent-escaped as
// encodeURIComponent escapes it.
std::string pageURL(const std::string& origin, const std::string& rel);
// The moments (seconds) a drawing captures: the poster's four for a negative ms, else the one asked.
std::vector<double> drawMoments(double ms, std::optional<double> duration);

}  // namespace fw::media
