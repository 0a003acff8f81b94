# The Windows side, built with mingw-w64 in its own tree (build dir/windows)
# as part of this build: the whole client, staged in windows/stage, and the
# Windows tests, run under Wine as part of this tree's CTest run (label
# "windows"). Without mingw-w64, Wine or the SDK a failing test says so, so a
# run can't pass without them quietly.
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
# scripts/test.sh passes its own job count, so the Windows build runs as many
# compilers as the rest of the build.
set(KAVRIVPN_WINDOWS_JOBS ${KAVRI_CORES} CACHE STRING "Build jobs of the Windows side")

# The whole client needs the SDK of scripts/windows-sdk.sh (Qt, OpenSSL and
# cpp-httplib built from Debian's sources); scripts/test.sh builds it and
# passes its folder. Without it a failing test says so.
set(KAVRIVPN_WINDOWS_SDK "" CACHE PATH "The Windows SDK of scripts/windows-sdk.sh")
if(NOT KAVRIVPN_WINDOWS_SDK OR NOT EXISTS "${KAVRIVPN_WINDOWS_SDK}/sdk.txt")
  message(WARNING "No Windows SDK (-DKAVRIVPN_WINDOWS_SDK=<the folder scripts/windows-sdk.sh prints>): "
                  "the Windows client is not built and the Windows tests fail.")
  add_test(NAME windows_sdk_missing COMMAND ${CMAKE_COMMAND} -E echo
           "configure with -DKAVRIVPN_WINDOWS_SDK=$(bash scripts/windows-sdk.sh) (scripts/test.sh does)")
  set_tests_properties(windows_sdk_missing PROPERTIES LABELS windows WILL_FAIL ON)
  return()
endif()

set(KAVRI_WINDOWS_BINARY_DIR ${CMAKE_BINARY_DIR}/windows)
ExternalProject_Add(kavri_windows_side
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${KAVRI_WINDOWS_BINARY_DIR}
  CMAKE_GENERATOR ${CMAKE_GENERATOR}
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/toolchains/mingw-w64-x86_64.cmake
    -DCMAKE_BUILD_TYPE=Debug
    -DKAVRIVPN_BUILD_GUI=ON
    -DKAVRIVPN_BUILD_TESTS=ON
    -DKAVRIVPN_WINDOWS_SDK=${KAVRIVPN_WINDOWS_SDK}
    -DKAVRI_WINE_SESSION_DIR=${KAVRI_WINDOWS_BINARY_DIR}/wine
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> -j ${KAVRIVPN_WINDOWS_JOBS}
  INSTALL_COMMAND ""
  USES_TERMINAL_BUILD ON)
# Built again only when one of its inputs changed: every file of the
# sources, tools, tests, CMake scripts and the installer's (a few more than it reads, so a
# file it starts to use is never missed; the inner build then finds little
# or nothing to do), and the SDK.
file(GLOB_RECURSE KAVRI_WINDOWS_INPUTS CONFIGURE_DEPENDS LIST_DIRECTORIES false
  ${PROJECT_SOURCE_DIR}/src/* ${PROJECT_SOURCE_DIR}/tools/* ${PROJECT_SOURCE_DIR}/tests/*
  ${PROJECT_SOURCE_DIR}/cmake/* ${PROJECT_SOURCE_DIR}/resources/* ${PROJECT_SOURCE_DIR}/packaging/*)
ExternalProject_Add_StepDependencies(kavri_windows_side build
  ${KAVRI_WINDOWS_INPUTS} ${PROJECT_SOURCE_DIR}/CMakeLists.txt ${KAVRIVPN_WINDOWS_SDK}/sdk.txt)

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
