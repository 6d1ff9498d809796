// The inner steps behind captionroutes's `routes.h`, shared by the package's sources and its tests;
// other packages use the public header.
#pragma once

#include "captionroutes/routes.h"
#include "jsval/value.h"

namespace fw::captionroutes {

// POST subtitles/transcribe and subtitles/translate.
void genRoutes(route::Router::Group& api, const RouteDeps& d);

// The request body as a value ("{}" when empty, null read as {}); false when it answered a failure.
bool captionBody(route::Ctx& c, jsval::Value* out);

}  // namespace fw::captionroutes
