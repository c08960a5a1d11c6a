# Match tracking and game state: deck state, object identity and the gameplay tracker.
list(APPEND TAVO_LOG_SOURCES
  byte_budget.cpp
  compact_writer.cpp
  deck_state.cpp
  object_rules.cpp
  gameplay_records.cpp
  gameplay_tracker.cpp
  gameplay_events.cpp)
list(APPEND TAVO_LOG_TEST_SOURCES
  deck_state_test.cpp
  gameplay_tracker_test.cpp)
