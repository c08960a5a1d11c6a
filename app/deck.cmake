# Deck building and deck statistics: pool cards, build options, live potential builds, the draft
# deck summary, deck statistics and card resolution.
list(APPEND TAVO_OVERLAY_SOURCES
  deck/deck_json.cpp
  deck/pool_cards.cpp
  deck/build_options.cpp
  deck/potential_builds.cpp
  deck/deck_stats.cpp
  deck/draft_deck_summary.cpp
  deck/card_resolution.cpp
  deck/engine_deck.cpp
  deck/saved_deck.cpp
  engine/mechanic_labels.cpp
  engine/copy_value.cpp)
list(APPEND TAVO_OVERLAY_TEST_SOURCES
  deck/pool_cards_test.cpp
  deck/build_options_test.cpp
  deck/potential_builds_test.cpp
  deck/deck_stats_test.cpp
  deck/draft_deck_summary_test.cpp
  deck/engine_deck_test.cpp
  deck/saved_deck_test.cpp
  engine/mechanic_labels_test.cpp
  engine/copy_value_test.cpp)
list(APPEND TAVO_OVERLAY_DEPS tavo_cards tavo_draft tavo_log fmt::fmt)
