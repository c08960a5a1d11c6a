# The catalog service: binding of shared snapshots to the game's card ids, the published catalog
# with its refresh jobs, lookups for drafts, and catalog data for the simulator and card store.
list(APPEND TAVO_DRAFT_SOURCES
  service/arena_binding.cpp
  service/limited_event.cpp
  service/catalog_service.cpp
  service/catalog_data.cpp)
list(APPEND TAVO_DRAFT_TEST_SOURCES
  service/arena_binding_test.cpp
  service/catalog_service_test.cpp
  service/catalog_lookup_test.cpp
  service/catalog_data_test.cpp)
list(APPEND TAVO_DRAFT_DEPS tavo_base tavo_cards fmt::fmt)
