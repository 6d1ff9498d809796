// How many browsers a render may run at once on this machine, and the error a drawing task reports
// in place of an exception that escaped it.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace fw::engine {

struct MachineFacts {
  int CPU = 1;      // the CPU budget: half the logical processors it may run on, at least 1
  double Free = 0;  // available physical memory in bytes, 0 when unknown
};

// The facts of this machine as this process finds them: the processors it may run on, and memory.
MachineFacts Machine();

// The default number of workers for a render of `frames` frames on this machine.
int DefaultWorkers(std::int64_t frames);
// The same for given machine facts.
int DefaultWorkersFor(std::int64_t frames, const MachineFacts& m);

// How many pages `browsers` browsers draw a render of `frames` frames on, in all: two a browser
// where the machine has room for them, else fewer, and never fewer than the browsers. A page spends
// much of each frame waiting on its browser's capture, so a second page of a browser draws meanwhile;
// each costs processors and memory, and opening it about as much as drawing a second of frames.
int PagesFor(int browsers, std::int64_t frames, const MachineFacts& m);

// "render: panic: " and the escaped value's text.
Error Panicked(std::string_view value);
// The error of the exception being handled (call inside a catch block).
Error PanickedCurrent();

}  // namespace fw::engine
