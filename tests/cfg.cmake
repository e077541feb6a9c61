# Host configuration nodes and record packing.
if(TARGET plexa_host)
  plexa_add_gtest(NAME config_node_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/config_node_test.cpp
    LIBS plexa_host
    TIMEOUT 60)
endif()
if(TARGET plexa_host)
  plexa_add_gtest(NAME pack_record_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/pack_record_test.cpp
    LIBS plexa_host
    TIMEOUT 60)
endif()
