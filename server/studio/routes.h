// The studio's own routes of the key group, added as every route package adds its own: the
// editor (its deps: state, watchers, pages, agents) is what they build on.
#pragma once

#include <memory>

#include "studio/editor.h"

namespace fw::studio {

// Adds to the key group `api`: GET /projects/:id and its edits, the project library, fetches,
// browsing and pickers (routes_library.h), the kept edits and the outside agents.
void AddRoutes(route::Router::Group& api, const std::shared_ptr<Editor>& e);

}  // namespace fw::studio
