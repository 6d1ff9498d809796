// The inner steps behind route's public headers, shared by its sources and its tests.
#pragma once

#include <ctime>
#include <optional>

#include "route/answer.h"
#include "route/files.h"

namespace fw::route {

// A moment as an HTTP date, "Wed, 16 Dec 2026 18:00:00 GMT".
std::string httpDate(std::time_t t);
// The moment of an HTTP date; none for any other text.
std::optional<std::time_t> parseHttpDate(const std::string& s);

}  // namespace fw::route
