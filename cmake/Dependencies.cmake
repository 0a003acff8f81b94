find_package(Threads REQUIRED)

# The Windows side built on Linux with mingw-w64 (cmake/toolchains): only the
# Qt-free layers and the Win32 tests, from Debian's packages.
if(WIN32 AND CMAKE_CROSSCOMPILING)
  include(cmake/WindowsCross.cmake)
  return()
endif()

find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(OpenSSL REQUIRED)

pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
if(NOT WIN32)
  pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0)
  pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
  pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
  pkg_check_modules(SECRET REQUIRED IMPORTED_TARGET libsecret-1)
endif()

if(KAVRIVPN_BUILD_GUI)
  find_package(Qt5 5.15 REQUIRED COMPONENTS Core Gui Widgets Network Test)
endif()
if(KAVRIVPN_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(KAVRIVPN_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
