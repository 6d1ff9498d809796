// Names and files of the export outputs: a file-name-safe form of a title, the base name that says
// what an output is, the first free name in a folder, the hidden partial an output is written to
// (carrying this process's id, so that leftovers of dead processes can be swept), and the move of a
// finished partial into place that never replaces a file.
//
//   std::string base = BaseName("My film", ask);                    // "My film 16x9 1080p 2-5.5s"
//   auto placed = PlaceFree(partial, folder, base, ".mp4", {".srt"});  // "/out/My film 3.mp4"
#pragma once

#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/leftovers.h"
#include "exports/ask.h"

namespace fw::exports {

// Runs of forbidden characters and white space made one space, trimmed, cut to 80 UTF-16 units,
// trailing dots and spaces dropped; "Frindlewick" when nothing is left; " film" put into a device
// name ("LPT1" -> "LPT1 film", "Nul.tar" -> "Nul film.tar").
std::string SafeName(const std::string& title);
// The base name (no extension) of an output of the job named `title` for `ask`.
std::string BaseName(const std::string& title, const Ask& ask);
// How many names FreeFile and the placings after it try: "name" to "name 9999".
inline constexpr int kFreeNameTries = 9999;
// The first of folder/name+ext, folder/name 2+ext, ... up to kFreeNameTries that does not exist,
// nor any of name+sidecar for each of `sidecars` beside it (a failing status query counts as
// free). Fails with "export: no free name for …" when every one is taken.
Result<std::filesystem::path> FreeFile(const std::filesystem::path& folder, const std::string& name,
                                       const std::string& ext, const std::vector<std::string>& sidecars = {});
// The error of a name search that found no free name for name+ext in the folder.
Error NoFreeName(const std::filesystem::path& folder, const std::string& name, const std::string& ext);
// The extension of the path's last element with its dot, or empty (".profile" and ".." have none).
std::string Extname(const std::filesystem::path& p);
// Where `output` is written until it is whole: ".stem.partial-PID-JOB.ext" beside it.
std::filesystem::path PartialOf(const std::filesystem::path& output, const std::string& jobID);

// A move refused because something is at the target already; any other failed move.
inline constexpr ErrorId ErrTaken{"taken"};
inline constexpr ErrorId ErrRename{"rename"};

// renameat2(2) with RENAME_NOREPLACE as `move` (0, or -1 with errno set); the machine's own by default.
using NoReplaceMove = std::function<int(const char* from, const char* to)>;
// Moves `from` to `to` unless something is at `to` already (ErrTaken then, nothing moved); retries a
// busy error 12 times with growing pauses (100 ms, 200 ms, ...); else ErrRename with the reason.
// Where the file system refuses the no-replace move (network folders, some USB sticks), the target
// is looked at and the file moved with a plain rename only when nothing is there.
Status RenameSafely(const std::filesystem::path& from, const std::filesystem::path& to,
                    const NoReplaceMove& move = {});
// Moves a finished partial to the first free name of FreeFile (with its sidecars) and answers that
// path; a name taken between the look and the move is passed over for the next, kFreeNameTries
// times at most (NoFreeName then). FreeFile's and the move's errors.
Result<std::filesystem::path> PlaceFree(const std::filesystem::path& partial,
                                        const std::filesystem::path& folder, const std::string& name,
                                        const std::string& ext,
                                        const std::vector<std::string>& sidecars = {});

// Removes a file or folder tree, trying 6 times 200 ms apart; gives up silently.
void Tidy(const std::filesystem::path& p);
// Partial outputs and the scratch folders of the kinds, by the process that made them, for
// SweepLeftovers (base/leftovers.h).
const std::regex& PartialLeftover();
const std::regex& ScratchLeftover();
// The scratch folders of the kinds in the system's temporary folder: "frindlewick-export-PID-JOB".
const std::regex& TempLeftover();
// A render's parts folder in the project's .film/cache/render (".parts-PID-HEX") and a seekable
// copy being made in .film/cache/seek ("name.part-PID-HEX.ext").
const std::regex& RenderPartsLeftover();
const std::regex& SeekLeftover();
// Whether an error means the disk is full.
bool DiskFull(const Error& e);

}  // namespace fw::exports
