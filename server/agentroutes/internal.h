// The inner steps behind agentroutes's `routes.h`, shared by the package's sources and its tests;
// other packages use the public header.
#pragma once

#include "agentroutes/routes.h"

namespace fw::agentroutes {

// The model remembered in agent.json; "" when missing or unreadable.
std::string readAgentModel(const std::filesystem::path& data);
// Remembers the model: {"model":...} and a line feed, written atomically. Errors: the write's.
Status saveAgentModel(const std::filesystem::path& data, std::string_view model);
// The name encoded as RFC 5987 attr-chars, for a Content-Disposition filename*.
std::string rfc5987(std::string_view name);

}  // namespace fw::agentroutes
