# Summary merging: part of the run library, built with or without NATS.
plexa_add_gtest(NAME nats_merge_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/nats_merge_test.cpp
  LIBS plexa_run
  TIMEOUT 120)

# The NATS bridge and serve. The tests that need a server start their
# own nats-server on a free loopback port and skip when it is not installed.
if(TARGET plexa_nats)
  foreach(part redact table commands)
    plexa_add_gtest(NAME nats_${part}_test
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/nats_${part}_test.cpp
      LIBS plexa_nats
      LABELS nats
      TIMEOUT 120)
  endforeach()
  plexa_add_gtest(NAME nats_bridge_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/nats_bridge_test.cpp
    LIBS plexa_nats
    LABELS nats
    TIMEOUT 300)
endif()
if(TARGET plexa_nats)
  # serve and merge as processes: plexa-host itself, as a user runs it.
  plexa_add_gtest(NAME nats_cli_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/nats_cli_test.cpp
    LIBS plexa_nats
    LABELS nats
    TIMEOUT 300)
  target_compile_definitions(nats_cli_test PRIVATE PLEXA_HOST_BIN="$<TARGET_FILE:plexa-host>")
  add_dependencies(nats_cli_test plexa-host)
  # The real module over NATS: plexa-host with the bridge against serve processes.
  plexa_add_gtest(NAME nats_host_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/nats_host_test.cpp
    LIBS plexa_nats
    LABELS nats
    TIMEOUT 300)
  target_compile_definitions(nats_host_test PRIVATE PLEXA_HOST_BIN="$<TARGET_FILE:plexa-host>")
  add_dependencies(nats_host_test plexa-host qsv_norvclient)
endif()
