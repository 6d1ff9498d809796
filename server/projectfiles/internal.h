// The inner steps behind projectfiles's public headers, shared by its sources and its tests.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/tools.h"
#include "jsval/value.h"
#include "projectfiles/extract.h"
#include "projectfiles/listing.h"
#include "projectfiles/pagetext.h"
#include "projectfiles/routes.h"

namespace fw::projectfiles {

// Runs the tools' ffmpeg with "-hide_banner -nostdin -loglevel error" before `args`, killed past
// `limit`. Errors (500): "<what> did not finish within <n> s", "ffmpeg: not found on the PATH",
// "ffmpeg: " and its last error line.
Status runFFmpeg(const ToolPaths& tools, const std::vector<std::string>& args, std::chrono::seconds limit,
                 std::string_view what);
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
Result<std::string> extractAudio(const ToolPaths& tools, const std::filesystem::path& root,
                                 std::string_view path);
// Writes the frame at `ms` as "<stem>-frame-<seconds>s.png" beside the video; gives its project path.
// Errors: those of videoHere; 400 "which moment? ms from 0"; 422 "<name> has no frame at <s> s"; those
// of runFFmpeg (no partial output stays).
Result<std::string> freezeFrame(const ToolPaths& tools, const std::filesystem::path& root,
                                std::string_view path, double ms);

// The path relative to the root with "\" turned into "/"; the path itself (so turned) when it has
// no relative form.
std::string posixRel(const std::filesystem::path& root, const std::filesystem::path& path);

// 40 lower-case hex digits of the SHA-1 of the bytes.
std::string revOf(std::string_view bytes);
// The bytes as text: UTF-8 when they are valid UTF-8, else ISO 8859-1 (*latin1 set).
std::string decodePage(std::string_view bytes, bool* latin1);
// The absolute path of an asked page (any value); errors: 400 "a page of the project (.html),
// please" for anything but a text ending in .html or .htm, 400 "<path> is not a path inside the
// project".
Result<std::filesystem::path> pageAbs(const std::filesystem::path& root, const jsval::Value& asked);

// The shell routes: GET /projects/folders, GET and PATCH /prefs, POST /projects/:id/opened,
// GET /projects/:id/files, GET and PATCH /projects/:id/settings, GET and PUT /projects/:id/markers.
void shellRoutes(route::Router::Group& api, const RouteDeps& d);

// PUT and DELETE /projects/:id/files (uploads, deletion to the trash), POST /projects/:id/folders,
// and the routes of mediaRoutes.
void filesRoutes(route::Router::Group& api, const RouteDeps& d);
// PATCH /projects/:id/files (moves with relinking), POST files/bring, files/relink, files/collect,
// files/audio and files/still; filesRoutes adds them.
void mediaRoutes(route::Router::Group& api, const RouteDeps& d);
// GET and PUT /projects/:id/page (page text by revision), POST /projects/:id/bring (a clip pasted
// from another project with its files, bring.h).
void pageTextRoutes(route::Router::Group& api, const RouteDeps& d);

}  // namespace fw::projectfiles
