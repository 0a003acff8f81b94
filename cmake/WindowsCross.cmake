# Dependencies of the mingw-w64 cross build. The mingw tree has none of
# nlohmann-json, cpp-httplib and GoogleTest, so they come from Debian's
# packages: the two header-only libraries through a folder that holds only
# their headers (never the host's whole /usr/include), GoogleTest built from
# its source package.
if(KAVRIVPN_BUILD_GUI)
  message(FATAL_ERROR "The cross build has no Qt: configure it with -DKAVRIVPN_BUILD_GUI=OFF")
endif()

set(KAVRI_CROSS_INCLUDE ${CMAKE_BINARY_DIR}/cross-include)
file(MAKE_DIRECTORY ${KAVRI_CROSS_INCLUDE})
foreach(header nlohmann httplib.h)
  if(NOT EXISTS /usr/include/${header})
    message(FATAL_ERROR "/usr/include/${header} not found: install nlohmann-json3-dev and libcpp-httplib-dev")
  endif()
  file(CREATE_LINK /usr/include/${header} ${KAVRI_CROSS_INCLUDE}/${header} SYMBOLIC)
endforeach()

add_library(nlohmann_json_headers INTERFACE)
target_include_directories(nlohmann_json_headers SYSTEM INTERFACE ${KAVRI_CROSS_INCLUDE})
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json_headers)

add_library(httplib_headers INTERFACE)
target_include_directories(httplib_headers SYSTEM INTERFACE ${KAVRI_CROSS_INCLUDE})
target_link_libraries(httplib_headers INTERFACE ws2_32)
add_library(PkgConfig::HTTPLIB ALIAS httplib_headers)

if(KAVRIVPN_BUILD_TESTS)
  set(KAVRI_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources (Debian package googletest)")
  if(NOT EXISTS ${KAVRI_GTEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest sources not found at ${KAVRI_GTEST_SOURCE}: install googletest")
  endif()
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${KAVRI_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()
