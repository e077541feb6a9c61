# The NATS bridge, serve and merge. The tests that need a server start their
# own nats-server on a free loopback port and skip when it is not installed.
if(TARGET plexa_nats)
  foreach(part redact table merge)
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
