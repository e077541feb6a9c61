add_executable(event_pingpong_bench ${CMAKE_CURRENT_SOURCE_DIR}/event_pingpong_bench.cpp)
target_link_libraries(event_pingpong_bench PRIVATE plexa_os benchmark::benchmark Threads::Threads)

add_executable(mutex_contention_bench ${CMAKE_CURRENT_SOURCE_DIR}/mutex_contention_bench.cpp)
target_link_libraries(mutex_contention_bench PRIVATE plexa_os benchmark::benchmark Threads::Threads)
