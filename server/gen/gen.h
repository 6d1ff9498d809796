// Generation of media for a project, as the command line asks for it: through the running studio,
// which does the work, asks the person about costs and lands the results in the project.
//
// Generation runs in the studio: `frindlewick get`, the MCP tool `media_get` and the editor's video
// cost question all reach it; the settings' Services section picks each kind's model through the
// provider routes (`gen/routes.h`).
#pragma once

#include <string>

#include "base/context.h"
#include "base/error.h"
#include "gen/catalog.h"
#include "home/home.h"
#include "jsval/value.h"
#include "runinfo/runinfo.h"

namespace fw::gen {

// The studio's answer to one generation request: its ok, code (0 when it gave none) and text.
struct GenReply {
  bool ok = false;
  int code = 0;
  std::string text;
};

// Sends the request (a JSON object) to the studio's /api/get with its launch key and waits for the
// outcome, however long. A request that cannot be made or sent is the error; a failed generation is
// a reply with ok false, and an answer without a text (whatever its status) is {false, 1, its
// `error`, else "Studio did not say how it went"}.
Result<GenReply> GenGet(const Context& ctx, const jsval::Value& request, const runinfo::RunInfo& run);

// The listing text of what can be generated, for every verb (empty) or for one verb: the running
// studio's of the data folder `data`, else one made from the account and the choices on disk there.
// Errors: the studio's `error` or "Studio answered <status>", a request that cannot be sent, the
// listing's for an unknown verb.
Result<std::string> GenListing(const Context& ctx, const std::string& verb, const std::filesystem::path& data);

// Whether the person is signed in, and the account's models per verb (none when the catalog cannot
// be read). Reads the session and the catalog anew.
std::pair<bool, ModelsByVerb> providerCatalog(const Context& ctx, const home::Client& c);

}  // namespace fw::gen
