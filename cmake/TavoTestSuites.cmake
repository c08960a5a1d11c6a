# Registration of GoogleTest binaries with CTest.
#
# With TAVO_TEST_PER_SUITE (the default), CTest runs one process per test suite, or per shard of a
# suite of more than TAVO_TESTS_PER_SHARD tests, instead of one per test: a sanitizer build of a
# large test binary takes over a second to start, which over a thousand tests is most of the run.
# The tests of a suite run in the order they are listed, as in a plain run of the binary. A failure
# fails its suite's CTest entry; the output names the failing tests ("[  FAILED  ] Suite.test").
# Switched off, every test is its own CTest entry, as gtest_discover_tests registers them. The
# binaries that open real windows register each test on its own (gtest_discover_tests).
option(TAVO_TEST_PER_SUITE "Run each GoogleTest suite (or shard of one) in one CTest process" ON)
set(TAVO_TESTS_PER_SHARD 25 CACHE STRING "Tests per CTest process of a large suite")

set(TAVO_ADD_TEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/TavoAddTestSuites.cmake)

# tavo_discover_tests(TARGET [TIMEOUT seconds-per-test] [LABELS ...]): registers the binary's tests
# when CTest starts (the list is read from the built binary, like DISCOVERY_MODE PRE_TEST).
function(tavo_discover_tests target)
  cmake_parse_arguments(ARG "" "TIMEOUT" "LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(properties TIMEOUT ${ARG_TIMEOUT})
  if(ARG_LABELS)
    list(APPEND properties LABELS ${ARG_LABELS})
  endif()
  if(NOT TAVO_TEST_PER_SUITE)
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST PROPERTIES ${properties})
    return()
  endif()
  get_property(executor TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR)
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites")
  set(tests_file "${base}_tests.cmake")
  string(CONCAT content
    "if(EXISTS [==[$<TARGET_FILE:${target}>]==])\n"
    "  if(NOT EXISTS [==[${tests_file}]==] OR\n"
    "     NOT [==[${tests_file}]==] IS_NEWER_THAN [==[$<TARGET_FILE:${target}>]==] OR\n"
    "     NOT [==[${tests_file}]==] IS_NEWER_THAN [==[${TAVO_ADD_TEST_SUITES_SCRIPT}]==])\n"
    "    include([==[${TAVO_ADD_TEST_SUITES_SCRIPT}]==])\n"
    "    tavo_add_test_suites(\n"
    "      EXECUTABLE [==[$<TARGET_FILE:${target}>]==]\n"
    "      EXECUTOR [==[${executor}]==]\n"
    "      CTEST_FILE [==[${tests_file}]==]\n"
    "      TIMEOUT [==[${ARG_TIMEOUT}]==]\n"
    "      LABELS [==[${ARG_LABELS}]==]\n"
    "      PER_SHARD [==[${TAVO_TESTS_PER_SHARD}]==])\n"
    "  endif()\n"
    "  include([==[${tests_file}]==])\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  file(GENERATE OUTPUT "${base}_include.cmake" CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_include.cmake")
endfunction()
