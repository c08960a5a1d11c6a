#pragma once
// The catalog client: the only road to the catalog service. It fetches and verifies the signed
// manifest behind a rollback guard, keeps verified manifests and snapshots in the cache file and
// in a bounded memory map, and loads a set's snapshot from memory, the cache or the service.
// It has no lock: its owner serialises the calls, which block on the network.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/http.hpp"
#include "base/result.hpp"
#include "draft/builtin/builtin_data.hpp"
#include "draft/builtin/bundled_catalog.hpp"
#include "draft/catalog/cache_record.hpp"
#include "draft/catalog/manifest.hpp"
#include "draft/catalog/snapshot.hpp"

namespace tavo_draft::catalog_client {

// The service lies outside the system; this address cannot resolve, so a build that is not
// configured with a real one never reaches anybody.
inline constexpr std::string_view k_default_base_url = "https://catalog.tavo.invalid";

inline constexpr std::size_t k_max_memory_snapshots = 16;
inline constexpr std::size_t k_max_memory_payload_bytes = 16'777'216;
inline constexpr std::size_t k_max_signature_bytes = 256;
inline constexpr std::size_t k_max_draft_windows_bytes = 8'192;

// Whole-exchange deadlines on top of the connect and stall time-outs, so that a server trickling
// one byte every few seconds cannot hold the client (and its owner's lock) indefinitely.
inline constexpr std::chrono::milliseconds k_document_deadline{30'000};
inline constexpr std::chrono::milliseconds k_payload_deadline{120'000};

// The catalog built into the program: its verified manifest, or the reason it has none.
using BuiltinManifestSource = std::function<tavo_base::Result<catalog::CatalogManifest>()>;

// Performs one HTTP exchange; `tavo_base::http::perform` outside tests.
using Transport = std::function<std::expected<tavo_base::http::Response, tavo_base::http::Error>(
    const tavo_base::http::Request&)>;

struct ClientSettings {
    std::string base_url = std::string(k_default_base_url);          // an https origin
    std::string public_key = std::string(builtin::publisher_key());  // the built-in catalog's key
};

// The manifest of the last successful refresh with its receipt (the signed bytes).
struct MemoryManifest {
    catalog::CatalogManifest manifest;
    std::string manifest_text;
    std::string signature;
};

// The verified manifest of a cache file's receipt, and the whole record.
struct VerifiedRecord {
    catalog::CatalogManifest manifest;
    CacheRecord record;
};

// The guard every request path passes: "/catalog/v1/" then non-empty ASCII pieces without white
// space, control characters, "..", "%", "\", "?" or "#".
bool is_safe_catalog_path(std::string_view path);

class CatalogClient {
  public:
    // Touches neither the network nor the disk. Without a cache folder (no home folder) no cache
    // file is read or written.
    explicit CatalogClient(std::optional<std::filesystem::path> cache_dir,
                           BuiltinManifestSource builtin = catalog::bundled_manifest,
                           ClientSettings settings = {},
                           Transport transport = tavo_base::http::perform);

    const std::optional<std::filesystem::path>& cache_dir() const { return m_cache_dir; }
    const std::optional<MemoryManifest>& memory_manifest() const { return m_memory_manifest; }
    const std::map<std::string, catalog::Snapshot>& snapshots() const { return m_snapshots; }

    // One guarded GET of `base_url` + `path`, at most `limit` bytes of UTF-8.
    tavo_base::Result<std::string> fetch_text(
        std::string_view base_url, std::string_view path, std::size_t limit,
        std::chrono::milliseconds deadline = k_document_deadline) const;

    // Manifest and signature from the service, verified, checked against rollback and stored.
    tavo_base::Result<catalog::CatalogManifest> refresh_manifest();
    tavo_base::Result<void> check_manifest_rollback(std::uint64_t generation,
                                                    std::string_view text) const;
    // The newest manifest provable without the network: memory, cache, else built-in.
    tavo_base::Result<catalog::CatalogManifest> manifest() const;

    tavo_base::Result<std::vector<std::string>> active_draft_sets() const;
    tavo_base::Result<std::vector<std::string>> active_draft_sets_at(
        std::chrono::year_month_day date) const;

    // ---- Cache file ----
    tavo_base::Result<VerifiedRecord> read_verified_record() const;
    tavo_base::Result<void> cache_current_snapshot(std::uint64_t generation,
                                                   std::string_view platform,
                                                   const std::string& key,
                                                   const catalog::Snapshot& snapshot);
    static tavo_base::Result<catalog::Snapshot> load_cached_from_record(
        std::string_view public_key, const catalog::CatalogSet& entry, std::string_view platform,
        const std::vector<CacheSnapshot>& cached);

    // ---- Set loaders ----
    tavo_base::Result<catalog::Snapshot> load_cached_set(std::string_view code) const;
    tavo_base::Result<catalog::Snapshot> load_cached_shared_set(std::string_view code) const;
    tavo_base::Result<catalog::Snapshot> load_shared_set(std::string_view code);
    tavo_base::Result<catalog::Snapshot> load_current_native_set(std::string_view code);
    tavo_base::Result<catalog::Snapshot> load_last_good_shared_set(std::string_view code) const;
    tavo_base::Result<catalog::Snapshot> load_historical_set(
        std::string_view code, std::string_view source_revision) const;
    tavo_base::Result<catalog::Snapshot> load_historical_shared_set(
        std::string_view code, std::string_view source_revision) const;

    // Downloads and validates an entry's two payloads; the snapshot stays labelled "bundled".
    tavo_base::Result<catalog::Snapshot> load_remote(std::string_view base_url,
                                                     const catalog::CatalogSet& entry,
                                                     std::string_view platform) const;
    // Stores a snapshot under `key`, dropping other revisions of its set and platform, then
    // evicts the smallest other keys until at most 16 entries and 16 MiB of payload remain.
    void insert_memory_snapshot(std::string_view platform, const std::string& key,
                                catalog::Snapshot snapshot);

  private:
    tavo_base::Result<catalog::Snapshot> load_historical(std::string_view code,
                                                         std::string_view source_revision,
                                                         std::string_view platform) const;
    // The memory copy under `key`, validated again against `entry`; absent when none is held.
    std::optional<tavo_base::Result<catalog::Snapshot>> memory_lookup(
        const std::string& key, const catalog::CatalogSet& entry, std::string_view platform) const;
    // Writes the record, first dropping stale snapshots when it would pass the size limit;
    // a failure is reported on stderr and otherwise ignored.
    void persist_quietly(CacheRecord record, const catalog::CatalogManifest& current,
                         const std::string& keep_key) const;

    std::optional<std::filesystem::path> m_cache_dir;
    std::string m_base_url;
    std::string m_public_key;
    std::optional<MemoryManifest> m_memory_manifest;
    std::map<std::string, catalog::Snapshot> m_snapshots;
    BuiltinManifestSource m_builtin;
    Transport m_transport;
};

}  // namespace tavo_draft::catalog_client
