# Card sources: where the game's card database is, the card API client and the card metadata
# backfill that the Engine runs before it shows or scores cards.
list(APPEND TAVO_OVERLAY_SOURCES
  card_sources/arena_location.cpp
  card_sources/scryfall_card.cpp
  card_sources/scryfall_client.cpp
  card_sources/card_metadata_backfill.cpp)
list(APPEND TAVO_OVERLAY_TEST_SOURCES
  card_sources/arena_location_test.cpp
  card_sources/scryfall_card_test.cpp
  card_sources/scryfall_client_test.cpp
  card_sources/card_metadata_backfill_test.cpp)
list(APPEND TAVO_OVERLAY_DEPS tavo_cards fmt::fmt)

# The client tests answer from a loopback HTTP server; the test binary exists only once the
# application folder has been read, so the link is made at its end.
function(tavo_card_sources_link_test_server)
  if(TARGET tavo_overlay_tests)
    target_link_libraries(tavo_overlay_tests PRIVATE PkgConfig::HTTPLIB)
  endif()
endfunction()
cmake_language(DEFER CALL tavo_card_sources_link_test_server)
