#include "cmd/frindlewick/commands.h"
#include "engine/doctor.h"

namespace fw::cli {

Result<DoctorOutcome> runDoctor() {
  auto [report, ok] = engine::Doctor();
  return DoctorOutcome{std::move(report), ok};
}

}  // namespace fw::cli
