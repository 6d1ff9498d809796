// The folders of the clone a test or benchmark program was built from. The build writes the bodies
// into a file of each program whose sources include this header (fw_test_paths in cmake/fw.cmake), so
// the sources themselves hold no clone-specific text and the compiler cache serves a fresh clone too.
#pragma once

#include <string>

namespace fw::testpaths {

// The clone's source folder (the one holding examples/, server/ and web/).
std::string SourceDir();
// The build folder (the one holding the programs).
std::string BinaryDir();
// The testdata folder of the program's own package.
std::string TestData();

}  // namespace fw::testpaths
