// The rules of a project folder: which folder a command works on, which folders may become a film
// project, which project paths a person or an agent may name, and where generated media may land.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace fw::project {

// Refusal of a folder that must not become a project (a root, the home folder or above it, a hidden
// folder, the data folder). Open wraps it with the folder and the reason.
inline constexpr ErrorId ErrUnsafeRoot{"不能把这个目录当作影片项目"};
// Refusal of a folder that already holds a code project. Open wraps it with the marker found.
inline constexpr ErrorId ErrCodeProject{"这是一个代码项目目录"};
// Refusal of a folder that is not a project because it has no film.html (Locate gives it).
inline constexpr ErrorId ErrNotProject{"不是 Frindlewick 项目(没有 film.html)"};
// The identity of a PathError once it has been turned into a plain Error.
inline constexpr ErrorId ErrNotInside{"不是项目内的路径"};

// The film.html of a new project: an empty film of the default stage, exactly as the film writer
// writes it.
inline constexpr std::string_view kDefaultFilm =
    "<!doctype html>\n"
    "<html>\n"
    "<head>\n"
    "<meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=1920, height=1080\">\n"
    "</head>\n"
    "<body>\n"
    "</body>\n"
    "</html>\n";

// A project-relative path that is not inside the project.
struct PathError {
  std::string Rel;  // the path exactly as the caller gave it
  std::string Text() const;
  // As an Error that tests as ErrNotInside.
  Error ToError() const;
};

// The project root that holds `dir`: the nearest folder, `dir` itself or above, with a film.html.
Result<std::filesystem::path> Locate(const std::filesystem::path& dir);

struct Opened {
  std::filesystem::path root;  // absolute and cleaned, links not resolved
  bool created = false;        // this call wrote the default film.html
};

// Whether the absolute path is one of the system's own folders, or lies in one that holds only the
// system's files: /tmp, /var, /home, /opt … themselves, anything in /etc, /usr, /proc, /sys, /dev,
// /boot, /bin, /sbin and /lib*; judged on the path as given and with its links resolved.
bool SystemFolder(const std::filesystem::path& abs);

// The folders of this machine that no project may be, hold or lie in besides the system's, as the
// program's environment named them at its start.
struct Guarded {
  std::filesystem::path UserHome;  // HOME, else the account's home folder; "" when unknown
  std::filesystem::path Data;      // the studio's data folder; "" when there is none
};

// Open's refusal of an unsafe folder, without making anything: none when `dir` may be a project.
Status CheckSafe(const std::filesystem::path& dir, const Guarded& guarded);

// The refusal of a folder that is to hold projects (a projects library) when every project made in it
// would be refused by CheckSafe, for a reason the folder itself carries (a hidden folder on its
// path, a system folder it is or lies in), without making anything: the text names the folder
// and the reason as Open's does. None when projects may be made there.
Status CheckHolder(const std::filesystem::path& dir, const Guarded& guarded);

// Makes `dir` a project: refuses unsafe folders (a root, the home folder or above it, a hidden
// folder, a system folder, the data folder or one that holds it, a path with a NUL) and code projects,
// creates the folder and, when it has none, the default film.html. Two callers opening the same new folder at
// once both succeed; only one of them creates the film.
Result<Opened> Open(const std::filesystem::path& dir, const Guarded& guarded);

// The absolute path of `rel` under `root`, or a PathError when `rel` is not a path a person or an agent
// may name: absolute or drive forms, a path out of the project (also through a link), the project's
// own .film folder, any .git folder, a stream name or a NUL. Backslashes count as separators.
std::expected<std::filesystem::path, PathError> Inside(const std::filesystem::path& root,
                                                       std::string_view rel);

// Where the project's film.html is read and written: the file itself, or, for a link, its resolved
// target when that is a regular file inside the project (not under .film or .git), or the place it
// names there when that does not exist yet. Nothing when there is no film.html or it is a link that
// leads elsewhere (out of the project, or to no regular file): such a film counts as missing, and
// neither its target nor anything through it is read or written.
// A film.html that is no link is given as it is, whatever it is; its readers tell a folder from a file.
std::optional<std::filesystem::path> FilmTarget(const std::filesystem::path& root);

// Whether generated media may be written at `rel` (slashes only, below assets/).
bool Landable(std::string_view rel);

// Whether the path segment `seg` names `name` as Windows reads it: stream suffix and trailing dots and
// spaces ignored, letter case folded.
bool SegIs(std::string_view seg, std::string_view name);

}  // namespace fw::project
