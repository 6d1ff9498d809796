// The inner steps behind mcpserver's `tools.h`, shared by the package's sources and its tests;
// other packages use the public header.
#pragma once

#include <filesystem>
#include <string>

#include "mcpserver/server.h"
#include "mcpserver/tools.h"

namespace fw::mcpserver {

// project_open (by folder, or by name in library mode), project_list (library mode) and
// project_status.
void addProjectTools(Server& s);
// The library folder of a film's name (trimmed), or the refusal of a name that is a path, hidden,
// empty or reaches outside the library.
Result<std::filesystem::path> libraryFolder(const library::Library& lib, std::string_view name);
// Whether the candidate, links resolved, lies inside the library (a missing candidate counts as
// inside); the library itself is not inside.
bool insideLibrary(const std::filesystem::path& lib, const std::filesystem::path& candidate);

// read, write, edit and search the project's text files, and list its assets.
void addFileTools(Server& s);
// film_check, film_review, film_frames and film_render.
void addFilmTools(Server& s);
// film_edit.
void addEditTool(Server& s);

// The bytes of a project text file, or the refusal naming `rel`: missing, a folder, not a regular
// file, over kTextMax, or binary (a NUL among its first 8000 bytes); read errors unchanged.
Result<std::string> readText(const std::filesystem::path& abs, std::string_view rel);
// Whether a file's project-relative path (with "/") is searched under the glob: the whole path
// under shell rules where * and ? stay within a segment, or its last segment when the glob holds
// no "/". A malformed glob matches nothing.
bool globMatch(std::string_view glob, std::string_view rel);

// A PNG picture encoded as JPEG of quality 85, or the error of decoding or encoding it.
Result<std::string> toJPEG(std::string_view png);

// list_skills, get_skill, one prompt per usable skill (kept in line before every prompts/list and
// prompts/get) and the manual resource.
void addSkillTools(Server& s);

// ask_user: one short question put to the person through the client's elicitation.
void addAskTool(Server& s);
// media_get: the running studio makes media for the open project, or the listing of what it can.
void addGetTool(Server& s);

// The presence reports of an outside agent's tool calls (folder and library modes).
void addPresence(Server& s);
// Tells the studio of the data folder `data`, when one runs, that the film.html of revision rev about
// to be put in place in root was made from the text of revision from; quietly, within 2 s.
void tellMadeFrom(const std::filesystem::path& data, const std::filesystem::path& root,
                  const std::string& rev, const std::string& from);

// Hands an agent's whole new film.html, made from the film of revision `from` ("" when not known),
// to the running studio of the server's data folder, which puts it in place and merges it with the
// person's edits and other agents' writes one at a time (with `expect`: only while the film is of
// that revision). None when the server writes itself: it does not hand writes over, no studio runs,
// or the studio does not take such writes. Otherwise the studio's answer: the
// revision now on disk, or "" when the film was no longer of the expected revision; the studio's
// refusal as an EditInvalid or EditConflict error; a failed exchange as an error.
// The studio's note for the agent of `req` on what stood over its writes comes with the answer,
// taken before the next write settles, and is confirmed here: *note gets its line ("" for none).
std::optional<Result<std::string>> studioWriteFilm(Server& s, const RequestInfo& req,
                                                   const std::filesystem::path& root,
                                                   std::string_view content, const std::string& from,
                                                   const std::optional<std::string>& expect,
                                                   std::string* note);
// As studioWriteFilm for film_edit's ops: the studio applies them through its own pipeline.
std::optional<Result<filmwrite::FilmEdit>> studioEditFilm(Server& s, const std::filesystem::path& root,
                                                          const std::string& base, const jsval::Value& ops);

// The film's one-line summary (stage, tracks and clips, or its problems), without a line feed.
std::string summary(const std::filesystem::path& root);
// "rev <revision>\n" of the film, or "" when it cannot be read.
std::string revLine(const std::filesystem::path& root);

// The Studio link line of a project after the studio of the data folder `data` was told to open it,
// or "" without a studio.
std::string studioOpenLine(const Context& ctx, const std::filesystem::path& data,
                           const std::filesystem::path& root);
// The Studio link line of a project the studio of the data folder `data` already lists, or "".
std::string studioStatusLine(const Context& ctx, const std::filesystem::path& data,
                             const std::filesystem::path& root);

}  // namespace fw::mcpserver
