plexa_add_gtest(NAME plexa_os_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/plexa_os_test.cpp
  LIBS plexa_os)
