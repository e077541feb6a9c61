# Host configuration nodes and record packing.
if(TARGET plexa_host)
  plexa_add_gtest(NAME config_node_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/config_node_test.cpp
    LIBS plexa_host
    TIMEOUT 60)
endif()
if(TARGET plexa_host)
  plexa_add_gtest(NAME pack_record_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/pack_record_test.cpp ${CMAKE_CURRENT_LIST_DIR}/pack_table_test.cpp
    LIBS plexa_host
    TIMEOUT 60)
endif()

# The record unpacker and the chain-file reader: libFuzzer targets (clang),
# and the replay of their seed corpora in every build.
if(TARGET plexa_host AND PLEXA_BUILD_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # The sources are built into each target so that the fuzzer sees their coverage.
  file(GLOB cfg_pack_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../host/pack/*.cpp)
  file(GLOB cfg_config_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../host/config/*.cpp)
  add_executable(fuzz_unpacker ${CMAKE_CURRENT_LIST_DIR}/fuzz/fuzz_unpacker.cpp ${cfg_pack_sources})
  target_link_libraries(fuzz_unpacker PRIVATE plexa_interfaces)
  add_executable(fuzz_chain_file ${CMAKE_CURRENT_LIST_DIR}/fuzz/fuzz_chain_file.cpp ${cfg_config_sources})
  target_include_directories(fuzz_chain_file PRIVATE ${PUGIXML_INCLUDE})
  target_link_libraries(fuzz_chain_file PRIVATE plexa_interfaces ${PUGIXML_LIB})
  foreach(target fuzz_unpacker fuzz_chain_file)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
  endforeach()
endif()
if(TARGET plexa_host)
  plexa_add_gtest(NAME pack_unpacker_corpus_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/pack_unpacker_corpus_test.cpp ${CMAKE_CURRENT_LIST_DIR}/fuzz/fuzz_unpacker.cpp
    LIBS plexa_host)
  target_compile_definitions(pack_unpacker_corpus_test PRIVATE
    PLEXA_CORPUS_DIR="${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/unpacker")
  plexa_add_gtest(NAME config_chain_corpus_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/config_chain_corpus_test.cpp ${CMAKE_CURRENT_LIST_DIR}/fuzz/fuzz_chain_file.cpp
    LIBS plexa_host)
  target_compile_definitions(config_chain_corpus_test PRIVATE
    PLEXA_CORPUS_DIR="${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/chain_file")
endif()
