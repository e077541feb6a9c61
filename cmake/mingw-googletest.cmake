# Included right after the top-level project() of the cross build: builds
# GoogleTest from Debian's source package and answers find_package(GTest)
# with it, so the test tree is the same as in the native build.
set(PLEXA_GOOGLETEST_SOURCE "/usr/src/googletest" CACHE PATH "GoogleTest sources for the cross build")
if(NOT EXISTS "${PLEXA_GOOGLETEST_SOURCE}/CMakeLists.txt")
  message(STATUS "No GoogleTest sources at ${PLEXA_GOOGLETEST_SOURCE}: tests left out of the cross build")
  set(PLEXA_BUILD_TESTS OFF CACHE BOOL "Build the test suites" FORCE)
  return()
endif()

include(FetchContent)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
FetchContent_Declare(googletest SOURCE_DIR "${PLEXA_GOOGLETEST_SOURCE}")
FetchContent_MakeAvailable(googletest)

# The names the installed package gives its targets.
foreach(lib gtest gtest_main gmock gmock_main)
  if(TARGET ${lib} AND NOT TARGET GTest::${lib})
    add_library(GTest::${lib} ALIAS ${lib})
  endif()
endforeach()

# find_package(GTest) looks here before its Find module: the targets exist.
file(WRITE "${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/gtest-config.cmake" "# GoogleTest built from source above\n")
file(WRITE "${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/gtest-config-version.cmake"
  "set(PACKAGE_VERSION 1)\nset(PACKAGE_VERSION_COMPATIBLE TRUE)\n")
