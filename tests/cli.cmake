# End-to-end tests of plexa-host: each runs the built program as a user would,
# against the built module, and reads what it prints.
if(NOT TARGET plexa-host OR NOT TARGET qsv_norvclient)
  return()
endif()

set(plexa_cli_test_tmp ${CMAKE_CURRENT_BINARY_DIR}/cli_tmp)
file(MAKE_DIRECTORY ${plexa_cli_test_tmp})

plexa_add_gtest(NAME cli_parts_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/cli_parts_test.cpp LIBS plexa_cli)
target_compile_definitions(cli_parts_test PRIVATE PLEXA_TEST_TMP="${plexa_cli_test_tmp}")

if(WIN32)
  # The suites below drive the host with POSIX processes and signals. Here one
  # run of the asynchronous example, through the cross build's emulator when
  # there is one, shows that the host loads the DLL and gets to a sound summary.
  string(REPLACE ";" "|" plexa_cli_runner "${CMAKE_CROSSCOMPILING_EMULATOR}")
  add_test(NAME cli_async_run
           COMMAND ${CMAKE_COMMAND} "-DRUNNER=${plexa_cli_runner}" "-DHOST=$<TARGET_FILE:plexa-host>"
                   -DCHAIN=examples/async.xml "-DJSON=${plexa_cli_test_tmp}/async_run.json"
                   -P ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/check_host_run.cmake
           WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  set_tests_properties(cli_async_run PROPERTIES TIMEOUT 120)
  return()
endif()

# Module files with one defect each, for the loader's failure messages.
add_library(cli_fake_without_init MODULE ${CMAKE_CURRENT_SOURCE_DIR}/cli_fake_module.cpp)
target_compile_definitions(cli_fake_without_init PRIVATE FAKE_WITHOUT_INIT FAKE_VERSION=20080124)
add_library(cli_fake_old_version MODULE ${CMAKE_CURRENT_SOURCE_DIR}/cli_fake_module.cpp)
target_compile_definitions(cli_fake_old_version PRIVATE FAKE_VERSION=20070101)
foreach(fake cli_fake_without_init cli_fake_old_version)
  target_link_libraries(${fake} PRIVATE plexa_interfaces)
  set_target_properties(${fake} PROPERTIES PREFIX "")
endforeach()

foreach(suite cli_run cli_failure cli_signal)
  plexa_add_gtest(NAME ${suite}_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${suite}_test.cpp LIBS plexa_interfaces
                  TIMEOUT 240)
  add_dependencies(${suite}_test plexa-host qsv_norvclient cli_fake_without_init cli_fake_old_version)
  target_compile_definitions(${suite}_test PRIVATE
    PLEXA_HOST_BIN="$<TARGET_FILE:plexa-host>"
    PLEXA_MODULE_FILE="$<TARGET_FILE:qsv_norvclient>"
    PLEXA_FAKE_WITHOUT_INIT="$<TARGET_FILE:cli_fake_without_init>"
    PLEXA_FAKE_OLD_VERSION="$<TARGET_FILE:cli_fake_old_version>"
    PLEXA_EXAMPLES_DIR="${CMAKE_SOURCE_DIR}/examples"
    PLEXA_TEST_TMP="${plexa_cli_test_tmp}")
endforeach()
