# The built-in catalog publication and the built-in power documents: embedded data, their
# readers, the build-time verification of the signed catalog and the offline signer.
list(APPEND TAVO_DRAFT_SOURCES
  builtin/builtin_data.cpp
  builtin/bundled_catalog.cpp
  builtin/bundled_power.cpp
  builtin/builtin_check.cpp)
list(APPEND TAVO_DRAFT_TEST_SOURCES
  builtin/bundled_catalog_test.cpp
  builtin/bundled_power_test.cpp
  builtin/builtin_check_test.cpp)
list(APPEND TAVO_DRAFT_DEPS tavo_base fmt::fmt PkgConfig::SODIUM)

# The publisher key is a build setting; by default it is the key committed with the signed data
# (a key rotation replaces both together, see tools/builtin_catalog/README.md).
set(TAVO_BUILTIN_DIR "${CMAKE_CURRENT_SOURCE_DIR}/data/builtin")
set(TAVO_CATALOG_PUBLISHER_KEY "" CACHE STRING
    "Ed25519 public key (64 lower-case hex) the catalog is verified against; empty: ${TAVO_BUILTIN_DIR}/publisher-key.hex")
if(TAVO_CATALOG_PUBLISHER_KEY)
  set(tavo_publisher_key "${TAVO_CATALOG_PUBLISHER_KEY}")
else()
  file(READ "${TAVO_BUILTIN_DIR}/publisher-key.hex" tavo_publisher_key)
  string(STRIP "${tavo_publisher_key}" tavo_publisher_key)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${TAVO_BUILTIN_DIR}/publisher-key.hex")
endif()
string(LENGTH "${tavo_publisher_key}" tavo_publisher_key_length)
if(NOT tavo_publisher_key MATCHES "^[0-9a-f]+$" OR NOT tavo_publisher_key_length EQUAL 64)
  message(FATAL_ERROR "TAVO_CATALOG_PUBLISHER_KEY must be 64 lower-case hex characters")
endif()

set(TAVO_BUILTIN_FILES catalog.json fra_v2.json hob_v2.json lci_facts.json)
list(TRANSFORM TAVO_BUILTIN_FILES PREPEND "${TAVO_BUILTIN_DIR}/")
set_source_files_properties(builtin/builtin_data.cpp PROPERTIES
  COMPILE_DEFINITIONS "TAVO_BUILTIN_DIR=\"${TAVO_BUILTIN_DIR}\";TAVO_CATALOG_PUBLISHER_KEY=\"${tavo_publisher_key}\""
  OBJECT_DEPENDS "${TAVO_BUILTIN_FILES}"
  SKIP_PRECOMPILE_HEADERS ON)

# Build step: the embedded catalog must verify against the built-in key, else the build fails.
add_executable(tavo_builtin_check builtin/check_main.cpp)
target_link_libraries(tavo_builtin_check PRIVATE tavo_draft)
tavo_set_warnings(tavo_builtin_check)
set(tavo_builtin_stamp "${CMAKE_CURRENT_BINARY_DIR}/builtin_check.stamp")
add_custom_command(OUTPUT "${tavo_builtin_stamp}"
  COMMAND tavo_builtin_check
  COMMAND ${CMAKE_COMMAND} -E touch "${tavo_builtin_stamp}"
  DEPENDS tavo_builtin_check
  COMMENT "Verifying the built-in catalog against the publisher key")
add_custom_target(tavo_builtin_catalog_check ALL DEPENDS "${tavo_builtin_stamp}")

# The tests run the check program on re-signed data, run the signer and search the built files
# for key seeds.
set_source_files_properties(builtin/builtin_check_test.cpp PROPERTIES
  COMPILE_DEFINITIONS "TAVO_BUILTIN_CHECK=\"$<TARGET_FILE:tavo_builtin_check>\";TAVO_DRAFT_LIBRARY=\"$<TARGET_FILE:tavo_draft>\";TAVO_CATALOG_SIGN=\"$<TARGET_FILE:tavo_catalog_sign>\"")
function(tavo_builtin_order_tests)
  if(TARGET tavo_draft_tests)
    add_dependencies(tavo_draft_tests tavo_builtin_catalog_check tavo_catalog_sign)
  endif()
endfunction()
cmake_language(DEFER CALL tavo_builtin_order_tests)

# The offline signer of the built-in catalog (tools/builtin_catalog); never linked into the program.
add_executable(tavo_catalog_sign ${CMAKE_SOURCE_DIR}/tools/builtin_catalog/catalog_sign.cpp)
target_link_libraries(tavo_catalog_sign PRIVATE tavo_base PkgConfig::SODIUM)
tavo_set_warnings(tavo_catalog_sign)

# Benchmark of the cached built-in catalog and of built-in power catalogs for one pack.
if(TAVO_BUILD_BENCH)
  add_executable(tavo_bench_builtin ${CMAKE_SOURCE_DIR}/bench/builtin_bench.cpp)
  target_link_libraries(tavo_bench_builtin PRIVATE tavo_draft)
  tavo_set_warnings(tavo_bench_builtin)
endif()
