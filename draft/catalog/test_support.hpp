/*
 * Builds JSON documents that agree with each other, so that a test can spoil one detail and know
 * what caused the error. `set_json` and `manifest_json` give the manifest side, `power_json` and
 * `metadata_json` the payload side, and `read_set` passes an entry through the real reader. A
 * power payload is complete only after `seal_power`, which must follow the last change to its set,
 * ratings or cards. `TestKey` signs finished texts, and `expect_refusals` runs tables of
 * mutations.
 */
#pragma once
// Test helpers: valid manifest entries to mutate, and Ed25519 keys made at run time.

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <functional>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/hash.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "draft/catalog/bundle_hash.hpp"
#include "draft/catalog/manifest.hpp"

namespace tavo_draft::catalog::testing {

inline const std::string k_release(64, 'a');
// Shared by `set_json` and `metadata_json`, so that both sides name the same source revision.
inline const std::string k_source_revision = std::string(32, '0') + std::string(32, 'f');

inline nlohmann::json payload_ref(std::string_view code, std::string_view platform,
                                  std::string_view kind, std::uint64_t bytes = 100) {
    // For "FRA", "native" and "power" the path ends in "/FRA/native-power.json". The digest and
    // size here are only well formed; a test that checks real payload texts has to overwrite them.
    return {{"path", "/catalog/v1/releases/" + k_release + "/" + std::string(code) + "/" +
                         std::string(platform) + "-" + std::string(kind) + ".json"},
            {"sha256", std::string(64, 'b')},
            {"bytes", bytes}};
}

inline nlohmann::json platform_refs(std::string_view code, std::string_view platform,
                                    std::uint64_t identities) {
    return {{"identity_count", identities},
            {"power", payload_ref(code, platform, "power")},
            {"metadata", payload_ref(code, platform, "metadata")}};
}

inline nlohmann::json set_json(std::string_view code, std::uint64_t cards = 280) {
    // `cards` fills the card count and both identity counts, so the entry starts out consistent. A
    // braced list of plain strings, as in `formats`, becomes a JSON array; only a list of
    // string-and-value pairs becomes an object.
    return {{"code", code},
            {"name", "Test Set"},
            {"released", "2026-11-24"},
            {"art", "https://cards.scryfall.io/art_crop/front/a/b/x.jpg"},
            {"formats", {"PremierDraft", "QuickDraft"}},
            {"status", "reviewed"},
            {"recommended", true},
            {"prerelease", false},
            {"source_revision", k_source_revision},
            {"methodology_version", "external-consensus-v1"},
            {"required_capabilities", {"limited-v1"}},
            {"minimum_schema", 1},
            {"card_count", cards},
            {"native", platform_refs(code, "native", cards)},
            {"browser", platform_refs(code, "browser", cards)}};
}

inline nlohmann::json manifest_json() {
    return {{"schema_version", 1},
            {"generation", 3},
            {"published_at", "2026-11-24T16:44:28Z"},
            {"sets", {set_json("FRA"), set_json("HOB")}}};
}

inline tavo_base::Result<CatalogSet> read_set(const nlohmann::json& value) {
    // Goes through text because the reader takes a parsed node and not a nlohmann value.
    const auto node = TAVO_TRY(tavo_base::json::parse_node(value.dump()));
    return CatalogSet::read_json(node);
}

// The entry of a two-card set "FRA" that payload tests parse against.
inline const CatalogSet& two_card_set() {
    // Built once, on the first call, and then shared; it is const, so no test can change it for
    // another.
    static const CatalogSet set = read_set(set_json("FRA", 2)).value();
    return set;
}

// One change to a JSON document, for tables of cases.
using Mutation = std::function<void(nlohmann::json&)>;

// A change that must be refused with exactly `error`.
struct Refusal {
    // Printed with a failure to name the case.
    const char* what;
    Mutation mutate;
    std::string error;
};

// `check` applies one mutation to its own fresh document and returns the reader's result.
template <class Check>
void expect_refusals(std::span<const Refusal> cases, const Check& check) {
    for (const auto& c : cases) {
        const auto result = check(c.mutate);
        // ASSERT_ returns from this function, since a successful result has no error to read; the
        // remaining cases are then skipped. A wrong error text only marks the case as failed and
        // the loop goes on.
        ASSERT_FALSE(result.has_value()) << c.what;
        EXPECT_EQ(result.error(), c.error) << c.what;
    }
}

// A key pair made for one test; the private half never leaves memory.
class TestKey {
  public:
    TestKey() {
        // libsodium must be initialised before it makes keys. Repeated calls are allowed and
        // return 1, so only a negative result is a failure.
        if (sodium_init() < 0) std::abort();
        crypto_sign_keypair(m_public.data(), m_secret.data());
    }
    // `sodium_memzero` is not optimised away, as a plain fill of a dying object could be.
    ~TestKey() { sodium_memzero(m_secret.data(), m_secret.size()); }
    // Without copies there is one secret array to wipe. This also rules out moves.
    TestKey(const TestKey&) = delete;
    TestKey& operator=(const TestKey&) = delete;

    std::string public_hex() const { return hex(m_public.data(), m_public.size()); }
    std::array<unsigned char, 64> sign(std::string_view message) const {
        std::array<unsigned char, 64> signature{};
        // The length output may be null, because a detached Ed25519 signature has a fixed size of
        // 64 bytes.
        crypto_sign_detached(signature.data(), nullptr,
                             reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                             m_secret.data());
        return signature;
    }
    std::string sign_hex(std::string_view message) const {
        const auto signature = sign(message);
        return hex(signature.data(), signature.size());
    }
    // Two digits per byte: 64 characters for a public key and 128 for a signature.
    static std::string hex(const unsigned char* bytes, std::size_t size) {
        return tavo_base::to_hex(std::string_view(reinterpret_cast<const char*>(bytes), size));
    }

  private:
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> m_public{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> m_secret{};
};

// A power payload with one rating row and one card per id; `seal_power` adds hash and revision.
inline nlohmann::json power_json(std::string_view code, const std::vector<std::uint32_t>& ids) {
    nlohmann::json ratings = nlohmann::json::array();
    nlohmann::json cards = nlohmann::json::object();
    for (const auto id : ids) {
        ratings.push_back(
            {{"mtga_id", id},
             {"name", "Card " + std::to_string(id)},
             {"url", "https://cards.scryfall.io/normal/" + std::to_string(id) + ".jpg"}});
        cards[std::to_string(id)] = {
            {"intrinsic", 30},
            {"consensus_power", 31},
            {"raw_evidence", {{"floor", 25}, {"ceiling", 35}, {"grade", "B"}, {"source", "test"}}}};
    }
    return {{"schema_version", 1},
            {"set", code},
            {"format", "Limited"},
            {"ratings", ratings},
            {"cards", cards}};
}

inline void seal_power(nlohmann::json& payload) {
    // Hashes the set code, ratings and cards as they are now; a later change to them leaves the
    // hash stale. The revision carries the first 16 characters of the hash.
    const std::string hash = sim::power_bundle_hash(payload["set"].get<std::string>(), "Limited",
                                                    payload["ratings"], payload["cards"])
                                 .value();
    payload["catalog_hash"] = hash;
    payload["catalog_revision"] = "test-revision-" + hash.substr(0, 16);
}

inline nlohmann::json metadata_json(std::string_view code, std::string_view kind,
                                    const std::vector<std::uint32_t>& ids) {
    nlohmann::json cards = nlohmann::json::object();
    for (const auto id : ids) {
        // Every card has a cost of {1}{G}, a mana value of 2.
        cards[std::to_string(id)] = {{"type_line", "Creature — Elf"}, {"mana_cost", "{1}{G}"}};
    }
    return {{"set", code},
            {"format", "Limited"},
            {"identity", {{"kind", kind}, {"set", code}, {"source_revision", k_source_revision}}},
            {"attribution", "Card data: Scryfall"},
            {"cards", cards}};
}

}  // namespace tavo_draft::catalog::testing
