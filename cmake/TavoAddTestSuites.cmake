# Run by CTest before the tests (see TavoTestSuites.cmake): lists a GoogleTest binary's tests and
# writes one CTest entry per suite, or per shard of a suite of more than PER_SHARD tests.
#
# An entry is named "Suite.*" (shards "Suite.*/1of3"...) and runs the binary with
# --gtest_filter=Suite.*; shards split the suite's tests with GoogleTest's own sharding variables.
# Its time limit is TIMEOUT per test it runs; its cost (CTest starts costly entries first) is its
# number of tests until CTest has measured it.

function(tavo_add_test_suites)
  cmake_parse_arguments(ARG "" "EXECUTABLE;EXECUTOR;CTEST_FILE;TIMEOUT;LABELS;PER_SHARD" "" ${ARGN})
  execute_process(COMMAND ${ARG_EXECUTOR} "${ARG_EXECUTABLE}" --gtest_list_tests
    OUTPUT_VARIABLE listing ERROR_VARIABLE listing_errors RESULT_VARIABLE status TIMEOUT 120)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "Listing the tests of ${ARG_EXECUTABLE} failed (${status}):\n"
      "${listing}${listing_errors}")
  endif()

  # "Suite.  # TypeParam = ..." opens a suite; each indented line under it is one test.
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(suites "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
      set(suite "${CMAKE_MATCH_1}")
      list(APPEND suites "${suite}")
      set(count_${suite} 0)
    elseif(line MATCHES "^  [^ ]" AND suite)
      math(EXPR count_${suite} "${count_${suite}} + 1")
    endif()
  endforeach()

  set(script "")
  foreach(suite IN LISTS suites)
    set(count ${count_${suite}})
    if(count EQUAL 0)
      continue()
    endif()
    math(EXPR shards "(${count} + ${ARG_PER_SHARD} - 1) / ${ARG_PER_SHARD}")
    math(EXPR per "(${count} + ${shards} - 1) / ${shards}")
    math(EXPR timeout "${ARG_TIMEOUT} * ${per}")
    math(EXPR last "${shards} - 1")
    foreach(index RANGE ${last})
      set(name "${suite}.*")
      set(environment "")
      if(shards GREATER 1)
        math(EXPR shown "${index} + 1")
        set(name "${suite}.*/${shown}of${shards}")
        set(environment "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index}")
      endif()
      set(command "")
      foreach(word IN LISTS ARG_EXECUTOR)
        string(APPEND command " [==[${word}]==]")
      endforeach()
      string(APPEND script
        "add_test([==[${name}]==]${command} [==[${ARG_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
        "set_tests_properties([==[${name}]==] PROPERTIES TIMEOUT ${timeout} COST ${per}"
        " ENVIRONMENT \"${environment}\"")
      if(ARG_LABELS)
        string(APPEND script " LABELS [==[${ARG_LABELS}]==]")
      endif()
      string(APPEND script ")\n")
    endforeach()
  endforeach()
  file(WRITE "${ARG_CTEST_FILE}" "${script}")
endfunction()
