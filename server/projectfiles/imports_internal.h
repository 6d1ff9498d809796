// The inner steps behind projectfiles's `imports.h`, shared by the package's sources and its tests;
// other packages use the public header.
#pragma once

#include "base/tools.h"
#include "projectfiles/imports.h"

namespace fw::projectfiles {

// Refuses `bytes` more in `dir` when they would leave less than kRoomKept on its volume: 507 "there
// is no room for <name> on this disk: it is … and … is free". Nothing is refused when the room
// cannot be asked.
Status checkRoom(const UploadRoom& room, const std::filesystem::path& dir, std::uint64_t bytes,
                 std::string_view name);

// The next value of the one process-wide counter that names temporary copies (uploads and
// bring-ins), whole, and modulo 1,000.
unsigned nextCopyCount();
unsigned nextCopyCounter();
// The name of the lock under which files are named in `folder`: "import", NUL, its real path.
std::string importKey(const std::filesystem::path& folder);

// What ffprobe finds wrong with a still, video or sound file: "" when it is fine, is no medium, or
// cannot be judged (no ffprobe, 30 s passed); else its last error line or "there is no picture in
// it" / "there is no sound in it".
// A link is followed into the outside places the data folder `data` allows.
std::string unreadableOf(const ToolPaths& tools, const std::filesystem::path& data,
                         const std::filesystem::path& root, std::string_view rel);

// The SHA-256 of the file's bytes as 64 lower-case hex digits.
Result<std::string> digestOf(const std::filesystem::path& file);
// The last line of the trimmed text, itself trimmed.
std::string lastLine(std::string_view text);

// The status fileFail answers the error with.
int failStatus(const Error& err);

}  // namespace fw::projectfiles
