# Host messaging facility: messages and codec, factory, queues, latency histogram.
if(TARGET plexa_host)
  plexa_add_gtest(NAME esb_test
    SOURCES
      ${CMAKE_CURRENT_SOURCE_DIR}/esb_message_test.cpp
      ${CMAKE_CURRENT_SOURCE_DIR}/esb_queue_test.cpp
      ${CMAKE_CURRENT_SOURCE_DIR}/esb_factory_test.cpp
      ${CMAKE_CURRENT_SOURCE_DIR}/esb_histogram_test.cpp
    LIBS plexa_host
    TIMEOUT 120)
  # Its own program: it replaces the global operator new to count allocations.
  plexa_add_gtest(NAME esb_alloc_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/esb_alloc_test.cpp
    LIBS plexa_host
    TIMEOUT 120)
endif()
