// The inner steps behind agentroutes's `handlers.h`, shared by the package's sources and its tests;
// other packages use the public header.
#pragma once

#include <string>

#include "agentroutes/handlers.h"
#include "agentroutes/routes.h"

namespace fw::agentroutes {

// Answers the project's stored chat: its sessions, last session and turns as the store keeps them;
// a chat that cannot be read is a 500.
void chatGet(const RouteDeps& d, route::Ctx& c, const std::string& root);
// Stores the body's sessions ("[]" when left out) and last session (null when left out); a body
// that is not a JSON object is a 400, a failed save a 500.
void chatSessions(const RouteDeps& d, route::Ctx& c, const std::string& root);
// Stores the JSON body as the record of the turn the path names; a bad turn id or a body that is
// not JSON is a 400, a failed save a 500.
void chatTurn(const RouteDeps& d, route::Ctx& c, const std::string& root);
// Answers the whole event lines of the last kLogTail bytes of the turn's log (none for a missing
// log); a bad turn id is a 400, a failed read a 500.
void chatLog(const RouteDeps& d, route::Ctx& c, const std::string& root);
// Answers the files the turn changed, whether that list was cut, and filmLost when the film went
// with it (an empty record when none was saved); a bad turn id is a 400, a failed read a 500.
void chatChanges(const RouteDeps& d, route::Ctx& c, const std::string& root);
// Writes the turn's kept film back as film.html: {ok:true}, or {ok:false} with the store's reason
// ("exists", "gone") when it did not; a bad turn id is a 400, a failed write a 500.
void chatRestoreFilm(const RouteDeps& d, route::Ctx& c, const std::string& root);
// Streams the body into an attachment named by the name query and answers its project-relative
// path; a file over kAttachmentMax (as declared or as read) is a 413, an empty or unreadable body a
// 400, a failed save a 500.
void chatAttach(const RouteDeps& d, route::Ctx& c, const std::string& root);
// Stores the body as reference picture n of the turn, the path being "<turn id>/<n>", and answers
// its path; a malformed path, number or turn id, a body that is no valid reference picture, or one
// that cannot be read is a 400, a failed save a 500.
void chatRef(const RouteDeps& d, route::Ctx& c, const std::string& root);
// Serves the attachment or reference picture the path query names, ranges allowed: pictures as
// their type, anything else as a download, stored references cached for good; a path outside those
// folders is a 400, a missing file a 404, another failure a 500.
void chatFile(const RouteDeps& d, route::Ctx& c, const std::string& root);

}  // namespace fw::agentroutes
