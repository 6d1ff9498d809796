// Generation of media for a project, as the command line asks for it: through the running studio,
// which does the work, asks the person about costs and lands the results in the project.
#pragma once

#include <string>

#include "base/context.h"
#include "base/error.h"
#include "jsval/value.h"
#include "runinfo/runinfo.h"

namespace fw::gen {

// The studio's answer to one generation request.
struct GenReply {
  bool ok = false;
  int code = 0;
  std::string text;
};

// Sends the request (a JSON object) to the studio's /api/get with its launch key. A request that
// cannot be made or answered is the error; a failed generation is a reply with ok false.
Result<GenReply> GenGet(const Context& ctx, const jsval::Value& request, const runinfo::RunInfo& run);

// The listing of what can be generated, for every verb (empty) or for one verb in detail.
Result<std::string> GenListing(const Context& ctx, const std::string& verb);

}  // namespace fw::gen
