# Finds the client library of one of the bridge's optional transports and
# says at configure time whether the transport is built.
#
#   plexa_find_transport(<NAME> <setting value AUTO|ON|OFF> <header> <library> <package> <found var>)
#
# Sets <found var> to TRUE when the transport is built; with ON a missing
# library stops the configure step, with OFF nothing is looked for.
function(plexa_find_transport name setting header library package found)
  set(${found} FALSE PARENT_SCOPE)
  if(setting STREQUAL "OFF")
    message(STATUS "${name} transport left out (PLEXA_WITH_${name}=OFF)")
    return()
  endif()
  find_path(${name}_INCLUDE_DIR ${header})
  find_library(${name}_LIBRARY ${library})
  if(NOT ${name}_INCLUDE_DIR OR NOT ${name}_LIBRARY)
    if(setting STREQUAL "ON")
      message(FATAL_ERROR "PLEXA_WITH_${name}=ON, but its client library (${header} and lib${library}, "
                          "package ${package}) is not found; install it or configure with PLEXA_WITH_${name}=OFF")
    endif()
    message(STATUS "${name} client library (${package}) not found: the ${name} transport is left out "
                   "(PLEXA_WITH_${name}=AUTO)")
    return()
  endif()
  message(STATUS "${name} client library found (${${name}_LIBRARY}): the ${name} transport is built")
  set(${found} TRUE PARENT_SCOPE)
endfunction()
