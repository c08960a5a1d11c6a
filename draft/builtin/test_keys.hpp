#pragma once
// Test support: Ed25519 key pairs made at run time, and publications signed with them. Every seed
// made is recorded, so a test can prove that no seed ends up in a built file.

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

inline std::vector<Seed>& seed_registry(std::mutex*& lock) {
    static std::mutex k_lock;
    static std::vector<Seed> k_seeds;
    lock = &k_lock;
    return k_seeds;
}

// The seeds of every key made in this process so far.
inline std::vector<Seed> seeds_made() {
    std::mutex* lock = nullptr;
    auto& seeds = seed_registry(lock);
    const std::lock_guard guard(*lock);
    return seeds;
}

class RunTimeKey {
  public:
    RunTimeKey() {
        if (sodium_init() < 0) std::abort();
        randombytes_buf(m_seed.data(), m_seed.size());
        crypto_sign_seed_keypair(m_public.data(), m_secret.data(), m_seed.data());
        std::mutex* lock = nullptr;
        auto& seeds = seed_registry(lock);
        const std::lock_guard guard(*lock);
        seeds.push_back(m_seed);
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
