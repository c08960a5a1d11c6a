# Match history and personal statistics: the recorded decks of a match, the history view with its
# Limited runs, Limited performance, the personal profile with its filter and the draft-to-run
# association, and the dashboard's history commands.
list(APPEND TAVO_OVERLAY_SOURCES
  history/history_decks.cpp
  history/match_history.cpp
  history/profile_filter.cpp
  history/limited_performance.cpp
  history/draft_association.cpp
  history/profile_archetypes.cpp
  history/profile_cards.cpp
  history/personal_profile.cpp
  history/profile_command.cpp
  history/history_commands.cpp)
list(APPEND TAVO_OVERLAY_TEST_SOURCES
  history/history_decks_test.cpp
  history/match_history_test.cpp
  history/profile_filter_test.cpp
  history/limited_performance_test.cpp
  history/draft_association_test.cpp
  history/personal_profile_test.cpp
  history/profile_command_test.cpp)
