# Included right after the top-level project() of the cross build.
#
# Debian ships these libraries for the build machine only, so the cross build
# makes its own from sources and presets what the areas' find_* calls look
# for; the areas' CMake files stay as they are.

# GoogleTest, from Debian's source package; find_package(GTest) gets it.
set(PLEXA_GOOGLETEST_SOURCE "/usr/src/googletest" CACHE PATH "GoogleTest sources for the cross build")
if(EXISTS "${PLEXA_GOOGLETEST_SOURCE}/CMakeLists.txt")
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
  file(WRITE "${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/gtest-config.cmake" "# GoogleTest built from source\n")
  file(WRITE "${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/gtest-config-version.cmake"
    "set(PACKAGE_VERSION 1)\nset(PACKAGE_VERSION_COMPATIBLE TRUE)\n")
else()
  message(STATUS "No GoogleTest sources at ${PLEXA_GOOGLETEST_SOURCE}: tests left out of the cross build")
  set(PLEXA_BUILD_TESTS OFF CACHE BOOL "Build the test suites" FORCE)
endif()

# pugixml, from its Debian source package unpacked here by
# scripts/windows-test.sh; a static library under the name host/ looks for.
set(PLEXA_PUGIXML_SOURCE "${CMAKE_BINARY_DIR}/_deps/pugixml" CACHE PATH "pugixml sources for the cross build")
if(EXISTS "${PLEXA_PUGIXML_SOURCE}/src/pugixml.cpp")
  add_library(plexa_pugixml STATIC "${PLEXA_PUGIXML_SOURCE}/src/pugixml.cpp")
  target_include_directories(plexa_pugixml PUBLIC "${PLEXA_PUGIXML_SOURCE}/src")
  set(PUGIXML_LIB plexa_pugixml CACHE STRING "pugixml for the cross build" FORCE)
  set(PUGIXML_INCLUDE "${PLEXA_PUGIXML_SOURCE}/src" CACHE PATH "pugixml headers for the cross build" FORCE)
else()
  message(STATUS "No pugixml sources at ${PLEXA_PUGIXML_SOURCE}: scripts/windows-test.sh fetches them")
endif()

# CLI11 is header-only and portable: offer the build machine's headers, and
# only them, not the rest of its include directory.
if(EXISTS /usr/include/CLI/CLI.hpp)
  set(plexa_cli11_dir "${CMAKE_BINARY_DIR}/_deps/cli11-include")
  file(MAKE_DIRECTORY "${plexa_cli11_dir}")
  if(NOT EXISTS "${plexa_cli11_dir}/CLI")
    file(CREATE_LINK /usr/include/CLI "${plexa_cli11_dir}/CLI" SYMBOLIC)
  endif()
  set(CLI11_INCLUDE "${plexa_cli11_dir}" CACHE PATH "CLI11 headers for the cross build" FORCE)
endif()

# nlohmann-json is header-only as well: the same, for its headers alone.
if(EXISTS /usr/include/nlohmann/json.hpp)
  set(plexa_json_dir "${CMAKE_BINARY_DIR}/_deps/nlohmann-include")
  file(MAKE_DIRECTORY "${plexa_json_dir}")
  if(NOT EXISTS "${plexa_json_dir}/nlohmann")
    file(CREATE_LINK /usr/include/nlohmann "${plexa_json_dir}/nlohmann" SYMBOLIC)
  endif()
  set(NLOHMANN_JSON_INCLUDE "${plexa_json_dir}" CACHE PATH "nlohmann-json headers for the cross build" FORCE)
endif()

# The built files themselves: only system DLLs imported, the module's four
# exports and nothing else.
if(NOT DEFINED PLEXA_BUILD_TESTS OR PLEXA_BUILD_TESTS)
  add_test(NAME windows_binaries
    COMMAND bash "${CMAKE_CURRENT_LIST_DIR}/check-windows-binaries.sh" "${CMAKE_BINARY_DIR}/bin")
endif()
