# The practice draft: seeded deal, table replay, bot picks and validation.
list(APPEND TAVO_DRAFT_SOURCES
  sim/sim_draft.cpp
  sim/sim_pick.cpp)
list(APPEND TAVO_DRAFT_TEST_SOURCES
  sim/sim_draft_test.cpp)
list(APPEND TAVO_DRAFT_DEPS tavo_base)
