# The platform contract: one source of cases per interface of src/platform
# (child process, process table, process identity, port probe, proxy
# settings, data protection, private file, instance lock, regular file, the
# guard) and the proxy record on top of them, built into the Linux test
# programs and into the Windows ones (run under Wine). What differs between
# the systems is the small fixture of contract_fixture.h: linux_fixture.cpp
# or windows_fixture.cpp. A case that only one system can have is marked so
# where it stands, and so is a difference of Wine's.
#
# Included by tests/platform (Linux) and tests/windows (the mingw build), so
# that the programs and their tests belong to that folder.
set(contract ${CMAKE_CURRENT_LIST_DIR})
set(KAVRI_CONTRACT_SUITES
  ${contract}/child_process_contract.cpp
  ${contract}/process_table_contract.cpp
  ${contract}/process_identity_contract.cpp
  ${contract}/port_probe_contract.cpp
  ${contract}/internet_settings_contract.cpp
  ${contract}/data_protection_contract.cpp
  ${contract}/private_file_contract.cpp
  ${contract}/instance_lock_contract.cpp
  ${contract}/regular_file_contract.cpp
  ${contract}/proxy_record_contract.cpp
)

# The child the cases start, and the process that plays the client around
# the guard; both beside the test programs.
add_executable(kavri_test_child ${contract}/test_child.cpp)
target_link_libraries(kavri_test_child PRIVATE kavri_platform kavri_warnings)
add_executable(kavri_guard_client ${contract}/guard_client.cpp)
target_link_libraries(kavri_guard_client PRIVATE kavri_platform kavri_warnings)
add_dependencies(kavri_guard_client kavri_test_child kavrivpn-guard)

if(WIN32)
  target_link_options(kavri_test_child PRIVATE -municode)
  target_link_libraries(kavri_test_child PRIVATE ws2_32)
  add_library(kavri_contract_fixture STATIC ${contract}/contract_support.cpp ${contract}/windows_fixture.cpp)
  target_link_libraries(kavri_contract_fixture PUBLIC kavri_windows_test_support GTest::gtest PRIVATE kavri_warnings)
  target_include_directories(kavri_contract_fixture PUBLIC ${contract})

  kavri_windows_test(kavri_windows_contract_tests
    SOURCES ${KAVRI_CONTRACT_SUITES}
    LIBS kavri_contract_fixture kavri_backend)

  # The guard is a process of its own: it reads the prefix's real per-user
  # key, so these run alone among the tests that write it.
  add_custom_command(TARGET kavri_guard_client POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:kavrivpn-guard>
            $<TARGET_FILE_DIR:kavri_guard_client>/kavrivpn-guard.exe)
  kavri_windows_test(kavri_windows_guard_tests
    SOURCES ${contract}/proxy_guard_contract.cpp
    LIBS kavri_contract_fixture
    LOCK wine_user_internet_settings)
  add_dependencies(kavri_windows_guard_tests kavri_guard_client)
else()
  kavri_place_program_modules(kavri_guard_client)
  add_library(kavri_contract_fixture STATIC ${contract}/contract_support.cpp ${contract}/linux_fixture.cpp)
  target_link_libraries(kavri_contract_fixture PUBLIC kavri_platform kavri_test_support GTest::gtest PRIVATE kavri_warnings)
  target_include_directories(kavri_contract_fixture PUBLIC ${contract})

  # Its children are named like a core: kept apart from real sweeps.
  kavri_add_test(platform_contract_tests LABEL platform LOCK core_processes
    SOURCES ${KAVRI_CONTRACT_SUITES}
    LIBS kavri_contract_fixture kavri_backend)
  add_dependencies(platform_contract_tests kavri_test_child)

  # The guard around a client killed hard, with the Linux-only cases beside
  # the shared ones.
  kavri_add_test(proxy_guard_tests LABEL platform
    SOURCES ${contract}/proxy_guard_contract.cpp ${PROJECT_SOURCE_DIR}/tests/platform/proxy_guard_test.cpp
    LIBS kavri_contract_fixture)
  add_dependencies(proxy_guard_tests kavri_guard_client kavrivpn-guard)
endif()
