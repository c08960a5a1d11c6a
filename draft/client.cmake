# The catalog client: HTTPS fetch of the signed catalog, its cache file and the set loaders.
list(APPEND TAVO_DRAFT_SOURCES
  catalog/cache_record.cpp
  catalog/client.cpp
  catalog/client_loaders.cpp)
list(APPEND TAVO_DRAFT_TEST_SOURCES
  catalog/cache_record_test.cpp
  catalog/client_test.cpp
  catalog/client_loaders_test.cpp)
list(APPEND TAVO_DRAFT_DEPS tavo_base)
