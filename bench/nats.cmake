# The bridge's round trip over a local nats-server against the in-process
# answering service and the bare NATS hop.
if(NOT TARGET plexa_nats)
  return()
endif()
add_executable(nats_bridge_bench ${CMAKE_CURRENT_LIST_DIR}/nats_bridge_bench.cpp)
target_link_libraries(nats_bridge_bench PRIVATE plexa_nats benchmark::benchmark)
