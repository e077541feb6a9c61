# The bare libmosquitto request/response program the bridge's MQTT transport
# is measured against (bench/bridge_compare.sh runs both, interleaved).
if(NOT MQTT_LIBRARY OR plexa_with_mqtt STREQUAL "OFF")
  return()
endif()
add_executable(mqtt_bare_reqrep ${CMAKE_CURRENT_LIST_DIR}/mqtt_bare_reqrep.cpp)
target_include_directories(mqtt_bare_reqrep PRIVATE ${MQTT_INCLUDE_DIR})
target_link_libraries(mqtt_bare_reqrep PRIVATE ${MQTT_LIBRARY} Threads::Threads)
