#pragma once
// The catalog cache file and the draft-windows document: their records, readers and writers, the
// atomic write of the cache file and the evaluation of draft windows for one day.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "draft/catalog/manifest.hpp"

namespace tavo_draft::catalog_client {

inline constexpr std::string_view k_cache_file_name = "catalog-cache.json";
inline constexpr std::uint64_t k_max_cache_bytes = 67'108'864;
inline constexpr std::size_t k_max_draft_windows = 64;

// "{code}-{platform}-{source_revision}": names a snapshot in the cache file and in memory.
std::string snapshot_key(std::string_view code, std::string_view platform,
                         std::string_view source_revision);

// Two entries are the same when their compact writings are byte-identical.
bool same_entry(const catalog::CatalogSet& a, const catalog::CatalogSet& b);

// One cached set payload pair with the receipt of the manifest it was verified under.
struct CacheSnapshot {
    std::uint64_t generation = 0;
    catalog::CatalogSet entry;
    std::string platform;
    std::string power_text;
    std::string metadata_text;
    std::string manifest_text;  // receipt; empty when absent
    std::string signature;      // receipt; empty when absent

    // Unknown keys are skipped; the entry is read strictly; the receipt may be absent.
    static tavo_base::Result<CacheSnapshot> read_json(const tavo_base::json::Node& node);
    nlohmann::ordered_json to_json() const;
    std::string key() const;
};

// The whole cache file: the latest manifest receipt and the cached snapshots, oldest first.
struct CacheRecord {
    std::string manifest_text;
    std::string signature;
    std::vector<CacheSnapshot> snapshots;

    static tavo_base::Result<CacheRecord> read_json(const tavo_base::json::Node& node);
    static tavo_base::Result<CacheRecord> parse(std::string_view text);
    // Compact JSON, keys in declaration order.
    tavo_base::Result<std::string> to_json_text() const;
};

// Temporary files of the cache writes are numbered by this process-wide counter.
inline std::atomic<std::uint64_t> next_write{0};

// ".{file name}.tmp-{pid}-{counter}" next to `target` ("cache" for a name that is not UTF-8).
std::filesystem::path temporary_path(const std::filesystem::path& target, std::uint64_t counter);

// Writes `bytes` to a fresh temporary file beside `target`, syncs it and renames it over the
// target; on failure the temporary file is removed and the target keeps its content.
tavo_base::Result<void> write_atomic(const std::filesystem::path& target, std::string_view bytes);

// Writes the record to `cache_dir`/"catalog-cache.json", creating the folders; refuses a text
// above 64 MiB with "catalog cache exceeds size limit".
tavo_base::Result<void> persist_record(const std::filesystem::path& cache_dir,
                                       const CacheRecord& record);
// The same for a record already written as text.
tavo_base::Result<void> write_cache_file(const std::filesystem::path& cache_dir,
                                         std::string_view text);

// One window of the draft-windows document; `ends_on` is the first day after it.
struct DraftWindow {
    std::string set;
    std::string starts_on;
    std::string ends_on;

    static tavo_base::Result<DraftWindow> read_json(const tavo_base::json::Node& node);
};

struct DraftWindows {
    std::vector<DraftWindow> windows;

    static tavo_base::Result<DraftWindows> read_json(const tavo_base::json::Node& node);
    static tavo_base::Result<DraftWindows> parse(std::string_view text);
};

// The set codes of the windows active on `date`, each once, in the order of their first window;
// any invalid window fails the whole document.
tavo_base::Result<std::vector<std::string>> active_sets(const DraftWindows& document,
                                                        std::chrono::year_month_day date);

}  // namespace tavo_draft::catalog_client
