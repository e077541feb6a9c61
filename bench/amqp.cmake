# The bare librabbitmq request/reply program the bridge's AMQP transport is
# measured against (bench/bridge_compare.sh runs both, interleaved).
if(NOT AMQP_LIBRARY OR plexa_with_amqp STREQUAL "OFF")
  return()
endif()
add_executable(amqp_bare_reqrep ${CMAKE_CURRENT_LIST_DIR}/amqp_bare_reqrep.cpp)
target_include_directories(amqp_bare_reqrep PRIVATE ${AMQP_INCLUDE_DIR})
target_link_libraries(amqp_bare_reqrep PRIVATE ${AMQP_LIBRARY} Threads::Threads)
