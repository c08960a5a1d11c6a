# Ratings, pick records, pool context, source consensus, LCI facts and the pack ranking.
list(APPEND TAVO_DRAFT_SOURCES
  rating.cpp
  read_fields.cpp
  card_attr.cpp
  facts.cpp
  suggestion.cpp
  pool_context.cpp
  supplemental.cpp
  consensus.cpp
  unicode_lower.cpp
  lci_facts.cpp
  lci_facts_data.cpp
  lci_mechanics.cpp
  pick_score.cpp
  rank_pack.cpp)
list(APPEND TAVO_DRAFT_TEST_SOURCES
  rating_test.cpp
  suggestion_test.cpp
  pool_context_test.cpp
  consensus_test.cpp
  supplemental_test.cpp
  facts_test.cpp
  lci_facts_test.cpp
  lci_mechanics_test.cpp
  pick_score_test.cpp
  rank_pack_test.cpp)
list(APPEND TAVO_DRAFT_DEPS tavo_base fmt::fmt)

# The built-in LCI facts document is assembled into the library (see lci_facts_data.cpp).
set_source_files_properties(lci_facts_data.cpp PROPERTIES
  COMPILE_DEFINITIONS "TAVO_LCI_FACTS_PATH=\"${CMAKE_CURRENT_SOURCE_DIR}/data/lci_facts.json\""
  OBJECT_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/data/lci_facts.json"
  SKIP_PRECOMPILE_HEADERS ON)
