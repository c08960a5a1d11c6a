# Replay recording: the records of a recorded game and the recorder that keeps each game within
# the limits of a replay file.
list(APPEND TAVO_LOG_SOURCES
  frame_text.cpp
  replay_records.cpp
  replay_recorder.cpp)
list(APPEND TAVO_LOG_TEST_SOURCES
  frame_text_test.cpp
  replay_records_test.cpp
  replay_recorder_test.cpp)
