# Ratings: the rating record, consensus, supplemental records and the rating sources (event names,
# the 17Lands fetch and cache, built-in archives, grades, the source policy, provider parsers,
# supplemental packs and rating source resolution); shared field readers and lower-casing.
list(APPEND TAVO_DRAFT_SOURCES
  read_fields.cpp
  unicode_lower.cpp
  ratings/rating.cpp
  ratings/supplemental.cpp
  ratings/consensus.cpp
  ratings/event_name.cpp
  ratings/ratings_fetch.cpp
  ratings/folder_stamp.cpp
  ratings/rating_archives.cpp
  ratings/rating_archive_data.cpp
  ratings/source_policy.cpp
  ratings/provider_parsers.cpp
  ratings/tier_parsers.cpp
  ratings/supplemental_loader.cpp
  ratings/rating_grades.cpp
  ratings/resolve_ratings.cpp)
list(APPEND TAVO_DRAFT_TEST_SOURCES
  ratings/rating_test.cpp
  ratings/consensus_test.cpp
  ratings/supplemental_test.cpp
  ratings/event_name_test.cpp
  ratings/ratings_fetch_test.cpp
  ratings/rating_archives_test.cpp
  ratings/source_policy_test.cpp
  ratings/provider_parsers_test.cpp
  ratings/supplemental_loader_test.cpp
  ratings/rating_grades_test.cpp
  ratings/resolve_ratings_test.cpp)
list(APPEND TAVO_DRAFT_DEPS tavo_base tavo_cards fmt::fmt)

# The built-in rating archives are assembled into the library (see rating_archive_data.cpp).
set(TAVO_RATING_ARCHIVE_DIR "${CMAKE_CURRENT_SOURCE_DIR}/data/ratings")
set(TAVO_RATING_ARCHIVES BLB FDN FIN LCI MKM MSH OTJ SOS TDM TLA TMT WOE)
list(TRANSFORM TAVO_RATING_ARCHIVES PREPEND "${TAVO_RATING_ARCHIVE_DIR}/" OUTPUT_VARIABLE TAVO_RATING_ARCHIVE_FILES)
list(TRANSFORM TAVO_RATING_ARCHIVE_FILES APPEND ".json")
set_source_files_properties(ratings/rating_archive_data.cpp PROPERTIES
  COMPILE_DEFINITIONS "TAVO_RATING_ARCHIVE_DIR=\"${TAVO_RATING_ARCHIVE_DIR}\""
  OBJECT_DEPENDS "${TAVO_RATING_ARCHIVE_FILES}"
  SKIP_PRECOMPILE_HEADERS ON)

# Build step: the embedded archives must parse with distinct card ids and names, else the build
# fails.
add_executable(tavo_rating_archives_check ratings/rating_archives_check.cpp)
target_link_libraries(tavo_rating_archives_check PRIVATE tavo_draft)
tavo_set_warnings(tavo_rating_archives_check)
set(tavo_rating_archives_stamp "${CMAKE_CURRENT_BINARY_DIR}/rating_archives_check.stamp")
add_custom_command(OUTPUT "${tavo_rating_archives_stamp}"
  COMMAND tavo_rating_archives_check
  COMMAND ${CMAKE_COMMAND} -E touch "${tavo_rating_archives_stamp}"
  DEPENDS tavo_rating_archives_check
  COMMENT "Checking the built-in rating archives")
add_custom_target(tavo_rating_archives_checked ALL DEPENDS "${tavo_rating_archives_stamp}")
