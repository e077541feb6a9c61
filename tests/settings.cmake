# The settings check before the start, the errors' one form, --help and the
# console: the pieces in-process, and plexa-host run as a user runs it.
if(NOT TARGET plexa_cli)
  return()
endif()

set(plexa_settings_test_tmp ${CMAKE_CURRENT_BINARY_DIR}/settings_tmp)
file(MAKE_DIRECTORY ${plexa_settings_test_tmp})

plexa_add_gtest(NAME settings_check_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/settings_check_test.cpp LIBS plexa_cli)
target_compile_definitions(settings_check_test PRIVATE PLEXA_TEST_TMP="${plexa_settings_test_tmp}")

# The runs drive the host with POSIX processes and a pseudo-terminal.
if(WIN32 OR NOT TARGET plexa-host OR NOT TARGET qsv_norvclient)
  return()
endif()
plexa_add_gtest(NAME settings_cli_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/settings_cli_test.cpp
                LIBS plexa_interfaces TIMEOUT 240)
add_dependencies(settings_cli_test plexa-host qsv_norvclient)
target_compile_definitions(settings_cli_test PRIVATE
  PLEXA_HOST_BIN="$<TARGET_FILE:plexa-host>"
  PLEXA_MODULE_FILE="$<TARGET_FILE:qsv_norvclient>"
  PLEXA_EXAMPLES_DIR="${CMAKE_SOURCE_DIR}/examples"
  PLEXA_TEST_TMP="${plexa_settings_test_tmp}")
if(TARGET plexa_nats)
  target_compile_definitions(settings_cli_test PRIVATE PLEXA_HOST_WITH_NATS=1)
endif()
