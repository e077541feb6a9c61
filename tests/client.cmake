# The load-test client and the answering service, tested in a chain of our
# host side: real factory, queues and configuration nodes.
if(NOT TARGET plexa_client OR NOT TARGET plexa_host OR NOT TARGET plexa_core)
  return()
endif()

add_library(client_test_fixture STATIC ${CMAKE_CURRENT_LIST_DIR}/client_fixture.cpp)
target_link_libraries(client_test_fixture PUBLIC plexa_client plexa_core plexa_host GTest::gtest Threads::Threads)

foreach(suite client_settings client_packing client_registration client_async client_sync client_benchmark
        client_console answer_service)
  if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/${suite}_test.cpp)
    plexa_add_gtest(NAME ${suite}_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/${suite}_test.cpp
                    LIBS client_test_fixture LABELS client TIMEOUT 120)
  endif()
endforeach()

# The one case that waits out the real 5000 ms stop limit runs on its own, labelled slow.
if(TARGET client_async_test)
  set_tests_properties(client_async_test PROPERTIES ENVIRONMENT "GTEST_FILTER=-*Slow*")
  add_test(NAME client_async_slow_test COMMAND client_async_test --gtest_filter=*Slow*)
  set_tests_properties(client_async_slow_test PROPERTIES LABELS "client;slow" TIMEOUT 120)
endif()
