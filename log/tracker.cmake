# Match tracking and game state: the match tracker with its game state, deck snapshot, library
# checks and recording hooks, the deck snapshot records and the gameplay tracker.
list(APPEND TAVO_LOG_SOURCES
  byte_budget.cpp
  compact_writer.cpp
  deck_state.cpp
  object_rules.cpp
  gameplay_records.cpp
  gameplay_tracker.cpp
  gameplay_events.cpp
  match_tracker.cpp
  game_state.cpp
  game_messages.cpp
  gameplay_context.cpp
  deck_snapshot.cpp
  library_check.cpp
  recording.cpp
  read_outcome.cpp)
list(APPEND TAVO_LOG_TEST_SOURCES
  deck_state_test.cpp
  id_map_test.cpp
  object_table_test.cpp
  gameplay_tracker_test.cpp
  match_tracker_test.cpp
  sample_game_test.cpp
  read_outcome_test.cpp)
