# The configuration number rule: a libFuzzer target (clang) and the replay of
# its seed corpus in every build.
if(PLEXA_BUILD_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_executable(fuzz_config_number ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_config_number.cpp)
  target_link_libraries(fuzz_config_number PRIVATE plexa_interfaces)
  target_compile_options(fuzz_config_number PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
  target_link_options(fuzz_config_number PRIVATE -fsanitize=fuzzer,address,undefined)
endif()

plexa_add_gtest(NAME config_number_corpus_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/config_number_corpus_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_config_number.cpp
  LIBS plexa_interfaces)
target_compile_definitions(config_number_corpus_test PRIVATE
  PLEXA_CORPUS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/config_number")
