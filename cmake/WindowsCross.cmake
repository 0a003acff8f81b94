# Dependencies of the mingw-w64 cross build.
#
# nlohmann-json is header-only and comes from Debian's package, through a
# folder that holds only its headers (never the host's whole /usr/include);
# GoogleTest is built from Debian's source package.
#
# Qt, OpenSSL and cpp-httplib come from the Windows SDK that
# scripts/windows-sdk.sh builds from Debian's source packages:
# -DKAVRIVPN_WINDOWS_SDK=<its folder>. Without one only the Qt-free layers
# build (-DKAVRIVPN_BUILD_GUI=OFF), and analytics has no HTTP transport
# (src/analytics/http_transport_none.cpp).
set(KAVRIVPN_WINDOWS_SDK "" CACHE PATH "The Windows SDK of scripts/windows-sdk.sh (Qt, OpenSSL, cpp-httplib)")
if(KAVRIVPN_BUILD_GUI AND NOT KAVRIVPN_WINDOWS_SDK)
  message(FATAL_ERROR "The Windows client needs the SDK of scripts/windows-sdk.sh: configure with "
                      "-DKAVRIVPN_WINDOWS_SDK=<the folder it prints>, or -DKAVRIVPN_BUILD_GUI=OFF for the Qt-free layers")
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

# Programs link the C++ runtime statically (nothing to ship beside a test or
# the guard), except those that share the process with Qt's DLLs: they use
# the runtime DLLs Qt itself was built with, so one process holds one copy of
# libstdc++ and winpthread. A target says so with
# set_target_properties(<t> PROPERTIES KAVRI_SHARED_RUNTIME ON).
add_link_options("$<$<NOT:$<BOOL:$<TARGET_PROPERTY:KAVRI_SHARED_RUNTIME>>>:-static>")

if(KAVRIVPN_WINDOWS_SDK)
  if(NOT EXISTS ${KAVRIVPN_WINDOWS_SDK}/sdk.txt)
    message(FATAL_ERROR "${KAVRIVPN_WINDOWS_SDK} is no finished SDK of scripts/windows-sdk.sh (no sdk.txt)")
  endif()
  # Another SDK than the one this tree was configured with (new sources or
  # options, beside the old one in the SDK cache): what the finds cached from
  # the old one is forgotten.
  get_filename_component(sdk_cache "${KAVRIVPN_WINDOWS_SDK}" DIRECTORY)
  get_property(entries DIRECTORY PROPERTY CACHE_VARIABLES)
  foreach(entry IN LISTS entries)
    get_property(value CACHE ${entry} PROPERTY VALUE)
    string(FIND "${value}" "${sdk_cache}/" in_cache)
    string(FIND "${value}" "${KAVRIVPN_WINDOWS_SDK}" in_sdk)
    if(in_cache EQUAL 0 AND NOT in_sdk EQUAL 0)
      unset(${entry} CACHE)
    endif()
  endforeach()
  list(APPEND CMAKE_FIND_ROOT_PATH ${KAVRIVPN_WINDOWS_SDK})
  list(APPEND CMAKE_PREFIX_PATH ${KAVRIVPN_WINDOWS_SDK})
  # The SDK is rebuilt under another name when its sources change: the
  # Windows tree is configured again when the name changes.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KAVRIVPN_WINDOWS_SDK}/sdk.txt)

  set(OPENSSL_ROOT_DIR ${KAVRIVPN_WINDOWS_SDK})
  find_package(OpenSSL 3 REQUIRED)
  # The whole header-only httplib.h of Debian's source package, under the
  # name the Linux build's pkg-config module has.
  add_library(PkgConfig::HTTPLIB INTERFACE IMPORTED)
  set_target_properties(PkgConfig::HTTPLIB PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${KAVRIVPN_WINDOWS_SDK}/include
    INTERFACE_COMPILE_DEFINITIONS "CPPHTTPLIB_OPENSSL_SUPPORT"
    INTERFACE_LINK_LIBRARIES "OpenSSL::SSL;OpenSSL::Crypto;ws2_32;crypt32")

  # The DLLs a program built with the SDK needs beside it.
  set(KAVRI_WINDOWS_OPENSSL_DLLS ${KAVRIVPN_WINDOWS_SDK}/bin/libssl-3-x64.dll ${KAVRIVPN_WINDOWS_SDK}/bin/libcrypto-3-x64.dll)
  set(KAVRI_WINDOWS_RUNTIME_DLLS)
  foreach(dll IN ITEMS libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll} OUTPUT_VARIABLE path
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
      message(FATAL_ERROR "The compiler does not know where ${dll} is")
    endif()
    list(APPEND KAVRI_WINDOWS_RUNTIME_DLLS ${path})
  endforeach()
endif()

if(KAVRIVPN_BUILD_TESTS)
  set(KAVRI_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources (Debian package googletest)")
  if(NOT EXISTS ${KAVRI_GTEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest sources not found at ${KAVRI_GTEST_SOURCE}: install googletest")
  endif()
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${KAVRI_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()

if(KAVRIVPN_BUILD_GUI)
  find_package(Qt5 5.15 REQUIRED COMPONENTS Core Gui Widgets Network Test)
endif()
