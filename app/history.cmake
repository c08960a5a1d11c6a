# Match history and personal statistics: the recorded decks of a match, the history view with its
# Limited runs, Limited performance, the personal profile with its filter and the draft-to-run
# association, and the dashboard's history commands.
list(APPEND TAVO_OVERLAY_SOURCES
  history/history_decks.cpp)
list(APPEND TAVO_OVERLAY_TEST_SOURCES
  history/history_decks_test.cpp)
