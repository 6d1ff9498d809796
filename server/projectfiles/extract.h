// Two small media tools of the media pool that make a new file beside a project's video with one
// ffmpeg run: its sound as a sound file, and one of its frames as a PNG still. Results never
// overwrite anything, and two requests at once never take the same name.
//   auto sound = extractAudio(tools, root, "assets/clip.mp4");       // "assets/clip.m4a", then clip-2.m4a
//   auto still = freezeFrame(tools, root, "assets/clip.mp4", 1500);  // "assets/clip-frame-1_5s.png"
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/tools.h"

namespace fw::projectfiles {

// Runs the tools' ffmpeg with "-hide_banner -nostdin -loglevel error" before `args`, killed past
// `limit`. Errors (500): "<what> did not finish within <n> s", "ffmpeg: not found on the PATH",
// "ffmpeg: " and its last error line.
Status runFFmpeg(const ToolPaths& tools, const std::vector<std::string>& args, std::chrono::seconds limit, std::string_view what);
// The absolute path of a video of the project. Errors: path refusals (400), 404 "<path> is not a
// video here" for anything that is not an existing video (a linked outside one included).
Result<std::filesystem::path> videoHere(const std::filesystem::path& root, std::string_view path);
// Takes the first free of folder/stem+middle+ending, stem+middle-2+ending, … by creating it empty
// and exclusively, so that no other request can take it too; gives its path. Errors: the system's.
Result<std::filesystem::path> freeOut(const std::filesystem::path& folder, std::string_view stem,
                                      std::string_view middle, std::string_view ending);

// Writes the video's first sound stream beside it (AAC as .m4a, MP3 as .mp3 without re-encoding,
// anything else as 16-bit .wav), with a copy of the video's subtitle file; gives its project path.
// Errors: those of videoHere; 422 "<name> has no sound"; those of runFFmpeg (no partial output stays).
Result<std::string> extractAudio(const ToolPaths& tools, const std::filesystem::path& root, std::string_view path);
// Writes the frame at `ms` as "<stem>-frame-<seconds>s.png" beside the video; gives its project path.
// Errors: those of videoHere; 400 "which moment? ms from 0"; 422 "<name> has no frame at <s> s"; those
// of runFFmpeg (no partial output stays).
Result<std::string> freezeFrame(const ToolPaths& tools, const std::filesystem::path& root, std::string_view path, double ms);

}  // namespace fw::projectfiles
