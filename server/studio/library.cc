#include "studio/library.h"

#include "runinfo/runinfo.h"

namespace fw::studio {

library::Library LibraryFromEnvironment() { return library::Library(library::FromEnvironment(runinfo::Home())); }

}  // namespace fw::studio
