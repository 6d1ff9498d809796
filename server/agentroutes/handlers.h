// The chat routes' handlers, each given the project's root key once the guard has admitted it.
#pragma once

namespace fw::agentroutes {}  // namespace fw::agentroutes
