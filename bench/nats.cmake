# The bridge's round trip over a local nats-server against the in-process
# answering service and the bare NATS hop.
if(NOT TARGET plexa_nats)
  return()
endif()
add_executable(nats_bridge_bench ${CMAKE_CURRENT_LIST_DIR}/nats_bridge_bench.cpp)
target_link_libraries(nats_bridge_bench PRIVATE plexa_nats benchmark::benchmark)

# The real module's asynchronous test in-process and over NATS, through
# plexa-host's own library.
if(TARGET plexa_cli AND TARGET qsv_norvclient)
  add_executable(nats_module_bench ${CMAKE_CURRENT_LIST_DIR}/nats_module_bench.cpp)
  target_link_libraries(nats_module_bench PRIVATE plexa_nats plexa_cli benchmark::benchmark)
  target_compile_definitions(nats_module_bench PRIVATE PLEXA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_dependencies(nats_module_bench qsv_norvclient)
endif()

# The bare libnats request/reply program the bridge is measured against
# (bench/nats_compare.sh runs both, interleaved).
add_executable(nats_bare_reqrep ${CMAKE_CURRENT_LIST_DIR}/nats_bare_reqrep.cpp)
target_include_directories(nats_bare_reqrep PRIVATE ${NATS_INCLUDE_DIR} ${CMAKE_SOURCE_DIR})
target_link_libraries(nats_bare_reqrep PRIVATE ${NATS_LIBRARY} Threads::Threads)
