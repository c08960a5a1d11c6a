# The Engine: the application state object, its records and the operations behind the commands.
find_package(ICU REQUIRED COMPONENTS uc)
list(APPEND TAVO_OVERLAY_SOURCES
  engine/engine.cpp
  engine/engine_records.cpp
  engine/event_kind.cpp
  engine/history_file.cpp
  engine/match_record.cpp
  engine/rank_point.cpp
  engine/replay_card.cpp
  engine/review_facts.cpp
  engine/draft_ratings.cpp
  engine/native_observations.cpp
  engine/live_catalog.cpp
  engine/engine_ratings.cpp
  engine/game_card_view.cpp
  engine/deck_view.cpp
  engine/gameplay_view.cpp
  engine/draft_view.cpp
  engine/pick_comparison.cpp
  engine/lane_fit.cpp
  engine/draft_events.cpp
  engine/pack_pipeline.cpp
  engine/draft_capture_engine.cpp
  engine/pending_pack.cpp
  engine/sim_payload.cpp)
list(APPEND TAVO_OVERLAY_TEST_SOURCES
  engine/engine_test.cpp
  engine/engine_records_test.cpp
  engine/event_kind_test.cpp
  engine/history_records_test.cpp
  engine/review_facts_test.cpp
  engine/draft_ratings_test.cpp
  engine/native_observations_test.cpp
  engine/live_catalog_test.cpp
  engine/sample_draft_advice_test.cpp
  engine/engine_ratings_test.cpp
  engine/live_views_test.cpp
  engine/draft_pipeline_test.cpp
  engine/draft_capture_engine_test.cpp
  engine/sim_payload_test.cpp)
list(APPEND TAVO_OVERLAY_DEPS tavo_cards tavo_log tavo_draft ICU::uc)
# The product's card-asset host, where the pages may load card images besides the card-image
# host: a deployment setting ("https://host/"); empty: none.
set(TAVO_CARD_ASSET_PREFIX "" CACHE STRING "Card-asset image address prefix (https://host/), empty: none")
set_source_files_properties(engine/replay_card.cpp PROPERTIES COMPILE_DEFINITIONS
  "TAVO_CARD_ASSET_PREFIX=\"${TAVO_CARD_ASSET_PREFIX}\"")
