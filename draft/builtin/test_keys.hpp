#pragma once
// Test support: Ed25519 key pairs made at run time, publications signed with them, and the fixed
// test seeds of the tree, which a test proves absent from every shipped file.

#include <sodium.h>

#include <array>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/hash.hpp"
#include "draft/builtin/bundled_catalog.hpp"

namespace tavo_draft::builtin::testing {

using Seed = std::array<unsigned char, crypto_sign_SEEDBYTES>;

// The fixed seeds that test code of the tree signs with (the catalog manifest fuzz target fills
// its seed with 0x5a). Add every new one here.
inline std::vector<Seed> fixed_test_seeds() {
    Seed fuzz_seed{};
    fuzz_seed.fill(0x5a);
    return {fuzz_seed};
}

// What a fixed test key leaves in a file that holds it: its seed and its public key, each as raw
// bytes and as lower-case hex.
inline std::vector<std::string> fixed_test_key_traces() {
    if (sodium_init() < 0) std::abort();
    std::vector<std::string> traces;
    for (const Seed& seed : fixed_test_seeds()) {
        std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
        std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};
        crypto_sign_seed_keypair(public_key.data(), secret_key.data(), seed.data());
        for (const std::string& raw :
             {std::string(reinterpret_cast<const char*>(seed.data()), seed.size()),
              std::string(reinterpret_cast<const char*>(public_key.data()), public_key.size())}) {
            traces.push_back(raw);
            traces.push_back(tavo_base::to_hex(raw));
        }
    }
    return traces;
}

class RunTimeKey {
  public:
    RunTimeKey() {
        if (sodium_init() < 0) std::abort();
        randombytes_buf(m_seed.data(), m_seed.size());
        crypto_sign_seed_keypair(m_public.data(), m_secret.data(), m_seed.data());
    }
    ~RunTimeKey() {
        sodium_memzero(m_secret.data(), m_secret.size());
        sodium_memzero(m_seed.data(), m_seed.size());
    }
    RunTimeKey(const RunTimeKey&) = delete;
    RunTimeKey& operator=(const RunTimeKey&) = delete;

    // As the built-in key is written: hex and a line feed.
    std::string public_text() const { return hex(m_public.data(), m_public.size()) + "\n"; }
    std::string sign_hex(std::string_view message) const {
        std::array<unsigned char, crypto_sign_BYTES> signature{};
        crypto_sign_detached(signature.data(), nullptr,
                             reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                             m_secret.data());
        return hex(signature.data(), signature.size());
    }

  private:
    static std::string hex(const unsigned char* bytes, std::size_t size) {
        return tavo_base::to_hex(std::string_view(reinterpret_cast<const char*>(bytes), size));
    }
    Seed m_seed{};
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> m_public{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> m_secret{};
};

// The program's own publication, whose manifest the tests change and sign again.
inline catalog::BundledParts builtin_parts() {
    return *catalog::bundled_parts();
}

inline nlohmann::json manifest_json(const catalog::BundledParts& parts) {
    return nlohmann::json::parse(parts.manifest_text);
}

// Replaces the manifest and signs it with `key`.
inline void resign(catalog::BundledParts& parts, const nlohmann::json& manifest,
                   const RunTimeKey& key) {
    parts.manifest_text = manifest.dump() + "\n";
    parts.signature = key.sign_hex(parts.manifest_text);
}

// The publication text of `parts`.
inline std::string publication_text(const catalog::BundledParts& parts) {
    return nlohmann::json{{"manifest_text", parts.manifest_text},
                          {"signature", parts.signature},
                          {"payloads", parts.payloads}}
        .dump();
}

}  // namespace tavo_draft::builtin::testing
