// Compiled by a test that expects the compiler to refuse the dropped error below: Result and Status
// are must-use, so ignoring one cannot pass quietly.
#include "base/error.h"

fw::Status Save();
fw::Result<int> Count();

void Caller() {
#ifdef DROP_STATUS
  Save();
#else
  Count();
#endif
}
