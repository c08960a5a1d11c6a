#pragma once
// The built-in catalog publication, the built-in power documents and the publisher key, linked
// into the program as read-only data.

#include <string_view>

namespace tavo_draft::builtin {

// The signed catalog: {"manifest_text", "payloads", "signature"}.
std::string_view catalog_document();
// Power bundles of FRA and HOB, and the card-facts bundle of LCI.
std::string_view fra_v2_document();
std::string_view hob_v2_document();
std::string_view lci_facts_document();

// The catalog publisher's Ed25519 public key as 64 lower-case hex characters and a line feed: the
// build setting TAVO_CATALOG_PUBLISHER_KEY, by default the key committed with the built-in
// catalog. A public value, the trust anchor of every catalog manifest.
std::string_view publisher_key();

}  // namespace tavo_draft::builtin
