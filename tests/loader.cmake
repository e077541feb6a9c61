# The Windows module loader, run from a folder of its own. The probe links only
# the host side's loader, so plexa_os.dll is not loaded before the module is.
if(NOT WIN32 OR NOT TARGET plexa_host OR NOT TARGET qsv_norvclient)
  return()
endif()

add_executable(loader_probe ${CMAKE_CURRENT_LIST_DIR}/loader_probe.cpp)
target_link_libraries(loader_probe PRIVATE plexa_host)

set(plexa_loader_tmp ${CMAKE_CURRENT_BINARY_DIR}/loader_tmp)
plexa_add_gtest(NAME loader_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/loader_test.cpp LIBS plexa_interfaces
                TIMEOUT 180)
add_dependencies(loader_test loader_probe qsv_norvclient plexa_os)
target_compile_definitions(loader_test PRIVATE
  PLEXA_PROBE_FILE="$<TARGET_FILE:loader_probe>"
  PLEXA_MODULE_FILE="$<TARGET_FILE:qsv_norvclient>"
  PLEXA_OS_FILE="$<TARGET_FILE:plexa_os>"
  PLEXA_LOADER_TMP="${plexa_loader_tmp}")
