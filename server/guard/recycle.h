// The answer to the trash's refusal to take a file, for every package whose routes move files to the
// trash.
#pragma once

#include "base/error.h"
#include "route/web.h"

namespace fw::guard {

// Answers the trash's refusal as 409 {"error", "code": "recycle", "name", "why", "drive", "size",
// "holds"} (the facts it has) and gives true; gives false, answering nothing, for any other error.
bool recycleFail(route::Ctx& c, const Error& err);

}  // namespace fw::guard
