/*
 * Builds the doctor report by running the engine's checks on probes made from the tools and
 * environment folders.
 */
#include "cmd/frindlewick/commands.h"
#include "cmd/frindlewick/internal.h"
#include "engine/doctor.h"

namespace fw::cli {

Result<DoctorOutcome> runDoctor(const runinfo::Dirs& dirs, const ToolPaths& tools) {
  auto [report, ok] = engine::Doctor(engine::MachineProbes(tools, dirs.XdgCacheHome, dirs.HomeVar));
  return DoctorOutcome{std::move(report), ok};
}

}  // namespace fw::cli
