/*
 * Checks a detached Ed25519 signature over the manifest text and only then parses and validates
 * the manifest. Key and signature arrive as hex text and are decoded before libsodium sees them.
 * The signature covers the manifest bytes exactly as given, so the text must not be trimmed or
 * reformatted before the call.
 */
#include "draft/catalog/signature.hpp"

#include <sodium.h>

#include <mutex>

#include "base/hash.hpp"
#include "base/text.hpp"
#include "draft/catalog/text_rules.hpp"

namespace tavo_draft::catalog {

using tavo_base::fail;
using tavo_base::Result;

namespace {

// sodium_init must have run before the other libsodium calls here; call_once makes concurrent
// first callers wait for it.
void ensure_sodium() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (sodium_init() < 0) tavo_base::panic("libsodium failed to initialise");
    });
}

// Trims, checks the exact lower-case hex form and decodes it.
Result<std::string> read_hex(std::string_view text, std::size_t length, std::string_view label) {
    // Surrounding white space, such as a final newline, is allowed; upper-case digits and other
    // lengths are not.
    const std::string_view trimmed = tavo_base::text::trim(text);
    if (!tavo_base::is_lower_hex(trimmed, length)) {
        return fail("invalid " + std::string(label) + " hex");
    }
    return decode_hex(label, trimmed);
}

// Only a view of the same bytes: the string behind it must outlive the use of the pointer.
const unsigned char* bytes_of(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

Result<void> verify_manifest_signature(std::string_view manifest_text,
                                       std::string_view signature_text,
                                       std::string_view public_key_text) {
    if (manifest_text.size() > k_max_manifest_bytes) return fail("manifest exceeds 256 KiB");
    // Two hex digits per byte: 64 for the 32-byte key and 128 for the 64-byte signature.
    const std::string key = TAVO_TRY(read_hex(public_key_text, 2 * crypto_sign_PUBLICKEYBYTES,
                                              "public key"));
    const std::string signature =
        TAVO_TRY(read_hex(signature_text, 2 * crypto_sign_BYTES, "signature"));
    ensure_sodium();
    // Canonical encoding, on the curve, in the prime-order group, not of small order.
    if (crypto_core_ed25519_is_valid_point(bytes_of(key)) != 1) {
        return fail("invalid public key: not a valid Ed25519 point of the prime-order group");
    }
    // libsodium refuses non-canonical S and small-order R or keys.
    if (crypto_sign_verify_detached(bytes_of(signature), bytes_of(manifest_text),
                                    manifest_text.size(), bytes_of(key)) != 0) {
        return fail("manifest signature verification failed");
    }
    return {};
}

Result<CatalogManifest> verify_manifest_with_key(std::string_view manifest_text,
                                                 std::string_view signature_text,
                                                 std::string_view public_key_text) {
    // Must stay ahead of the parse, so that text with a failing signature never reaches the
    // parser.
    TAVO_TRY(verify_manifest_signature(manifest_text, signature_text, public_key_text));
    auto manifest = CatalogManifest::parse(manifest_text);
    if (!manifest) return fail("invalid manifest: " + manifest.error());
    TAVO_TRY(validate_manifest(*manifest));
    return manifest;
}

}  // namespace tavo_draft::catalog
