# Ratings, pick records, pool context, source consensus, LCI facts and the pack ranking.
list(APPEND TAVO_DRAFT_SOURCES
  rating.cpp
  read_fields.cpp)
list(APPEND TAVO_DRAFT_TEST_SOURCES
  rating_test.cpp)
list(APPEND TAVO_DRAFT_DEPS tavo_base fmt::fmt)
