// Project-relative paths that the editor sends and the file names people type: every file operation
// passes its path through here before it touches the disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace fw::filmwrite {

// The identity of a project file operation's failure, which carries the HTTP status the routes answer.
inline constexpr ErrorId ErrFile{"file error"};
// A file operation's failure with that text and status.
Error fileError(std::string msg, int status = 400);

Result<std::filesystem::path> fileInside(const std::filesystem::path& root, std::string_view rel,
                                         bool outsideLinks);
Result<std::filesystem::path> ReadablePath(const std::filesystem::path& root, std::string_view rel);
bool lexicallyInside(const std::filesystem::path& root, std::string_view rel,
                     const std::filesystem::path& joined);
Result<std::filesystem::path> entryInside(const std::filesystem::path& root, std::string_view rel);
Status askedInside(const std::filesystem::path& root, std::string_view rel);
std::string cleanName(std::string_view name);
Result<std::string> cleanLast(std::string_view rel);

}  // namespace fw::filmwrite
