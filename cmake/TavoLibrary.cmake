include(TavoTestSuites)

option(TAVO_TESTS_UNOPTIMISED "Compile the GoogleTest binaries' own files without optimisation in Debug builds" ON)

# Headers almost every translation unit includes; nlohmann/json dominates compile time.
set(TAVO_PCH_HEADERS <nlohmann/json.hpp> <string> <vector> <optional> <expected> <filesystem>)

# Test binaries compile their files in batches: one translation unit per few test files, so the
# inline and template code of GoogleTest, nlohmann::json and our headers, which every test file
# instantiates again, is generated (and instrumented by the sanitizers) once per batch instead of
# once per file. File-local names of the files of one binary must therefore differ.
option(TAVO_UNITY_TESTS "Compile the test binaries' files in batches (unity build)" ON)
# Files per batch; 0 chooses from the processor count: 8, or fewer where a binary would otherwise
# have less than two batches per processor (so a many-core machine keeps its cores busy), but not
# fewer than 4. A test file's own names live in a namespace of its own where they would collide.
set(TAVO_TEST_BATCH_SIZE 0 CACHE STRING "Test files per unity batch (0: from the processor count)")

# tavo_processor_count(VAR): the processors this process may run on (`nproc`, which follows a CPU
# affinity such as `taskset -c 0,1`), else the machine's.
function(tavo_processor_count var)
  execute_process(COMMAND nproc OUTPUT_VARIABLE count OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE status ERROR_QUIET)
  if(NOT status EQUAL 0 OR NOT count MATCHES "^[1-9][0-9]*$")
    cmake_host_system_information(RESULT count QUERY NUMBER_OF_LOGICAL_CORES)
  endif()
  set(${var} ${count} PARENT_SCOPE)
endfunction()

# The libraries compile their files in batches too, for the same reason: a batch instantiates the
# templates of nlohmann::json and of our headers once. A file whose file-local names repeat those
# of another file of its library is marked SKIP_UNITY_BUILD_INCLUSION beside the library's source
# list and compiles on its own (as do files with compile definitions of their own).
option(TAVO_UNITY_LIBRARIES "Compile the libraries' files in batches (unity build)" ON)
set(TAVO_LIBRARY_BATCH_SIZE 0 CACHE STRING "Library files per unity batch (0: from the processor count)")

# tavo_unity_batches(TARGET SIZE): makes TARGET a unity build of batches of SIZE files; SIZE 0
# chooses as described for TAVO_TEST_BATCH_SIZE.
function(tavo_unity_batches target size)
  if(size LESS_EQUAL 0)
    tavo_processor_count(cores)
    get_target_property(sources ${target} SOURCES)
    list(LENGTH sources count)
    math(EXPR size "(${count} + 2 * ${cores} - 1) / (2 * ${cores})")
    if(size LESS 4)
      set(size 4)
    elseif(size GREATER 8)
      set(size 8)
    endif()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${size})
endfunction()

# tavo_batch_test_sources(TARGET): makes the test binary TARGET a unity build, as described above.
function(tavo_batch_test_sources target)
  if(TAVO_UNITY_TESTS)
    tavo_unity_batches(${target} ${TAVO_TEST_BATCH_SIZE})
  endif()
endfunction()

# tavo_library(NAME tavo_x SOURCES ... DEPS ...): one static library per folder, includes from the root.
function(tavo_library)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_library(${ARG_NAME} STATIC ${ARG_SOURCES})
  target_include_directories(${ARG_NAME} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_DEPS})
  target_precompile_headers(${ARG_NAME} PRIVATE ${TAVO_PCH_HEADERS})
  tavo_set_warnings(${ARG_NAME})
  if(TAVO_UNITY_LIBRARIES)
    tavo_unity_batches(${ARG_NAME} ${TAVO_LIBRARY_BATCH_SIZE})
  endif()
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
  tavo_batch_test_sources(${ARG_NAME})
  tavo_discover_tests(${ARG_NAME} TIMEOUT 120)
endfunction()
