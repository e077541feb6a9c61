# What `cmake --install build --prefix DIR` gives a user: DIR/bin/plexa-host
# with the module beside it (where plexa-host looks for it by default), the
# base runtime library plexa_os, and the example chain files.
#   DIR/bin/plexa-host, DIR/bin/qsv_norvclient.so (.exe and .dll on Windows)
#   DIR/lib/libplexa_os.so (Windows: DIR/bin/plexa_os.dll)
#   DIR/share/plexa_norvclient/examples/*.xml
include(GNUInstallDirs)

if(NOT WIN32)
  # Both find plexa_os in DIR/lib wherever DIR is.
  file(RELATIVE_PATH plexa_bin_to_lib "/${CMAKE_INSTALL_BINDIR}" "/${CMAKE_INSTALL_LIBDIR}")
  set_target_properties(plexa-host qsv_norvclient PROPERTIES INSTALL_RPATH "$ORIGIN/${plexa_bin_to_lib}")
endif()

install(TARGETS plexa-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS qsv_norvclient LIBRARY DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS plexa_os
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES
  ${CMAKE_SOURCE_DIR}/examples/async.xml
  ${CMAKE_SOURCE_DIR}/examples/bench.xml
  ${CMAKE_SOURCE_DIR}/examples/sync.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/plexa_norvclient/examples)

# The installed tree works on its own: install into a fresh folder and run
# the host from there for a second.
if(PLEXA_BUILD_TESTS AND NOT CMAKE_CROSSCOMPILING)
  add_test(NAME install_tree_runs
           COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR}
                   -DPREFIX=${CMAKE_BINARY_DIR}/install_test_tree
                   -DBINDIR=${CMAKE_INSTALL_BINDIR}
                   -P ${CMAKE_SOURCE_DIR}/cmake/check_install.cmake)
  set_tests_properties(install_tree_runs PROPERTIES TIMEOUT 120)
endif()
