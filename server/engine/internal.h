// The inner steps behind engine's public headers, shared by its sources and its tests.
#pragma once

#include "engine/look.h"
#include "engine/workers.h"

namespace fw::engine {

// The pieces of a look, for tests.
// The number rounded to thousandths (half away from zero), in its shortest form: 12, 1.5, 0.333.
std::string numStr(double x);
// The fixed drawing order of a pass: the indices 0..n-1 shuffled with `seed`.
std::vector<size_t> shuffledOrder(size_t n, unsigned seed);
// The columns of a sheet of n shots.
int sheetColumns(size_t n);
// Whether a page problem ("kind: text") is only a warning: a request the page gave up or that was
// blocked.
bool problemIsWarning(std::string_view problem);

// The available memory that a /proc/meminfo text reports (its MemAvailable line), 0 when none.
double memAvailable(std::string_view meminfo);

}  // namespace fw::engine
