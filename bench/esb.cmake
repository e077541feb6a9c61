# Host messaging facility: the codec cycle against protobuf and FlatBuffers,
# and the queue hand-off against a mutex queue and moodycamel's queue.
if(NOT TARGET plexa_host)
  return()
endif()

find_package(Protobuf QUIET)
find_program(PLEXA_FLATC flatc)
find_path(PLEXA_FLATBUFFERS_INCLUDE flatbuffers/flatbuffers.h)
if(Protobuf_FOUND AND PLEXA_FLATC AND PLEXA_FLATBUFFERS_INCLUDE)
  protobuf_generate_cpp(esb_proto_sources esb_proto_headers ${CMAKE_CURRENT_LIST_DIR}/esb_codec.proto)
  set(esb_fbs_header ${CMAKE_CURRENT_BINARY_DIR}/esb_codec_generated.h)
  add_custom_command(OUTPUT ${esb_fbs_header}
    COMMAND ${PLEXA_FLATC} --cpp -o ${CMAKE_CURRENT_BINARY_DIR} ${CMAKE_CURRENT_LIST_DIR}/esb_codec.fbs
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/esb_codec.fbs
    COMMENT "flatc esb_codec.fbs")
  add_executable(esb_codec_bench ${CMAKE_CURRENT_LIST_DIR}/esb_codec_bench.cpp ${esb_proto_sources} ${esb_fbs_header})
  target_include_directories(esb_codec_bench PRIVATE ${CMAKE_CURRENT_BINARY_DIR} ${PLEXA_FLATBUFFERS_INCLUDE}
    ${Protobuf_INCLUDE_DIRS})
  target_link_libraries(esb_codec_bench PRIVATE plexa_host benchmark::benchmark ${Protobuf_LIBRARIES})
else()
  message(STATUS "protobuf or FlatBuffers missing: esb_codec_bench skipped")
endif()

find_path(PLEXA_CONCURRENTQUEUE_INCLUDE concurrentqueue/blockingconcurrentqueue.h)
if(PLEXA_CONCURRENTQUEUE_INCLUDE)
  add_executable(esb_handoff_bench ${CMAKE_CURRENT_LIST_DIR}/esb_handoff_bench.cpp)
  target_include_directories(esb_handoff_bench PRIVATE ${PLEXA_CONCURRENTQUEUE_INCLUDE})
  target_link_libraries(esb_handoff_bench PRIVATE plexa_host benchmark::benchmark)
else()
  message(STATUS "concurrentqueue missing: esb_handoff_bench skipped")
endif()

# Cache lines a request's life writes on each side, counted from a store trace (bench/run).
add_executable(esb_lines_probe ${CMAKE_CURRENT_LIST_DIR}/esb_lines_probe.cpp)
target_link_libraries(esb_lines_probe PRIVATE plexa_host)

# How exactly the request pacer keeps a target rate (bench/rate_curve.sh).
add_executable(pacer_accuracy ${CMAKE_CURRENT_LIST_DIR}/pacer_accuracy.cpp)
target_link_libraries(pacer_accuracy PRIVATE plexa_host)
