# Message service core and the module's binary interface, tested against the
# real host side (factory, queues, messages, XML nodes, record packer).
if(NOT TARGET plexa_core OR NOT TARGET plexa_host)
  return()
endif()

set(core_env_sources ${CMAKE_CURRENT_LIST_DIR}/fixtures/core_env.cpp)
foreach(area facets service initialise workers management status)
  plexa_add_gtest(NAME core_${area}_test
                  SOURCES ${CMAKE_CURRENT_LIST_DIR}/${area}_test.cpp ${core_env_sources}
                  LIBS plexa_core plexa_host TIMEOUT 120)
endforeach()

# The one case that waits the real 5000 ms runs on its own, labelled slow.
set_tests_properties(core_workers_test PROPERTIES ENVIRONMENT "GTEST_FILTER=-*Slow*")
add_test(NAME core_workers_slow_test COMMAND core_workers_test --gtest_filter=*Slow*)
set_tests_properties(core_workers_slow_test PROPERTIES LABELS slow TIMEOUT 120)

if(TARGET qsv_norvclient)
  # The module file itself, loaded as a host loads it; nothing of the core or
  # the client is linked into the test.
  plexa_add_gtest(NAME core_abi_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/abi_test.cpp
                  LIBS plexa_host ${CMAKE_DL_LIBS})
  target_compile_definitions(core_abi_test PRIVATE PLEXA_MODULE_PATH="$<TARGET_FILE:qsv_norvclient>")
  add_dependencies(core_abi_test qsv_norvclient)

  if(UNIX AND NOT APPLE AND CMAKE_NM)
    add_test(NAME core_module_exports
             COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DMODULE=$<TARGET_FILE:qsv_norvclient>
                     -P ${CMAKE_CURRENT_LIST_DIR}/fixtures/check_module_exports.cmake)
  endif()
endif()
