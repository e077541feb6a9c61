# plexa-bench-system: the whole system through the module's exports, next to
# ZeroMQ's in-process transport, in one binary. bench/run drives it.
if(NOT TARGET plexa_host OR NOT TARGET qsv_norvclient)
  message(STATUS "bench: host side or module not there yet; plexa-bench-system skipped")
  return()
endif()
find_path(ZMQ_INCLUDE zmq.h)
find_library(ZMQ_LIB zmq)
if(NOT ZMQ_INCLUDE OR NOT ZMQ_LIB)
  message(STATUS "bench: libzmq not found (libzmq3-dev); plexa-bench-system skipped")
  return()
endif()

add_executable(plexa-bench-system
  system_ceiling.cpp
  system_common.cpp
  system_limits.cpp
  system_main.cpp
  system_module.cpp
  system_report.cpp
  system_runs.cpp
  system_stdout.cpp
  zmq_peer.cpp)
target_include_directories(plexa-bench-system PRIVATE ${CMAKE_SOURCE_DIR} ${ZMQ_INCLUDE})
target_link_libraries(plexa-bench-system PRIVATE plexa_run benchmark::benchmark ${ZMQ_LIB} Threads::Threads)
# The module is loaded from the benchmark's own directory, as the host loads it.
add_dependencies(plexa-bench-system qsv_norvclient)
