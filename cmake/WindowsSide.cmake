# The Windows side, built with mingw-w64 in its own tree (build dir/windows)
# as part of this build, and its tests run under Wine as part of this tree's
# CTest run (label "windows"). Without mingw-w64 or Wine a failing test says
# so, so a run can't pass without them quietly.
option(KAVRIVPN_WINDOWS_TESTS "Build the Windows side with mingw-w64 and run its tests under Wine" ON)
if(NOT KAVRIVPN_WINDOWS_TESTS)
  return()
endif()

find_program(KAVRI_MINGW_CXX_POSIX x86_64-w64-mingw32-g++-posix)
find_program(KAVRI_WINE64 wine64 PATHS /usr/lib/wine)
find_program(KAVRI_WINESERVER wineserver PATHS /usr/lib/wine)
if(NOT KAVRI_MINGW_CXX_POSIX OR NOT KAVRI_WINE64 OR NOT KAVRI_WINESERVER OR NOT EXISTS /usr/src/googletest)
  message(WARNING "mingw-w64 (posix), Wine or the GoogleTest sources are missing: the Windows tests fail. "
                  "Run scripts/install-deps.sh, or configure with -DKAVRIVPN_WINDOWS_TESTS=OFF.")
  add_test(NAME windows_toolchain_missing COMMAND ${CMAKE_COMMAND} -E echo
           "install g++-mingw-w64-x86-64-posix, wine64 and googletest (scripts/install-deps.sh)")
  set_tests_properties(windows_toolchain_missing PROPERTIES LABELS windows WILL_FAIL ON)
  return()
endif()

include(ExternalProject)
include(ProcessorCount)
ProcessorCount(KAVRI_CORES)
if(KAVRI_CORES EQUAL 0)
  set(KAVRI_CORES 2)
endif()
set(KAVRI_WINDOWS_BINARY_DIR ${CMAKE_BINARY_DIR}/windows)
ExternalProject_Add(kavri_windows_side
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${KAVRI_WINDOWS_BINARY_DIR}
  CMAKE_GENERATOR ${CMAKE_GENERATOR}
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/toolchains/mingw-w64-x86_64.cmake
    -DCMAKE_BUILD_TYPE=Debug
    -DKAVRIVPN_BUILD_GUI=OFF
    -DKAVRIVPN_BUILD_TESTS=ON
    -DKAVRI_WINE_SESSION_DIR=${KAVRI_WINDOWS_BINARY_DIR}/wine
  # Beside this tree's own build jobs: no more compilers than cores.
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> -j ${KAVRI_CORES}
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  USES_TERMINAL_BUILD ON)

# The Windows tree's tests join this tree's CTest run; until it is built a
# failing test stands in for them.
set(KAVRI_WINDOWS_CTEST_FILE ${KAVRI_WINDOWS_BINARY_DIR}/tests/windows/CTestTestfile.cmake)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/windows_tests.cmake "
if(EXISTS \"${KAVRI_WINDOWS_CTEST_FILE}\")
  include(\"${KAVRI_WINDOWS_CTEST_FILE}\")
else()
  add_test(windows_side_not_built \"${CMAKE_COMMAND}\" -E false)
  set_tests_properties(windows_side_not_built PROPERTIES LABELS windows)
endif()
")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/windows_tests.cmake)
