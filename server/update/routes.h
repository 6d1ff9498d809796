// The studio's update routes under /api: GET /version (the program's version, the newest known and
// whether this studio checks; "?check=1" asks the service now) and POST /update (starts the update
// program, 202 with the run, or 409 with the reason's code word).
//
//   auto updates = std::make_shared<update::Updates>(deps);
//   opts.Routes.push_back(update::Routes(updates));   // studio::StartOptions
//   // GET /api/version -> {"version":"0.4.0","latest":"0.4.1","newer":true,"checkedAt":...,"checking":true,"source":false}
#pragma once

#include <memory>

#include "studio/editor.h"
#include "update/update.h"

namespace fw::update {

// The route adder; `u` lives as long as the router.
studio::RouteAdder Routes(std::shared_ptr<Updates> u);

}  // namespace fw::update
