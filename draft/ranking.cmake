# Pick ranking: rating records in use by the ranking, pool context, card facts and attributes, LCI
# facts and mechanics, the per-card score and the pack ranking.
list(APPEND TAVO_DRAFT_SOURCES
  ranking/card_attr.cpp
  ranking/facts.cpp
  ranking/suggestion.cpp
  ranking/pool_context.cpp
  ranking/lci_facts.cpp
  ranking/lci_facts_data.cpp
  ranking/lci_mechanics.cpp
  ranking/pick_score.cpp
  ranking/rank_pack.cpp)
list(APPEND TAVO_DRAFT_TEST_SOURCES
  ranking/suggestion_test.cpp
  ranking/pool_context_test.cpp
  ranking/facts_test.cpp
  ranking/lci_facts_test.cpp
  ranking/lci_mechanics_test.cpp
  ranking/pick_score_test.cpp
  ranking/rank_pack_test.cpp)
list(APPEND TAVO_DRAFT_DEPS tavo_base fmt::fmt)

# The built-in LCI facts document is assembled into the library (see lci_facts_data.cpp).
set_source_files_properties(ranking/lci_facts_data.cpp PROPERTIES
  COMPILE_DEFINITIONS "TAVO_LCI_FACTS_PATH=\"${CMAKE_CURRENT_SOURCE_DIR}/data/lci_facts.json\""
  OBJECT_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/data/lci_facts.json"
  SKIP_PRECOMPILE_HEADERS ON)
