# Replay recording: the records of a recorded game and the recorder that keeps each game within
# the limits of a replay file.
list(APPEND TAVO_LOG_SOURCES
  replay_records.cpp
  replay_recorder.cpp)
list(APPEND TAVO_LOG_TEST_SOURCES
  replay_records_test.cpp
  replay_recorder_test.cpp)
