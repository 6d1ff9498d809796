// The project routes of the editor origin: reading a project's film, the person's film edits, the
// notes about kept person edits for agents, and the two event sockets.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "studio/editor.h"
#include "studio/events.h"

namespace fw::studio {

// GET /api/events and GET /api/projects/:id/events, outside the key group: they ask for the key
// themselves, with the origin test always on.
void eventRoutes(Router& r, const std::shared_ptr<Editor>& e);
// GET /projects/:id and POST /projects/:id/edit of the key group.
void projectReadRoutes(Router::Group& api, const std::shared_ptr<Editor>& e);
// GET /kept and POST /kept/said of the key group.
void keptRoutes(Router::Group& api, const std::shared_ptr<Editor>& e);
// What they ask of the person-edit store and the questions comes from the editor's deps (Kept).

}  // namespace fw::studio
