# Rating sources: event names, the 17Lands fetch and cache, built-in archives, grades, the source
# policy, provider parsers, supplemental packs and rating source resolution.
list(APPEND TAVO_DRAFT_SOURCES
  event_name.cpp
  ratings_fetch.cpp
  rating_archives.cpp
  rating_archive_data.cpp
  source_policy.cpp
  provider_parsers.cpp
  tier_parsers.cpp
  supplemental_loader.cpp
  rating_grades.cpp
  resolve_ratings.cpp)
list(APPEND TAVO_DRAFT_TEST_SOURCES
  event_name_test.cpp
  ratings_fetch_test.cpp
  rating_archives_test.cpp
  source_policy_test.cpp
  provider_parsers_test.cpp
  supplemental_loader_test.cpp
  rating_grades_test.cpp
  resolve_ratings_test.cpp)
list(APPEND TAVO_DRAFT_DEPS tavo_base tavo_cards fmt::fmt)

# The built-in rating archives are assembled into the library (see rating_archive_data.cpp).
set(TAVO_RATING_ARCHIVE_DIR "${CMAKE_CURRENT_SOURCE_DIR}/data/ratings")
set(TAVO_RATING_ARCHIVES BLB FDN FIN LCI MKM MSH OTJ SOS TDM TLA TMT WOE)
list(TRANSFORM TAVO_RATING_ARCHIVES PREPEND "${TAVO_RATING_ARCHIVE_DIR}/" OUTPUT_VARIABLE TAVO_RATING_ARCHIVE_FILES)
list(TRANSFORM TAVO_RATING_ARCHIVE_FILES APPEND ".json")
set_source_files_properties(rating_archive_data.cpp PROPERTIES
  COMPILE_DEFINITIONS "TAVO_RATING_ARCHIVE_DIR=\"${TAVO_RATING_ARCHIVE_DIR}\""
  OBJECT_DEPENDS "${TAVO_RATING_ARCHIVE_FILES}"
  SKIP_PRECOMPILE_HEADERS ON)

# Build step: the embedded archives must parse with distinct card ids and names, else the build
# fails.
add_executable(tavo_rating_archives_check rating_archives_check.cpp)
target_link_libraries(tavo_rating_archives_check PRIVATE tavo_draft)
tavo_set_warnings(tavo_rating_archives_check)
set(tavo_rating_archives_stamp "${CMAKE_CURRENT_BINARY_DIR}/rating_archives_check.stamp")
add_custom_command(OUTPUT "${tavo_rating_archives_stamp}"
  COMMAND tavo_rating_archives_check
  COMMAND ${CMAKE_COMMAND} -E touch "${tavo_rating_archives_stamp}"
  DEPENDS tavo_rating_archives_check
  COMMENT "Checking the built-in rating archives")
add_custom_target(tavo_rating_archives_checked ALL DEPENDS "${tavo_rating_archives_stamp}")
