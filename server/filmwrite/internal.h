// The inner steps behind filmwrite's public headers, shared by its sources and its tests.
#pragma once

#include "filmwrite/filmwrite.h"
#include "filmwrite/paths.h"

namespace fw::filmwrite {

// The path a replacement writes: the resolved target of a symbolic link, else the path itself.
Result<std::filesystem::path> target(const std::filesystem::path& path);

// Whether rel, joined onto root as `joined`, stays inside the root by its text alone: relative, not
// the root itself, not under .film or "..", and nowhere through a .git.
bool lexicallyInside(const std::filesystem::path& root, std::string_view rel,
                     const std::filesystem::path& joined);

// Copies one file's bytes into `target` (made or emptied) and gives it the source's read, write and
// run bits. Errors: CopyFile's, "chmod <target>: <the system's text>".
Status copyFile(const std::filesystem::path& source, const std::filesystem::path& target);
// The same for the file `rel` below `source`, opened through no link (CopyFileBeneath).
Status copyReal(const std::filesystem::path& source, std::string_view rel,
                const std::filesystem::path& target);
// Gives the target the permission bits of `mode` (no set-id bits).
Status keepMode(const std::filesystem::path& target, unsigned mode);

}  // namespace fw::filmwrite
