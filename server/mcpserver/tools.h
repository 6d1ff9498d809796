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
