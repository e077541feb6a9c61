# What each target lets its users include. Headers are included by their
# path from the repository's root ("host/esb/esb_queue.h"), so publishing the
# root would let any part include any other. Instead every target gets an
# include root of its own in the build tree that links only the folders it
# publishes; a part sees its own folders and those of what it links, and an
# include against the arrows does not compile.
#
#   plexa_publish_folders(<target> <PUBLIC|INTERFACE> <folder>...)
function(plexa_publish_folders target scope)
  set(root "${CMAKE_BINARY_DIR}/include/${target}")
  foreach(folder IN LISTS ARGN)
    set(link "${root}/${folder}")
    get_filename_component(parent "${link}" DIRECTORY)
    file(MAKE_DIRECTORY "${parent}")
    if(NOT EXISTS "${link}")
      file(CREATE_LINK "${CMAKE_SOURCE_DIR}/${folder}" "${link}" SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(${target} ${scope} "${root}")
endfunction()
