// The tools of the server and the parts of it that talk to the studio, by group; New calls them in
// the order of the tool table.
#pragma once

#include <filesystem>
#include <string>

#include "mcpserver/server.h"

namespace fw::mcpserver {

// project_open (by folder, or by name in library mode), project_list (library mode) and
// project_status.
void addProjectTools(Server& s);
// The library folder of a film's name (trimmed), or the refusal of a name that is a path, hidden,
// empty or reaches outside the library.
Result<std::filesystem::path> libraryFolder(std::string_view name);
// Whether the candidate, links resolved, lies inside the library (a missing candidate counts as
// inside); the library itself is not inside.
bool insideLibrary(const std::filesystem::path& lib, const std::filesystem::path& candidate);

// The presence reports of an outside agent's tool calls (folder and library modes).
void addPresence(Server& s);

// The film's one-line summary (stage, tracks and clips, or its problems), without a line feed.
std::string summary(const std::filesystem::path& root);
// "rev <revision>\n" of the film, or "" when it cannot be read.
std::string revLine(const std::filesystem::path& root);

// The Studio link line of a project after the studio was told to open it, or "" without a studio.
std::string studioOpenLine(const Context& ctx, const std::filesystem::path& root);
// The Studio link line of a project the studio already lists, or "".
std::string studioStatusLine(const Context& ctx, const std::filesystem::path& root);

}  // namespace fw::mcpserver
