# The arrows of the layout, checked on the sources' #include lines: the
# module side never reaches the host, the host never reaches the module's
# classes, and inside host/ the stand-ins know nothing of the run, results,
# the bridges or the command line; results know nothing of the run; the run
# nothing of the bridges or the command line; the bridges nothing of the
# command line.
#
# Included by the top-level CMakeLists.txt at configure time, and run by
# CTest as `cmake -DPLEXA_SOURCE_DIR=... -P include_arrows.cmake`, so that
# an include added after the configure step fails too.
if(NOT PLEXA_SOURCE_DIR)
  set(PLEXA_SOURCE_DIR "${CMAKE_SOURCE_DIR}")
endif()

# Folder lists as one text each, so that a rule stays one entry of the list of rules.
set(plexa_standins "host/esb host/config host/pack host/answer host/loader host/text")
set(plexa_bridges "host/bridge host/nats host/amqp host/mqtt")
# Each rule: the folders a rule covers, then after FORBIDS the folders they may not include.
set(plexa_arrow_rules
  "interfaces FORBIDS plexa_os Class client module host"
  "common FORBIDS plexa_os Class client module host"
  "plexa_os FORBIDS Class client module host"
  "Class FORBIDS client module host"
  "client FORBIDS module host"
  "module FORBIDS host"
  "host FORBIDS Class client module"
  "${plexa_standins} FORBIDS host/run host/results ${plexa_bridges} host/cli"
  "host/results FORBIDS host/run ${plexa_bridges} host/cli"
  "host/run FORBIDS ${plexa_bridges} host/cli"
  "${plexa_bridges} FORBIDS host/cli")

set(plexa_arrow_faults "")
foreach(rule IN LISTS plexa_arrow_rules)
  string(REPLACE " FORBIDS " ";" parts "${rule}")
  list(GET parts 0 from)
  list(GET parts 1 forbidden)
  separate_arguments(from)
  separate_arguments(forbidden)
  foreach(folder IN LISTS from)
    if(NOT IS_DIRECTORY "${PLEXA_SOURCE_DIR}/${folder}")
      continue()
    endif()
    file(GLOB_RECURSE sources RELATIVE "${PLEXA_SOURCE_DIR}"
      "${PLEXA_SOURCE_DIR}/${folder}/*.h" "${PLEXA_SOURCE_DIR}/${folder}/*.cpp" "${PLEXA_SOURCE_DIR}/${folder}/*.in")
    foreach(source IN LISTS sources)
      file(STRINGS "${PLEXA_SOURCE_DIR}/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
      foreach(line IN LISTS includes)
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" included "${line}")
        foreach(target IN LISTS forbidden)
          string(LENGTH "${target}/" length)
          string(SUBSTRING "${included}" 0 ${length} head)
          if(head STREQUAL "${target}/")
            string(APPEND plexa_arrow_faults "  ${source}: #include \"${included}\" (${folder}/ may not include ${target}/)\n")
          endif()
        endforeach()
      endforeach()
    endforeach()
  endforeach()
endforeach()

if(plexa_arrow_faults)
  message(FATAL_ERROR "Includes against the layout's arrows (see DESIGN.md):\n${plexa_arrow_faults}")
endif()
