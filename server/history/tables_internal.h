// The inner steps behind history's `tables.h`, shared by the package's sources and its tests;
// other packages use the public header.
#pragma once

#include "history/tables.h"

namespace fw::history {

bool isVideoExt(std::string_view ext);    // mp4 mov m4v mkv webm avi
bool isSoundExt(std::string_view ext);    // mp3 m4a wav aac ogg oga opus flac aif aiff
bool isPictureExt(std::string_view ext);  // png jpg jpeg gif webp avif bmp tif tiff exr heic psd
bool isMediaExt(std::string_view ext);    // any of the three

// Whether the text is one of the version kinds: named, saved, auto, agent.
bool isVersionKind(std::string_view kind);
// The subject of a version saved without a message: "Saved version", "Auto-saved",
// "Before agent's turn"; empty for other kinds.
std::string_view kindLabel(std::string_view kind);

// A full commit id: 40 to 64 lowercase hex digits.
bool fullCommitId(std::string_view s);
// A commit id as a caller names it: 7 to 64 lowercase hex digits.
bool callerCommitId(std::string_view s);

// Whether a project path stays out of versions: one of its segments begins with "." or is
// node_modules, dist or build.
bool leftOut(std::string_view path);

}  // namespace fw::history
