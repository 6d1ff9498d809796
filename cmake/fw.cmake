# fw_test_paths(TARGET a.cc ...): gives the program TARGET the bodies of base/testpaths.h (the clone's
# source, build and package testdata folders) when one of the sources includes it. The folders go into
# a file of the program's own that the build writes: on the sources' command lines they would differ
# from clone to clone and keep the compiler cache from serving a clone in another folder. Those sources
# stay out of the unity batches, as they were when they carried the folders themselves (several name
# helpers that others of their package name too).
function(fw_test_paths target)
  set(named)
  foreach(src ${ARGN})
    get_filename_component(abs ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    file(READ ${abs} text)
    string(FIND "${text}" "#include \"base/testpaths.h\"" at)
    if(NOT at EQUAL -1)
      set_source_files_properties(${abs} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      list(APPEND named ${abs})
    endif()
  endforeach()
  if(named)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_testpaths.cc)
    file(CONFIGURE OUTPUT ${out} @ONLY CONTENT [[
// Written by the build (fw_test_paths in cmake/fw.cmake): the folders of this clone.
#include "base/testpaths.h"

namespace fw::testpaths {
std::string SourceDir() { return "@CMAKE_SOURCE_DIR@"; }
std::string BinaryDir() { return "@CMAKE_BINARY_DIR@"; }
std::string TestData() { return "@CMAKE_CURRENT_SOURCE_DIR@/testdata"; }
}  // namespace fw::testpaths
]])
    target_sources(${target} PRIVATE ${out})
    set_source_files_properties(${out} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
endfunction()

# fw_package(NAME SOURCES a.cc ... DEPS fw_x ...): the static library fw_NAME of one package.
function(fw_package name)
  cmake_parse_arguments(P "" "" "SOURCES;DEPS" ${ARGN})
  add_library(fw_${name} STATIC ${P_SOURCES})
  target_include_directories(fw_${name} PUBLIC ${CMAKE_SOURCE_DIR}/server ${CMAKE_BINARY_DIR}/gen)
  target_link_libraries(fw_${name} PUBLIC ${P_DEPS})
endfunction()

# fw_test(NAME SOURCES a_test.cc ... DEPS fw_x ... [LABELS slow] [TIMEOUT s]): one GoogleTest program,
# its tests registered with CTest one by one. Tests run from the package folder so testdata/ is near.
function(fw_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT T_SOURCES)
    return()  # tests still to be written must not break the configure of the others
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gmock GTest::gtest_main)
  set_property(GLOBAL APPEND PROPERTY fw_test_programs ${name})
  # The code under test is built optimised in its package; the test sources themselves (mostly
  # GoogleTest's macros and tables) gain little from -O2 and cost a fifth more to compile with it.
  if(CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Release)$")
    target_compile_options(${name} PRIVATE -O1)
  endif()
  fw_test_paths(${name} ${T_SOURCES})
  # Each test source spends most of its compile reading the same headers (GoogleTest, Asio, the
  # package's own); compiling a package's tests a few to a unit reads them once for several.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 6)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(props TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  gtest_discover_tests(${name} WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} TEST_PREFIX "${name}."
                       DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# fw_bench(NAME SOURCES ... DEPS ...): a Google Benchmark program (built, not run by the tests).
function(fw_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_DEPS} benchmark::benchmark)
  set_property(GLOBAL APPEND PROPERTY fw_test_programs ${name})
  fw_test_paths(${name} ${B_SOURCES})
endfunction()

# fw_embed(TARGET NAMESPACE ns BASE dir FILES f1 f2 ...): builds the files into TARGET as
#   std::string_view ns::Find(std::string_view name)  (empty view and found=false when absent)
# and a listing ns::Names(). Files are read at build time, so editing one rebuilds only the table. A
# file given by an absolute path (a module another tree shares) is read there and named by its file name.
function(fw_embed target)
  cmake_parse_arguments(E "" "NAMESPACE;BASE;HEADER" "FILES" ${ARGN})
  # Named by the namespace too: a target may embed several sets of files.
  string(MAKE_C_IDENTIFIER "${E_NAMESPACE}" ns_id)
  set(out ${CMAKE_BINARY_DIR}/gen/${target}_${ns_id}_embed.cc)
  set(abs_files)
  foreach(f ${E_FILES})
    if(IS_ABSOLUTE ${f})
      list(APPEND abs_files ${f})
    else()
      list(APPEND abs_files ${E_BASE}/${f})
    endif()
  endforeach()
  string(REPLACE ";" "|" files_arg "${E_FILES}")
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DBASE=${E_BASE} -DNS=${E_NAMESPACE} -DHEADER=${E_HEADER}
            "-DFILES=${files_arg}" -P ${CMAKE_SOURCE_DIR}/cmake/embed.cmake
    DEPENDS ${abs_files} ${CMAKE_SOURCE_DIR}/cmake/embed.cmake
    COMMENT "Embedding ${target} files" VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()

# fw_auto_package(NAME DEPS fw_x ... [TEST_DEPS ...] [TESTING_DEPS ...] [TEST_LABELS ...] [TEST_TIMEOUT s]):
# the usual package: every *.cc of the folder but *_test.cc, *_bench.cc, *_testing.cc and *_main.cc
# goes into fw_NAME; all *_test.cc into the test program NAME_test; all *_bench.cc into NAME_bench; all
# *_testing.cc (the bodies of the package's test support, *_testing.h) into fw_NAME_testing over fw_NAME
# and TESTING_DEPS, which every test program reaching fw_NAME links (fw_link_testing). Several people
# can add files to one package without touching its CMakeLists.txt.
function(fw_auto_package name)
  cmake_parse_arguments(A "" "TEST_TIMEOUT" "DEPS;TEST_DEPS;TESTING_DEPS;TEST_LABELS" ${ARGN})
  file(GLOB all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  set(lib)
  set(tests)
  set(benches)
  set(testing)
  foreach(f ${all})
    if(f MATCHES "_test\\.cc$")
      list(APPEND tests ${f})
    elseif(f MATCHES "_bench\\.cc$")
      list(APPEND benches ${f})
    elseif(f MATCHES "_testing\\.cc$")
      list(APPEND testing ${f})
    elseif(NOT f MATCHES "_main\\.cc$")
      list(APPEND lib ${f})
    endif()
  endforeach()
  if(NOT lib)
    # A package whose first sources are still to come must not break the configure of the others.
    set(empty ${CMAKE_CURRENT_BINARY_DIR}/fw_${name}_empty.cc)
    file(WRITE ${empty} "")
    set(lib ${empty})
  endif()
  fw_package(${name} SOURCES ${lib} DEPS ${A_DEPS})
  if(testing)
    # Not TEST_DEPS: a program reaching the package must not pull in all that the package's own tests use.
    fw_package(${name}_testing SOURCES ${testing} DEPS fw_${name} ${A_TESTING_DEPS})
    set_property(GLOBAL APPEND PROPERTY fw_testing_libraries fw_${name}_testing)
  endif()
  if(tests)
    set(extra)
    if(A_TEST_LABELS)
      list(APPEND extra LABELS ${A_TEST_LABELS})
    endif()
    if(A_TEST_TIMEOUT)
      list(APPEND extra TIMEOUT ${A_TEST_TIMEOUT})
    endif()
    fw_test(${name}_test SOURCES ${tests} DEPS fw_${name} ${A_TEST_DEPS} ${extra})
  endif()
  if(benches)
    fw_bench(${name}_bench SOURCES ${benches} DEPS fw_${name} ${A_TEST_DEPS})
  endif()
endfunction()

# fw_suite_labels(PROGRAM): labels each test of a program that mixes kinds by its suite and name, from
# the table in tests/suite-labels.cmake (read by CTest once the program's tests are found).
function(fw_suite_labels program)
  set(f ${CMAKE_CURRENT_BINARY_DIR}/${program}_labels.cmake)
  file(WRITE ${f} "set(fw_labels_program ${program})\ninclude(${CMAKE_SOURCE_DIR}/tests/suite-labels.cmake)\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${f})
endfunction()

# fw_link_testing(): gives every test and benchmark program the testing library (fw_X_testing) of each
# package fw_X it links, directly or through other packages, so a test that includes a package's
# *_testing.h links its bodies without naming them; a testing library gets those of the packages
# below it the same way. Called once, after every package is known.
function(fw_link_testing)
  get_property(testing GLOBAL PROPERTY fw_testing_libraries)
  get_property(programs GLOBAL PROPERTY fw_test_programs)
  foreach(target ${testing} ${programs})
    set(scope PRIVATE)
    if(target IN_LIST testing)
      set(scope PUBLIC)
    endif()
    get_target_property(todo ${target} LINK_LIBRARIES)
    set(seen)
    while(todo)
      list(POP_FRONT todo dep)
      if(NOT TARGET ${dep} OR dep IN_LIST seen)
        continue()
      endif()
      list(APPEND seen ${dep})
      get_target_property(more ${dep} INTERFACE_LINK_LIBRARIES)
      if(more)
        list(APPEND todo ${more})
      endif()
    endwhile()
    foreach(dep ${seen})
      if(dep MATCHES "^fw_" AND NOT dep MATCHES "_testing$" AND TARGET ${dep}_testing
         AND NOT target STREQUAL "${dep}_testing")
        target_link_libraries(${target} ${scope} ${dep}_testing)
      endif()
    endforeach()
  endforeach()
endfunction()
