// The inner steps behind studio's public headers, shared by its sources and its tests.
#pragma once

#include <memory>
#include <string_view>

#include "studio/agents.h"
#include "studio/editor.h"
#include "studio/events.h"
#include "studio/files.h"
#include "studio/routes_project.h"
#include "studio/watch.h"

namespace fw::studio {

// The name of an agent as it is stored and shown: tabs and line breaks become spaces, control and
// format characters are dropped, white space runs become one space, at most 64 code points.
std::string cleanExternalName(std::string_view name);

// POST /external-agent, GET /projects/:id/external-agent and POST /open-key of the key group.
void externalAgentRoutes(route::Router::Group& api, const std::shared_ptr<Editor>& e);

// Builds the router of the editor origin. The editor lives as long as the router.
std::shared_ptr<route::Router> newEditor(std::shared_ptr<Editor> e);

// Whether the text is a path on this origin to send the browser to: one leading "/" (not "//"), and
// no white space, U+0085 or backslash anywhere.
bool localTo(std::string_view s);
// The query with the name set to the value, both escaped: the first pair of that name (read
// unescaped) takes the new value and later ones go, else the pair is added at the end; empty pieces
// are dropped.
std::string setQuery(std::string_view raw, std::string_view name, std::string_view value);

// The id of the spend question an "ask" event carries, else "".
std::string askEventID(const routehost::Event& e);

// The name in the tree that a request path names: no backslash or NUL, one leading "/" dropped,
// then elements joined by single slashes, none empty, "." or "..".
bool safeName(std::string_view path, std::string* name);
// The content type of a name by its extension (lower-cased), "" when it is not an editor file type.
std::string_view editorType(std::string_view name);

// GET /api/events and GET /api/projects/:id/events, outside the key group: they ask for the key
// themselves, with the origin test always on.
void eventRoutes(route::Router& r, const std::shared_ptr<Editor>& e);
// GET /projects/:id and POST /projects/:id/edit of the key group.
void projectReadRoutes(route::Router::Group& api, const std::shared_ptr<Editor>& e);
// GET /kept, POST /kept/said and POST /kept/from of the key group.
void keptRoutes(route::Router::Group& api, const std::shared_ptr<Editor>& e);
// POST /agent-film/write and POST /agent-film/edit of the key group: MCP servers' writes of
// film.html, placed and settled by the studio.
void agentFilmRoutes(route::Router::Group& api, const std::shared_ptr<Editor>& e);

// Paths that are never watched, listed or reported: a first name that begins with a dot or is
// node_modules, dist or build (with everything beneath), and temporary files of writes and imports.
bool ignoredRel(std::string_view rel);

}  // namespace fw::studio
