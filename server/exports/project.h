// The project copy: a project's own files (less .git, node_modules, .DS_Store and its .film folder),
// the two settings files of .film and, on request, its version history, chat and logs, as one ZIP
// archive with one top folder named like the export, or as a plain folder. Nothing is rendered.
//
//   auto files = ProjectFiles(root, {"history"}, "/home/ann/Desktop", outside);  // film.html, ...
//   jsval::Value sizes = ProjectSizes(root, outside);  // {"work":1200,"history":null,"chat":null,"logs":0}
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "exports/queue.h"
#include "jsval/value.h"

namespace fw::exports {

// One file to copy: its path inside the export ("/" between folders), where it is read from and its
// size when listed.
struct ProjectFile {
  std::string Name;
  std::filesystem::path File;
  std::int64_t Size = 0;
};

// Whether a file of the project whose real location lies outside it may be read: given the path the
// project names it by. Null: never.
using OutsideCheck = std::function<bool(const std::string& path)>;

// The project's files in export order: the folder depth first with names ordered ignoring case
// (ties by their bytes), then .film/subtitles.json and .film/settings.json when they are files, then
// the folders of the requested `parts` of .film. Left out: the names above at any depth, links to
// folders, what is not a regular file, the path `excluded` (cleaned; empty for none), entries that
// cannot be read, and a file whose real location is outside the project unless `outside` allows it.
std::vector<ProjectFile> ProjectFiles(const std::filesystem::path& root,
                                      const std::vector<std::string>& parts, const std::string& excluded,
                                      const OutsideCheck& outside = nullptr);

// The bytes of each part of a project export, keys in order: "work" (the project's own files),
// then "history", "chat" and "logs" (null when that folder of .film does not exist).
jsval::Value ProjectSizes(const std::filesystem::path& root, const OutsideCheck& outside = nullptr);

// The "project" kind: copies the job's project into the sink's folder as its ask says ("as" zip or
// folder, "parts"), reporting phase "copying" at most every 200 ms. Errors: "cancelled" once `ctx`
// ended (nothing left behind: no staging folder, no partial archive), the archive writer's, and those
// of making, copying into or moving the copy.
Status ExportProject(const Context& ctx, const Job& job, const Sink& sink);

// The "subtitles" kind: the film's shown cues (of the ask's range or ranges) as SRT, WebVTT or a
// transcript into the first free name. Errors: the cue lookup's; 400 ErrExport "this film has no
// subtitles" when no cue is left; the file system's.
Status ExportSubtitles(const Context& ctx, const Job& job, const Sink& sink);

}  // namespace fw::exports
