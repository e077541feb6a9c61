# Installs the build into PREFIX (emptied first) and runs PREFIX/BINDIR/plexa-host
# --duration 1 from outside the build tree: the module and plexa_os must be
# found in the installed tree alone.
#   cmake -DBUILD_DIR=.. -DPREFIX=.. -DBINDIR=bin -P check_install.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE installed OUTPUT_VARIABLE install_out ERROR_VARIABLE install_out)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${installed}):\n${install_out}")
endif()
# The build's bin folder must play no part: run from the prefix, with no
# library path pointing elsewhere.
set(ENV{LD_LIBRARY_PATH} "")
execute_process(COMMAND "${PREFIX}/${BINDIR}/plexa-host" --duration 1 --no-progress
                WORKING_DIRECTORY "${PREFIX}"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "installed plexa-host ended with ${status}\nstdout:\n${out}\nstderr:\n${err}")
endif()
# A long path goes on under itself on the next line: read the lines as one.
string(REGEX REPLACE "\n\\[plexa-host\\] +" "" joined "${err}")
string(FIND "${joined}" "${PREFIX}/${BINDIR}/qsv_norvclient" loaded)
if(loaded EQUAL -1)
  message(FATAL_ERROR "installed plexa-host did not load the installed module\nstderr:\n${err}")
endif()
message(STATUS "installed plexa-host ran for 1 s:\n${out}")
