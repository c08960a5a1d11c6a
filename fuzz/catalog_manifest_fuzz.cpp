// The catalog manifest with its signature check. The first input byte picks the form:
//   even: the rest is a manifest the target signs with a fixed key of its own, so that the strict
//         reader and the validity rules behind the signature are reached;
//   odd:  the rest is manifest, signature and key text separated by NUL NUL, checked as given.

#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstdlib>

#include "base/hash.hpp"
#include "base/json.hpp"
#include "draft/catalog/manifest.hpp"
#include "draft/catalog/signature.hpp"
#include "fuzz/fuzz_support.hpp"

namespace catalog = tavo_draft::catalog;

namespace {

struct FixedKey {
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};
    std::string public_hex;

    FixedKey() {
        if (sodium_init() < 0) std::abort();
        std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
        seed.fill(0x5a);
        crypto_sign_seed_keypair(public_key.data(), secret_key.data(), seed.data());
        public_hex = tavo_base::to_hex(as_view(public_key.data(), public_key.size())) + "\n";
    }
    static std::string_view as_view(const unsigned char* bytes, std::size_t size) {
        return {reinterpret_cast<const char*>(bytes), size};
    }
    std::string sign_hex(std::string_view message) const {
        std::array<unsigned char, crypto_sign_BYTES> signature{};
        crypto_sign_detached(signature.data(), nullptr,
                             reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                             secret_key.data());
        return tavo_base::to_hex(as_view(signature.data(), signature.size()));
    }
};

const FixedKey& fixed_key() {
    static const FixedKey key;
    return key;
}

// Each set the manifest accepted is written and read back to the same record.
void check_sets(const catalog::CatalogManifest& manifest) {
    for (const catalog::CatalogSet& set : manifest.sets) {
        (void)set.compatible();
        auto text = set.to_json_text();
        if (!text) std::abort();
        auto node = tavo_base::json::parse_node(*text);
        if (!node) std::abort();
        auto again = catalog::CatalogSet::read_json(*node);
        if (!again || !(*again == set)) std::abort();
    }
}

void signed_manifest(std::string_view manifest) {
    const FixedKey& key = fixed_key();
    auto verified =
        catalog::verify_manifest_with_key(manifest, key.sign_hex(manifest), key.public_hex);
    // Behind a good signature the result is exactly the reader's and the rules' verdict.
    auto parsed = catalog::CatalogManifest::parse(manifest);
    const bool valid = manifest.size() <= catalog::k_max_manifest_bytes && parsed &&
                       catalog::validate_manifest(*parsed).has_value();
    if (verified.has_value() != valid) std::abort();
    if (verified) check_sets(*verified);
    if (parsed) {
        for (const catalog::CatalogSet& set : parsed->sets) {
            (void)catalog::check_digest(manifest, set.native.power);
        }
    }
}

void given_texts(std::string_view input) {
    const auto parts = tavo_fuzz::split(input, std::string_view("\0\0", 2));
    const std::string_view manifest = parts[0];
    const std::string_view signature = parts.size() > 1 ? parts[1] : std::string_view();
    const std::string_view key = parts.size() > 2 ? parts[2] : catalog::k_publisher_key;
    (void)catalog::verify_manifest_with_key(manifest, signature, key);
    (void)catalog::is_calendar_date(manifest);
    (void)catalog::rfc3339_offset_minutes(manifest);
}

}  // namespace

int tavo_fuzz::one_input(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view rest = tavo_fuzz::as_text(data + 1, size - 1);
    if (data[0] % 2 == 0) {
        signed_manifest(rest);
    } else {
        given_texts(rest);
    }
    return 0;
}
