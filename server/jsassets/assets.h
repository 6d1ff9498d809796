// The film runtime: the JavaScript modules and scripts that film pages run, built into the program,
// and the host flag, the start script every hosted page runs before its own scripts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace fw::jsassets {

std::string Timeline();      // timeline.mjs: the film timeline player
std::string FilmDoc();       // film-doc.mjs: the film reading rules for the browser
std::string Overrides();     // overrides.mjs: page tweaks
std::string Live();          // live.mjs: the timeline player drawing for a person watching
std::string VideoFeed();     // videofeed.mjs: the timeline player feeding a render's videos decoded frames
std::string Changes();       // changes.mjs: the timeline player's changes in place and picking
std::string Bridge();        // bridge.js: the editor-film bridge (an inline script)
std::string Stage();         // stage.js: the in-picture editing stage's start (an inline script)
std::string FilmSubtitle();  // film-subtitle.mjs: subtitle styles and builders

// A module of the in-picture editing stage by its file name ("stage-clips.mjs"; stage.js loads them
// from the film server's __film/ folder): its text, or nullopt for a name that is not one of them.
std::optional<std::string> StageModule(std::string_view name);

// The host flag (a JavaScript program without a <script> element around it), composed from the
// constants of host.mjs while the program starts, before other static initialisation; it never
// changes afterwards.
extern const std::string HostFlag;

// The host flag composed from the text of host.mjs: HOST_FLAG with its two placeholders filled.
Result<std::string> BuildHostFlag(std::string_view hostMjs);

}  // namespace fw::jsassets
