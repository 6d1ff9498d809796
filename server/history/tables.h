// The version history's fixed tables: media extensions, version kinds and their labels, and the
// paths that never go into a version.
#pragma once

#include <string>
#include <string_view>

namespace fw::history {

// The studio's git identity, the same for author and committer of every version.
inline constexpr std::string_view kGitName = "Frindlewick Studio";
inline constexpr std::string_view kGitEmail = "studio@frindlewick.invalid";

}  // namespace fw::history
