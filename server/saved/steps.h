// The first steps every Saved route shares: the root made to exist, and the place a value names.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "jsval/value.h"
#include "route/web.h"
#include "saved/routes.h"

namespace fw::saved {

// The Saved root made to exist; answers its failure and gives none.
std::optional<std::filesystem::path> savedLib(route::Ctx& c, const RouteDeps& d);
// The part below the root a request value names; answers 400 and gives none when it names none.
std::optional<std::string> savedRel(route::Ctx& c, const jsval::Value& v);

}  // namespace fw::saved
