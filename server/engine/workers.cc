#include "engine/workers.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <string>
#include <thread>

#include "base/files.h"
#include "base/format.h"
#include "engine/internal.h"

namespace fw::engine {

double memAvailable(std::string_view meminfo) {
  constexpr std::string_view kKey = "MemAvailable:";
  std::size_t at = 0;
  while (at < meminfo.size()) {
    std::size_t nl = meminfo.find('\n', at);
    std::string_view line =
        meminfo.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
    at = nl == std::string_view::npos ? meminfo.size() : nl + 1;
    if (!line.starts_with(kKey)) continue;
    line.remove_prefix(kKey.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    std::uint64_t kb = 0;
    auto [p, ec] = std::from_chars(line.data(), line.data() + line.size(), kb);
    if (ec != std::errc() || p == line.data()) return 0;
    std::string_view unit(p, line.data() + line.size() - p);
    while (!unit.empty() && unit.front() == ' ') unit.remove_prefix(1);
    // The kernel writes kilobytes as "kB"; a line without a unit counts bytes.
    return unit.starts_with("kB") ? static_cast<double>(kb) * 1024 : static_cast<double>(kb);
  }
  return 0;
}

int usableProcessors() {
  // The processors this process may run on (a cpuset or taskset limits them), not all the machine
  // has: renders sized for processors they cannot use only queue on the few they have.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  return static_cast<int>(std::thread::hardware_concurrency());
}

MachineFacts Machine() {
  MachineFacts m;
  m.CPU = std::max(1, usableProcessors() / 2);
  if (auto text = ReadFile("/proc/meminfo")) m.Free = memAvailable(*text);
  return m;
}

int DefaultWorkersFor(std::int64_t frames, const MachineFacts& m) {
  constexpr double kReserve = 2147483648.0, kPerWorker = 1610612736.0;
  double byMemory = std::floor((m.Free - kReserve) / kPerWorker);
  std::int64_t w = std::min<std::int64_t>(m.CPU - 1, 4);
  w = std::min<std::int64_t>(w, frames / 60);
  if (byMemory < static_cast<double>(w)) w = static_cast<std::int64_t>(std::max(byMemory, -1.0));
  return static_cast<int>(std::max<std::int64_t>(1, w));
}

int DefaultWorkers(std::int64_t frames) { return DefaultWorkersFor(frames, Machine()); }

int PagesFor(int browsers, std::int64_t frames, const MachineFacts& m) {
  constexpr double kReserve = 2147483648.0, kPerWorker = 1610612736.0, kPerPage = 805306368.0;
  std::int64_t b = std::max(browsers, 1);
  std::int64_t p = 2 * b;
  // Each page drawing keeps about two thirds of a logical processor busy; the budget is half of them.
  p = std::min<std::int64_t>(p, 4 * static_cast<std::int64_t>(m.CPU) / 3);
  p = std::min<std::int64_t>(p, frames / 30);
  double spare = std::floor((m.Free - kReserve - static_cast<double>(b) * kPerWorker) / kPerPage);
  if (spare < static_cast<double>(p - b)) p = b + static_cast<std::int64_t>(std::max(spare, 0.0));
  return static_cast<int>(std::max(p, b));
}

Error Panicked(std::string_view value) { return Error(Sprintf("render: panic: %v", value)); }

Error PanickedCurrent() {
  try {
    throw;
  } catch (const std::exception& e) {
    return Panicked(e.what());
  } catch (...) {
    return Panicked("unknown exception");
  }
}

}  // namespace fw::engine
