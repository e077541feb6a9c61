# Host messaging facility: messages and codec, factory, queues, latency histogram.
if(TARGET plexa_host)
  plexa_add_gtest(NAME esb_test
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/esb_message_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/esb_queue_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/esb_factory_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/esb_histogram_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/esb_arena_test.cpp
    LIBS plexa_host
    TIMEOUT 120)
  # Its own program: it replaces the global operator new to count allocations.
  plexa_add_gtest(NAME esb_alloc_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/esb_alloc_test.cpp
    LIBS plexa_host
    TIMEOUT 120)
endif()

# Load of the wire form: a libFuzzer target (clang) and the replay of its seed
# corpus in every build.
if(TARGET plexa_host AND PLEXA_BUILD_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # The facility's sources are built into the target so that the fuzzer sees
  # their coverage.
  file(GLOB esb_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../host/esb/*.cpp)
  list(FILTER esb_sources EXCLUDE REGEX "_windows\\.cpp$")
  add_executable(fuzz_load ${CMAKE_CURRENT_LIST_DIR}/fuzz/fuzz_load.cpp ${esb_sources})
  target_link_libraries(fuzz_load PRIVATE plexa_interfaces plexa_word_wait Threads::Threads)
  target_compile_options(fuzz_load PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
  target_link_options(fuzz_load PRIVATE -fsanitize=fuzzer,address,undefined)
endif()
if(TARGET plexa_host)
  plexa_add_gtest(NAME esb_corpus_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/esb_corpus_test.cpp ${CMAKE_CURRENT_LIST_DIR}/fuzz/fuzz_load.cpp
    LIBS plexa_host)
  target_compile_definitions(esb_corpus_test PRIVATE
    PLEXA_CORPUS_DIR="${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/load")
endif()
