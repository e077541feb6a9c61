# The bridge's round trip over a local nats-server against the in-process
# answering service and the bare NATS hop.
if(NOT TARGET plexa_nats)
  return()
endif()
add_executable(nats_bridge_bench ${CMAKE_CURRENT_LIST_DIR}/nats_bridge_bench.cpp)
target_link_libraries(nats_bridge_bench PRIVATE plexa_nats benchmark::benchmark)

# The real module's asynchronous test in-process and over NATS, with the
# host's own sources (its main apart), as the host tests build them.
if(TARGET plexa-host AND TARGET qsv_norvclient)
  file(GLOB nats_bench_cli_sources ${CMAKE_SOURCE_DIR}/host/cli/*.cpp)
  list(FILTER nats_bench_cli_sources EXCLUDE REGEX "/main\\.cpp$")
  file(READ ${CMAKE_SOURCE_DIR}/examples/async.xml PLEXA_DEFAULT_CHAIN_TEXT)
  configure_file(${CMAKE_SOURCE_DIR}/host/cli/default_chain.cpp.in ${CMAKE_CURRENT_BINARY_DIR}/nats_bench_default_chain.cpp @ONLY)
  add_executable(nats_module_bench ${CMAKE_CURRENT_LIST_DIR}/nats_module_bench.cpp ${nats_bench_cli_sources}
    ${CMAKE_CURRENT_BINARY_DIR}/nats_bench_default_chain.cpp)
  target_link_libraries(nats_module_bench PRIVATE plexa_nats benchmark::benchmark)
  target_compile_definitions(nats_module_bench PRIVATE PLEXA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_dependencies(nats_module_bench qsv_norvclient)
endif()
