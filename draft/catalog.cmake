# The signed power catalog's records: manifest and signature, payloads, evidence and snapshots.
list(APPEND TAVO_DRAFT_SOURCES
  catalog/text_rules.cpp
  catalog/canonical_json.cpp
  catalog/bundle_hash.cpp
  catalog/manifest.cpp
  catalog/signature.cpp
  catalog/evidence.cpp
  catalog/power_catalog.cpp
  catalog/catalog_derivations.cpp
  catalog/power.cpp
  catalog/metadata.cpp
  catalog/snapshot.cpp)
list(APPEND TAVO_DRAFT_TEST_SOURCES
  catalog/bundle_hash_test.cpp
  catalog/manifest_test.cpp
  catalog/signature_test.cpp
  catalog/evidence_test.cpp
  catalog/power_catalog_test.cpp
  catalog/catalog_derivations_test.cpp
  catalog/power_test.cpp
  catalog/metadata_test.cpp
  catalog/snapshot_test.cpp)
list(APPEND TAVO_DRAFT_DEPS tavo_base fmt::fmt PkgConfig::SODIUM)
