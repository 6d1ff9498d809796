/*
 * Turns a trash refusal into a 409 answer; on false nothing has been sent and the caller must
 * still answer the error.
 */
#include "guard/recycle.h"

#include <utility>
#include <vector>

#include "route/answer.h"
#include "trash/trash.h"

namespace fw::guard {

bool recycleFail(route::Ctx& c, const Error& err) {
  const trash::Refused* r = trash::AsRefused(err);
  if (!r) return false;
  jsval::Value facts = trash::RefusedValue(*r);
  std::vector<std::pair<std::string, route::JSONValue>> extras = {{"code", "recycle"}};
  // Facts the refusal lacks are left out, so a client cannot count on each key.
  for (const char* k : {"name", "why", "drive", "size", "holds"})
    if (facts.Has(k)) extras.emplace_back(k, facts.Get(k).Str());
  route::fail(c, 409, r->Text(), extras);
  return true;
}

}  // namespace fw::guard
