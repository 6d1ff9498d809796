// The inner steps behind agentroutes's `handlers.h`, shared by the package's sources and its tests;
// other packages use the public header.
#pragma once

#include "agentroutes/handlers.h"

namespace fw::agentroutes {

void chatGet(const RouteDeps& d, route::Ctx& c, const std::string& root);
void chatSessions(const RouteDeps& d, route::Ctx& c, const std::string& root);
void chatTurn(const RouteDeps& d, route::Ctx& c, const std::string& root);
void chatLog(const RouteDeps& d, route::Ctx& c, const std::string& root);
void chatChanges(const RouteDeps& d, route::Ctx& c, const std::string& root);
void chatRestoreFilm(const RouteDeps& d, route::Ctx& c, const std::string& root);
void chatAttach(const RouteDeps& d, route::Ctx& c, const std::string& root);
void chatRef(const RouteDeps& d, route::Ctx& c, const std::string& root);
void chatFile(const RouteDeps& d, route::Ctx& c, const std::string& root);

}  // namespace fw::agentroutes
