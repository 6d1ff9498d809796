/*
 * Builds a project library from an empty set of folders.
 */
#include "studio/library.h"

namespace fw::studio {

library::Library LibraryOfNoFolder() { return library::Library(library::FromDirs({})); }

}  // namespace fw::studio
