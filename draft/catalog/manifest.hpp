#pragma once
// The signed catalog manifest: its records, their strict JSON readers and compact writers, the
// validity rules every manifest must meet, the compatibility test and the payload digest check.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace tavo_draft::catalog {

inline constexpr std::uint64_t k_max_payload_bytes = 8'388'608;

// One immutable payload file of the catalog service.
struct PayloadRef {
    std::string path;
    std::string sha256;
    std::uint64_t bytes = 0;

    static tavo_base::Result<PayloadRef> read_json(const tavo_base::json::Node& node);
    nlohmann::ordered_json to_json() const;
    bool operator==(const PayloadRef&) const = default;
};

// The two payloads of one platform ("native" or "browser").
struct PlatformRefs {
    std::uint64_t identity_count = 0;
    PayloadRef power;
    PayloadRef metadata;

    static tavo_base::Result<PlatformRefs> read_json(const tavo_base::json::Node& node);
    nlohmann::ordered_json to_json() const;
    bool operator==(const PlatformRefs&) const = default;
};

// One set entry of the manifest.
struct CatalogSet {
    std::string code;
    std::string name;
    std::string released;
    std::string art;
    std::vector<std::string> formats;
    std::string status;
    bool recommended = false;
    bool prerelease = false;
    std::string source_revision;
    std::string methodology_version;
    std::vector<std::string> required_capabilities;
    std::uint32_t minimum_schema = 0;
    std::uint64_t card_count = 0;
    PlatformRefs native;
    PlatformRefs browser;

    static tavo_base::Result<CatalogSet> read_json(const tavo_base::json::Node& node);
    // Compact JSON, keys in declaration order, `prerelease` always written.
    nlohmann::ordered_json to_json() const;
    tavo_base::Result<std::string> to_json_text() const;
    // This build can use the set: schema 1, only "limited-v1", a known status.
    bool compatible() const;
    bool operator==(const CatalogSet&) const = default;
};

// The manifest document; obtained only through `verify_manifest_with_key`.
struct CatalogManifest {
    std::uint32_t schema_version = 0;
    std::uint64_t generation = 0;
    std::string published_at;
    std::vector<CatalogSet> sets;

    static tavo_base::Result<CatalogManifest> read_json(const tavo_base::json::Node& node);
    // The whole manifest text: one object, then white space only.
    static tavo_base::Result<CatalogManifest> parse(std::string_view text);
};

tavo_base::Result<void> validate_manifest(const CatalogManifest& manifest);
tavo_base::Result<void> validate_platform_refs(std::string_view code, std::string_view platform,
                                               const PlatformRefs& refs, bool allow_empty);
tavo_base::Result<void> validate_ref(std::string_view code, std::string_view platform,
                                     std::string_view kind, const PayloadRef& ref,
                                     bool allow_empty);
// "payload reference mismatch: {path}" unless the bytes have the reference's digest and length.
tavo_base::Result<void> check_digest(std::string_view bytes, const PayloadRef& ref);

// A set code: 2 to 8 characters, each A-Z or 0-9.
bool is_catalog_code(std::string_view code);
// The release date form YYYY-MM-DD of a real calendar date.
bool is_calendar_date(std::string_view text);
// The UTC offset in minutes of an RFC 3339 timestamp, absent when the text is not one.
std::optional<int> rfc3339_offset_minutes(std::string_view text);

}  // namespace tavo_draft::catalog
