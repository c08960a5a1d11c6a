# Replays: the private store of recorded games with their bookmarks and notes, the digests that
# identify a recorded moment, and the import of games from the game log.
list(APPEND TAVO_OVERLAY_SOURCES
  replay/replay_digest.cpp
  replay/replay_file.cpp
  replay/bookmark_records.cpp
  replay/replay_store.cpp
  replay/bookmark_store.cpp
  replay/replay_import.cpp)
# Recorded games read back: the game log, the frame view, and the replay commands.
list(APPEND TAVO_OVERLAY_SOURCES
  replay/recorded_cards.cpp
  replay/game_log.cpp
  replay/replay_frame_view.cpp
  replay/replay_lock_order.cpp
  replay/replay_commands.cpp
  replay/saved_match_commands.cpp)
list(APPEND TAVO_OVERLAY_TEST_SOURCES
  replay/replay_digest_test.cpp
  replay/replay_store_test.cpp
  replay/bookmark_store_test.cpp
  replay/replay_import_test.cpp
  replay/game_log_test.cpp
  replay/replay_frame_view_test.cpp
  replay/replay_commands_test.cpp)
list(APPEND TAVO_OVERLAY_DEPS tavo_log fmt::fmt)
