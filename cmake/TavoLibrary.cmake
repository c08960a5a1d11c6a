include(TavoTestSuites)

option(TAVO_TESTS_UNOPTIMISED "Compile the GoogleTest binaries' own files without optimisation in Debug builds" ON)

# Headers almost every translation unit includes; nlohmann/json dominates compile time.
set(TAVO_PCH_HEADERS <nlohmann/json.hpp> <string> <vector> <optional> <expected> <filesystem>)

# tavo_library(NAME tavo_x SOURCES ... DEPS ...): one static library per folder, includes from the root.
function(tavo_library)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_library(${ARG_NAME} STATIC ${ARG_SOURCES})
  target_include_directories(${ARG_NAME} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_DEPS})
  target_precompile_headers(${ARG_NAME} PRIVATE ${TAVO_PCH_HEADERS})
  tavo_set_warnings(${ARG_NAME})
endfunction()

# tavo_tests(NAME tavo_x_tests SOURCES ... DEPS ...): one GoogleTest binary per library.
function(tavo_tests)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS" ${ARGN})
  if(NOT TAVO_BUILD_TESTS)
    return()
  endif()
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${ARG_NAME} PRIVATE TAVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  target_precompile_headers(${ARG_NAME} PRIVATE ${TAVO_PCH_HEADERS} <gtest/gtest.h>)
  if(TAVO_TESTS_UNOPTIMISED)
    # Test code only drives the libraries, which keep their optimisation; unoptimised, a test file
    # compiles in about two thirds of the time under the sanitizers.
    target_compile_options(${ARG_NAME} PRIVATE $<$<CONFIG:Debug>:-O0>)
  endif()
  tavo_set_warnings(${ARG_NAME})
  tavo_discover_tests(${ARG_NAME} TIMEOUT 120)
endfunction()
