# Dependencies of the mingw-w64 cross build. The mingw tree has neither
# nlohmann-json nor GoogleTest, so both come from Debian's packages: the
# header-only JSON library through a folder that holds only its headers
# (never the host's whole /usr/include), GoogleTest built from its source
# package. Debian's cpp-httplib is a Linux shared library: the build has no
# HTTP transport (src/analytics/http_transport_none.cpp).
if(KAVRIVPN_BUILD_GUI)
  message(FATAL_ERROR "The cross build has no Qt: configure it with -DKAVRIVPN_BUILD_GUI=OFF")
endif()

set(KAVRI_CROSS_INCLUDE ${CMAKE_BINARY_DIR}/cross-include)
file(MAKE_DIRECTORY ${KAVRI_CROSS_INCLUDE})
if(NOT EXISTS /usr/include/nlohmann/json.hpp)
  message(FATAL_ERROR "/usr/include/nlohmann/json.hpp not found: install nlohmann-json3-dev")
endif()
file(CREATE_LINK /usr/include/nlohmann ${KAVRI_CROSS_INCLUDE}/nlohmann SYMBOLIC)

add_library(nlohmann_json_headers INTERFACE)
target_include_directories(nlohmann_json_headers SYSTEM INTERFACE ${KAVRI_CROSS_INCLUDE})
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json_headers)

if(KAVRIVPN_BUILD_TESTS)
  set(KAVRI_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources (Debian package googletest)")
  if(NOT EXISTS ${KAVRI_GTEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest sources not found at ${KAVRI_GTEST_SOURCE}: install googletest")
  endif()
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${KAVRI_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()
