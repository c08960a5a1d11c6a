# Draft journal: the draft records, their file form, recompute, the store and live capture.
list(APPEND TAVO_OVERLAY_SOURCES
  draft_replay/draft_records.cpp
  draft_replay/recompute.cpp
  draft_replay/draft_replay_journal.cpp
  draft_replay/draft_capture.cpp
  draft_replay/draft_merge.cpp
  draft_replay/draft_log_import.cpp
  draft_replay/draft_import.cpp
  draft_replay/draft_run_link.cpp
  draft_replay/draft_commands.cpp)
list(APPEND TAVO_OVERLAY_TEST_SOURCES
  draft_replay/draft_records_test.cpp
  draft_replay/recompute_test.cpp
  draft_replay/draft_replay_journal_test.cpp
  draft_replay/draft_capture_test.cpp
  draft_replay/draft_merge_test.cpp
  draft_replay/draft_log_import_test.cpp
  draft_replay/draft_log_forms_test.cpp
  draft_replay/draft_import_test.cpp
  draft_replay/draft_run_link_test.cpp)
list(APPEND TAVO_OVERLAY_DEPS tavo_log tavo_draft)
