// The inner steps behind historyroutes's `routes.h`, shared by the package's sources and its tests;
// other packages use the public header.
#pragma once

#include <string_view>
#include <vector>

#include "historyroutes/routes.h"

namespace fw::historyroutes {

// A page size from the query text: 50 for NaN, 0 or none; else clamped to 1..1000 and floored.
int historyLimit(std::string_view text);
// The strings of an array of strings only; anything else is an empty list.
std::vector<std::string> stringArray(const jsval::Value& v);
// Answers a history operation's failure (the trash's refusal, a history or project error, the
// project folder refusals as 400, else 500) and stops the chain.
void historyFail(route::Ctx& c, const fw::Error& err);

}  // namespace fw::historyroutes
