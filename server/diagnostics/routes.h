// The studio's diagnostics routes under /api: GET /doctor (the report and whether all is fine), GET
// /diagnostics/problems (the recent problem log entries, newest first) and POST /diagnostics/export
// (the masked archive, shown in the file manager).
//
//   opts.Routes.push_back(diagnostics::Routes(deps));   // studio::StartOptions
//   // POST /api/diagnostics/export {"conversations":false} -> {"path":".../Frindlewick diagnostics ....zip","files":[...],...}
#pragma once

#include <memory>

#include "diagnostics/diagnostics.h"
#include "studio/editor.h"

namespace fw::diagnostics {

// The route adder. The diagnostics hide the studio's launch key, taken from the editor when `d`
// names none.
studio::RouteAdder Routes(DiagnosticsDeps d);

}  // namespace fw::diagnostics
