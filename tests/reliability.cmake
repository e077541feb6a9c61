# Reliability: the module file loaded as the host loads it, run through the
# host side's faults, stopped in every phase, loaded again and again, and
# plexa-host fed bad configuration.
if(NOT TARGET plexa_cli OR NOT TARGET qsv_norvclient OR WIN32)
  return()
endif()

set(plexa_reliability_tmp ${CMAKE_CURRENT_BINARY_DIR}/reliability_tmp)
file(MAKE_DIRECTORY ${plexa_reliability_tmp})

foreach(suite faults accounting stop reload config host_faults)
  if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/reliability_${suite}_test.cpp)
    plexa_add_gtest(NAME reliability_${suite}_test
                    SOURCES ${CMAKE_CURRENT_LIST_DIR}/reliability_${suite}_test.cpp
                    LIBS plexa_cli ${CMAKE_DL_LIBS} LABELS reliability TIMEOUT 300)
    add_dependencies(reliability_${suite}_test qsv_norvclient plexa-host)
    target_compile_definitions(reliability_${suite}_test PRIVATE
      PLEXA_MODULE_FILE="$<TARGET_FILE:qsv_norvclient>"
      PLEXA_HOST_BIN="$<TARGET_FILE:plexa-host>"
      PLEXA_RELIABILITY_TMP="${plexa_reliability_tmp}")
  endif()
endforeach()
