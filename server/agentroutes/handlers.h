// The chat routes' handlers, each given the project's root key once the guard has admitted it.
#pragma once

#include <string>

#include "agentroutes/routes.h"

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
