#include "guard/recycle.h"

#include <utility>
#include <vector>

#include "route/answer.h"
#include "trash/trash.h"

namespace fw::guard {

bool recycleFail(route::Ctx& c, const Error& err) {
  const trash::Refused* r = trash::AsRefused(err);
  if (!r) return false;
  jsval::Value extras = jsval::Object({{"code", "recycle"}});
  jsval::SetAll(extras, trash::RefusedValue(*r));
  route::fail(c, 409, r->Text(), extras);
  return true;
}

}  // namespace fw::guard
