# Message service core and the module's binary interface.
if(NOT TARGET plexa_core)
  return()
endif()

plexa_add_gtest(NAME core_facets_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/facets_test.cpp LIBS plexa_core)
plexa_add_gtest(NAME core_service_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/service_test.cpp LIBS plexa_core)

if(TARGET plexa_host)
  # The real host side (factory, queues, messages) around the service.
  set(core_env_sources ${CMAKE_CURRENT_LIST_DIR}/fixtures/core_env.cpp)
  plexa_add_gtest(NAME core_initialise_test
                  SOURCES ${CMAKE_CURRENT_LIST_DIR}/initialise_test.cpp ${core_env_sources}
                  LIBS plexa_core plexa_host)
  plexa_add_gtest(NAME core_workers_test
                  SOURCES ${CMAKE_CURRENT_LIST_DIR}/workers_test.cpp ${core_env_sources}
                  LIBS plexa_core plexa_host)
  # The one case that waits the real 5000 ms runs on its own, labelled slow.
  set_tests_properties(core_workers_test PROPERTIES ENVIRONMENT "GTEST_FILTER=-*Slow*" TIMEOUT 120)
  add_test(NAME core_workers_slow_test COMMAND core_workers_test --gtest_filter=*Slow*)
  set_tests_properties(core_workers_slow_test PROPERTIES LABELS slow TIMEOUT 120)
endif()

if(TARGET qsv_norvclient)
  # The module file itself, loaded as a host loads it; nothing of the core is
  # linked into the test.
  plexa_add_gtest(NAME core_abi_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/abi_test.cpp
                  LIBS plexa_interfaces ${CMAKE_DL_LIBS})
  target_compile_definitions(core_abi_test PRIVATE PLEXA_MODULE_PATH="$<TARGET_FILE:qsv_norvclient>")
  add_dependencies(core_abi_test qsv_norvclient)

  if(UNIX AND NOT APPLE AND CMAKE_NM)
    add_test(NAME core_module_exports
             COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DMODULE=$<TARGET_FILE:qsv_norvclient>
                     -P ${CMAKE_CURRENT_LIST_DIR}/fixtures/check_module_exports.cmake)
  endif()
endif()
