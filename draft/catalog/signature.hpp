#pragma once
// Ed25519 verification of the catalog manifest: the only road to a `CatalogManifest`.

#include <string_view>

#include "base/result.hpp"
#include "draft/catalog/manifest.hpp"

namespace tavo_draft::catalog {

inline constexpr std::size_t k_max_manifest_bytes = 262'144;

// The catalog publisher's Ed25519 public key (the trust anchor; a public value, not a secret):
// 64 lower-case hex characters and a line feed. A key rotation replaces it together with the
// built-in catalog signed by the new key.
inline constexpr std::string_view k_publisher_key =
    "829ab44a2a9b3ccbc8b5e126397a93a14f89ffe60a39eee04d77865c41749149\n";

// Size limit, key and signature forms, then strict Ed25519 over the exact manifest bytes.
tavo_base::Result<void> verify_manifest_signature(std::string_view manifest_text,
                                                  std::string_view signature_text,
                                                  std::string_view public_key_text);

// The signature check, then the strict reading and `validate_manifest`.
tavo_base::Result<CatalogManifest> verify_manifest_with_key(std::string_view manifest_text,
                                                            std::string_view signature_text,
                                                            std::string_view public_key_text);

}  // namespace tavo_draft::catalog
