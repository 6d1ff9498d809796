#include "cmd/frindlewick/commands.h"

namespace fw::cli {

Result<DoctorOutcome> runDoctor() { return Fail(NotInBuild("doctor")); }

}  // namespace fw::cli
