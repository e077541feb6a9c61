# The NATS bridge, serve and merge. The tests that need a server start their
# own nats-server on a free loopback port and skip when it is not installed.
if(TARGET plexa_nats)
  foreach(part redact table merge commands)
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
  # serve and merge as processes, through the same command registration as plexa-host.
  add_executable(nats_cli_tool ${CMAKE_CURRENT_LIST_DIR}/nats_cli_tool.cpp)
  target_link_libraries(nats_cli_tool PRIVATE plexa_nats)
  plexa_add_gtest(NAME nats_cli_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/nats_cli_test.cpp
    LIBS plexa_nats
    LABELS nats
    TIMEOUT 300)
  target_compile_definitions(nats_cli_test PRIVATE NATS_CLI_TOOL="$<TARGET_FILE:nats_cli_tool>")
  add_dependencies(nats_cli_test nats_cli_tool)
endif()
if(TARGET plexa_nats AND TARGET plexa_cli AND TARGET qsv_norvclient)
  # plexa-host's own library with the main above: the real module over NATS.
  add_executable(nats_host_tool ${CMAKE_CURRENT_LIST_DIR}/nats_host_tool.cpp)
  target_link_libraries(nats_host_tool PRIVATE plexa_nats plexa_cli)
  add_dependencies(nats_host_tool qsv_norvclient)
  plexa_add_gtest(NAME nats_host_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/nats_host_test.cpp
    LIBS plexa_nats
    LABELS nats
    TIMEOUT 300)
  target_compile_definitions(nats_host_test PRIVATE NATS_HOST_TOOL="$<TARGET_FILE:nats_host_tool>")
  add_dependencies(nats_host_test nats_host_tool)
endif()
