// Project-relative paths that the editor sends and the file names people type: every file operation
// passes its path through here before it touches the disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace fw::filmwrite {

// The identity of a project file operation's failure, which carries the HTTP status the routes answer.
inline constexpr ErrorId ErrFile{"file error"};
// A file operation's failure with that text and status.
Error fileError(std::string msg, int status = 400);

// The file of a project path inside the root; with `linksOf` (a data folder, "" for none) also a
// link under the root into an outside place that data folder allows reading.
Result<std::filesystem::path> fileInside(const std::filesystem::path& root, std::string_view rel,
                                         const std::filesystem::path& linksOf);
// fileInside with the outside places of the data folder `data`.
Result<std::filesystem::path> ReadablePath(const std::filesystem::path& data,
                                           const std::filesystem::path& root, std::string_view rel);
Result<std::filesystem::path> entryInside(const std::filesystem::path& root, std::string_view rel);
Status askedInside(const std::filesystem::path& root, std::string_view rel);
std::string cleanName(std::string_view name);
Result<std::string> cleanLast(std::string_view rel);

// A "/"-separated place made safe as a project folder: each element NFKC-normalised, every run of
// characters other than letters, digits, ".", "_" and "-" turned into one "-", "-" trimmed from both
// ends, and an element left empty named "saved" ("Intros/Logo sting" -> "Intros/Logo-sting").
std::string placeName(std::string_view place);
// How copyIn reads its sources.
struct CopyInHow {
  // Each file is opened below `source` through no link (OpenBeneath, base/files.h): a file or folder
  // that became a link after the files were listed is refused (ErrNotReal), never followed.
  bool RealOnly = false;
  // Called with each file just before it is opened (on the caller's thread); tests change the
  // folder there, between the listing and the copy. Null: nothing.
  std::function<void(const std::string& file)> BeforeEach;
};
// Copies each "/"-separated file of `files` under `source` to place/file in the project, making the
// folders it needs (0755); a target already there as a regular file is left as it is. Errors: 400
// "<place>/<file> is not a path inside the project" for a target the path rules refuse, the copy's
// failure; the first error ends it, and what was copied before stays.
Status copyIn(const std::filesystem::path& source, const std::vector<std::string>& files,
              const std::filesystem::path& root, std::string_view place, const CopyInHow& how = {});

}  // namespace fw::filmwrite
