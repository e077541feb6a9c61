# What plexa-host refuses before it runs, how it ends whatever happens to its
# inputs, outputs and signals, and how a stop ends the queues' waits.
if(WIN32 OR NOT TARGET plexa_cli OR NOT TARGET qsv_norvclient)
  return()
endif()
set(plexa_inputs_tmp ${CMAKE_CURRENT_BINARY_DIR}/inputs_tmp)
file(MAKE_DIRECTORY ${plexa_inputs_tmp})

plexa_add_gtest(NAME input_checks_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/input_checks_test.cpp
                LIBS plexa_cli TIMEOUT 120)
add_dependencies(input_checks_test qsv_norvclient)
target_compile_definitions(input_checks_test PRIVATE
  PLEXA_MODULE_FILE="$<TARGET_FILE:qsv_norvclient>" PLEXA_TEST_TMP="${plexa_inputs_tmp}")

if(TARGET plexa_nats)
  plexa_add_gtest(NAME merge_check_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/merge_check_test.cpp
                  LIBS plexa_nats TIMEOUT 120)
  target_compile_definitions(merge_check_test PRIVATE PLEXA_TEST_TMP="${plexa_inputs_tmp}")
endif()

plexa_add_gtest(NAME cli_ending_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/cli_ending_test.cpp
                LIBS plexa_interfaces TIMEOUT 300)
add_dependencies(cli_ending_test plexa-host qsv_norvclient)
target_include_directories(cli_ending_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(cli_ending_test PRIVATE
  PLEXA_HOST_BIN="$<TARGET_FILE:plexa-host>" PLEXA_MODULE_FILE="$<TARGET_FILE:qsv_norvclient>"
  PLEXA_TEST_TMP="${plexa_inputs_tmp}")

plexa_add_gtest(NAME esb_queue_stop_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/esb_queue_stop_test.cpp
                LIBS plexa_host TIMEOUT 120)
