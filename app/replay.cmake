# Replays: the private store of recorded games with their bookmarks and notes, the digests that
# identify a recorded moment, and the import of games from the game log.
list(APPEND TAVO_OVERLAY_SOURCES
  replay/replay_digest.cpp
  replay/replay_file.cpp
  replay/bookmark_records.cpp
  replay/replay_store.cpp
  replay/bookmark_store.cpp
  replay/replay_import.cpp)
list(APPEND TAVO_OVERLAY_TEST_SOURCES
  replay/replay_digest_test.cpp
  replay/replay_store_test.cpp
  replay/bookmark_store_test.cpp
  replay/replay_import_test.cpp)
list(APPEND TAVO_OVERLAY_DEPS tavo_log fmt::fmt)
