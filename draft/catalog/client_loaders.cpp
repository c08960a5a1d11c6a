// The catalog client's set loaders and its bounded memory map of verified snapshots.

#include <algorithm>

#include "draft/catalog/client.hpp"
#include "draft/catalog/signature.hpp"
#include "draft/catalog/text_rules.hpp"

namespace tavo_draft::catalog_client {

using catalog::CatalogManifest;
using catalog::CatalogSet;
using catalog::Snapshot;
using tavo_base::fail;
using tavo_base::Result;

namespace {

// These strings become part of the snapshot keys and are compared with the platform of each cached
// record, so changing one would orphan existing cache entries.
constexpr std::string_view k_native = "native";
constexpr std::string_view k_browser = "browser";

// Run first by the loaders that take a code, so a malformed one fails before a manifest, the cache
// file or the network is consulted.
Result<void> check_code(std::string_view code) {
    if (!catalog::is_catalog_code(code)) return fail("invalid catalog code");
    return {};
}

// Some callers also use this text when the code is absent from the manifest, not just when its
// entry is unusable.
std::string unavailable(std::string_view code) {
    return "catalog set " + std::string(code) + " is unavailable for this client";
}

// Compatible, and for the native platform with native identities.
bool usable(const CatalogSet& set, bool native) {
    // An identity count of 0 bars the native platform alone; the same entry can still be loaded as
    // a shared set.
    return set.compatible() && (!native || set.native.identity_count != 0);
}

// The first entry of the code; it must be usable for the platform.
Result<CatalogSet> find_entry(const CatalogManifest& manifest, std::string_view code, bool native) {
    // The search stops at the first entry with the code, so a later duplicate is not tried even
    // when the first is unusable. The entry is returned by value and does not depend on the
    // manifest's lifetime.
    const auto it = std::find_if(manifest.sets.begin(), manifest.sets.end(),
                                 [&](const CatalogSet& set) { return set.code == code; });
    if (it == manifest.sets.end()) return fail("catalog set not found: " + std::string(code));
    if (!usable(*it, native)) return fail(unavailable(code));
    return *it;
}

Snapshot labelled(Snapshot snapshot, std::string_view source) {
    snapshot.source = std::string(source);
    return snapshot;
}

// Counts the two payload texts; keys and parsed data do not count towards the memory limit.
std::size_t payload_bytes(const Snapshot& snapshot) {
    return snapshot.power_text.size() + snapshot.metadata_text.size();
}

}  // namespace

// There are three outcomes: nullopt when the key is not held, an error when the held texts no
// longer match the entry, and otherwise a snapshot built anew from those texts. The stored source
// label is not carried over, so callers set their own.
std::optional<Result<Snapshot>> CatalogClient::memory_lookup(const std::string& key,
                                                             const CatalogSet& entry,
                                                             std::string_view platform) const {
    const auto it = m_snapshots.find(key);
    if (it == m_snapshots.end()) return std::nullopt;
    return catalog::validate_snapshot(entry, platform, it->second.power_text,
                                      it->second.metadata_text);
}

Result<Snapshot> CatalogClient::load_cached_set(std::string_view code) const {
    TAVO_TRY(check_code(code));
    const CatalogManifest current = TAVO_TRY(manifest());
    const CatalogSet entry = TAVO_TRY(find_entry(current, code, true));
    const std::string key = snapshot_key(code, k_native, entry.source_revision);
    // Both levels are tested: a missing copy and one that fails validation each fall through to
    // the cache file.
    if (auto hit = memory_lookup(key, entry, k_native); hit && *hit) {
        return labelled(std::move(**hit), "remote");
    }
    const VerifiedRecord cached = TAVO_TRY(read_verified_record());
    return load_cached_from_record(m_public_key, entry, k_native, cached.record.snapshots);
}

Result<Snapshot> CatalogClient::load_cached_shared_set(std::string_view code) const {
    TAVO_TRY(check_code(code));
    const CatalogManifest current = TAVO_TRY(manifest());
    const CatalogSet entry = TAVO_TRY(find_entry(current, code, false));
    const std::string key = snapshot_key(code, k_browser, entry.source_revision);
    // Unlike the native loader, a held copy settles the call: if it fails validation, its error is
    // returned and the cache file is not tried.
    if (auto hit = memory_lookup(key, entry, k_browser)) {
        Snapshot snapshot = TAVO_TRY(std::move(*hit));
        return labelled(std::move(snapshot), "cache");
    }
    const VerifiedRecord cached = TAVO_TRY(read_verified_record());
    return load_cached_from_record(m_public_key, entry, k_browser, cached.record.snapshots);
}

// Tries memory, then the cache file, then the service, against the manifest held in memory.
Result<Snapshot> CatalogClient::load_shared_set(std::string_view code) {
    TAVO_TRY(check_code(code));
    // A successful refresh fills m_memory_manifest, which the next lines dereference. Once it is
    // held, later calls reuse it, so a newer publication goes unnoticed here until
    // refresh_manifest is called.
    if (!m_memory_manifest) TAVO_TRY(refresh_manifest());
    const std::uint64_t generation = m_memory_manifest->manifest.generation;
    const CatalogSet entry = TAVO_TRY(find_entry(m_memory_manifest->manifest, code, false));
    const std::string key = snapshot_key(code, k_browser, entry.source_revision);
    if (auto hit = memory_lookup(key, entry, k_browser); hit && *hit) {
        return labelled(std::move(**hit), "remote");
    }
    // Failures here are not reported: an unreadable record or a snapshot that does not verify just
    // leads on to the download.
    if (const auto cached = read_verified_record()) {
        auto snapshot =
            load_cached_from_record(m_public_key, entry, k_browser, cached->record.snapshots);
        if (snapshot) {
            // The copy in memory spares the next call the file. This call returns the label
            // "cache", the next one "remote".
            insert_memory_snapshot(k_browser, key, *snapshot);
            return snapshot;
        }
    }
    // The label is set before caching because load_remote leaves the snapshot marked "bundled".
    Snapshot snapshot = labelled(TAVO_TRY(load_remote(m_base_url, entry, k_browser)), "remote");
    TAVO_TRY(cache_current_snapshot(generation, k_browser, key, snapshot));
    return snapshot;
}

Result<Snapshot> CatalogClient::load_current_native_set(std::string_view code) {
    TAVO_TRY(check_code(code));
    // Whatever the reason for a failed cached load, it is dropped here and the checks below decide
    // which error the caller sees.
    if (auto cached = load_cached_set(code)) return cached;
    const CatalogManifest current = TAVO_TRY(manifest());
    // Picks the first usable entry of the code, whereas find_entry judges the first entry of any
    // kind.
    const auto entry =
        std::find_if(current.sets.begin(), current.sets.end(),
                     [&](const CatalogSet& set) { return set.code == code && usable(set, true); });
    if (entry == current.sets.end()) return fail(unavailable(code));
    // Caching needs the receipt of this generation; without one the download would be wasted.
    const bool receipt_in_memory =
        m_memory_manifest && m_memory_manifest->manifest.generation == current.generation;
    // The cache file's receipt will do if it has the same generation. A client that knows nothing
    // but the built-in manifest stops here, before any request.
    if (!receipt_in_memory) {
        const auto record = read_verified_record();
        if (!record || record->manifest.generation != current.generation) {
            return fail("signed catalog manifest unavailable");
        }
    }
    const std::string key = snapshot_key(code, k_native, entry->source_revision);
    Snapshot snapshot = labelled(TAVO_TRY(load_remote(m_base_url, *entry, k_native)), "remote");
    TAVO_TRY(cache_current_snapshot(current.generation, k_native, key, snapshot));
    return snapshot;
}

Result<Snapshot> CatalogClient::load_last_good_shared_set(std::string_view code) const {
    TAVO_TRY(check_code(code));
    const CatalogManifest current = TAVO_TRY(manifest());
    // The current manifest must still offer the code; old cached copies do not keep a withdrawn
    // set loadable.
    const bool offered =
        std::any_of(current.sets.begin(), current.sets.end(),
                    [&](const CatalogSet& set) { return set.code == code && usable(set, false); });
    if (!offered) return fail(unavailable(code));
    const VerifiedRecord cached = TAVO_TRY(read_verified_record());

    // The pointers refer into `cached`, which therefore has to stay alive and unchanged until the
    // loop below ends.
    std::vector<const CacheSnapshot*> candidates;
    for (const auto& snapshot : cached.record.snapshots) {
        if (snapshot.platform == k_browser && snapshot.entry.code == code &&
            snapshot.entry.compatible()) {
            candidates.push_back(&snapshot);
        }
    }
    // Newest generation first; the stable sort keeps file order among equals.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const CacheSnapshot* a, const CacheSnapshot* b) {
                         return a->generation > b->generation;
                     });
    for (const CacheSnapshot* candidate : candidates) {
        // Each candidate passes the full historical check, and a failure moves on to the next: if
        // generation 16 does not verify, 15 is tried.
        if (auto snapshot = load_historical_shared_set(code, candidate->entry.source_revision)) {
            return snapshot;
        }
    }
    return fail("no authenticated shared fallback for " + std::string(code));
}

Result<Snapshot> CatalogClient::load_historical_set(std::string_view code,
                                                    std::string_view source_revision) const {
    return load_historical(code, source_revision, k_native);
}

Result<Snapshot> CatalogClient::load_historical_shared_set(std::string_view code,
                                                           std::string_view source_revision) const {
    return load_historical(code, source_revision, k_browser);
}

// Does not consult the current manifest for the entry: the snapshot is proved by the receipt
// stored beside it, so a revision that is no longer current can still load.
Result<Snapshot> CatalogClient::load_historical(std::string_view code,
                                                std::string_view source_revision,
                                                std::string_view platform) const {
    TAVO_TRY(check_code(code));
    if (!catalog::is_hex64(source_revision)) return fail("invalid historical source_revision");
    const VerifiedRecord cached = TAVO_TRY(read_verified_record());
    const auto& list = cached.record.snapshots;
    const auto found = std::find_if(list.begin(), list.end(), [&](const CacheSnapshot& s) {
        return s.platform == platform && s.entry.code == code &&
               s.entry.source_revision == source_revision;
    });
    if (found == list.end()) {
        return fail("historical " + std::string(platform) + " snapshot missing");
    }
    // Both halves of the receipt are required, since nothing else here vouches for an old
    // revision.
    if (found->manifest_text.empty() || found->signature.empty()) {
        return fail("historical snapshot has no authenticated manifest receipt");
    }
    const CatalogManifest receipt = TAVO_TRY(
        catalog::verify_manifest_with_key(found->manifest_text, found->signature, m_public_key));
    const auto entry =
        std::find_if(receipt.sets.begin(), receipt.sets.end(), [&](const CatalogSet& set) {
            return set.code == code && set.source_revision == source_revision;
        });
    if (entry == receipt.sets.end()) {
        return fail("historical receipt does not contain the requested entry");
    }
    // The stored entry must equal the signed one, and the payloads are then validated against the
    // signed one.
    if (!same_entry(*entry, found->entry)) {
        return fail("historical snapshot entry does not match its signed receipt");
    }
    Snapshot snapshot = TAVO_TRY(
        catalog::validate_snapshot(*entry, platform, found->power_text, found->metadata_text));
    return labelled(std::move(snapshot), "cache");
}

Result<Snapshot> CatalogClient::load_remote(std::string_view base_url, const CatalogSet& entry,
                                            std::string_view platform) const {
    // Without this check, any unknown platform would be treated as browser by the choice below.
    if (platform != k_native && platform != k_browser) {
        return fail("platform must be native or browser");
    }
    const catalog::PlatformRefs& refs = platform == k_native ? entry.native : entry.browser;
    // The size in the reference caps the download. Each payload has its own 120-second deadline,
    // so the two in sequence may take up to four minutes.
    const std::string power =
        TAVO_TRY(fetch_text(base_url, refs.power.path, refs.power.bytes, k_payload_deadline));
    const std::string metadata =
        TAVO_TRY(fetch_text(base_url, refs.metadata.path, refs.metadata.bytes, k_payload_deadline));
    return catalog::validate_snapshot(entry, platform, power, metadata);
}

void CatalogClient::insert_memory_snapshot(std::string_view platform, const std::string& key,
                                           Snapshot snapshot) {
    // The closing dash separates codes that begin alike: "FR-native-" does not match
    // "FRA-native-...".
    const std::string prefix = snapshot.set.code + "-" + std::string(platform) + "-";
    // Has to run before the insertion, which moves from `snapshot`. A copy of the same revision is
    // left for insert_or_assign to replace.
    std::erase_if(m_snapshots, [&](const auto& held) {
        return held.first.starts_with(prefix) &&
               held.second.set.source_revision != snapshot.set.source_revision;
    });
    m_snapshots.insert_or_assign(key, std::move(snapshot));

    const auto total_bytes = [&] {
        std::size_t total = 0;
        for (const auto& held : m_snapshots) total += payload_bytes(held.second);
        return total;
    };
    while (m_snapshots.size() > k_max_memory_snapshots ||
           total_bytes() > k_max_memory_payload_bytes) {
        // The map is ordered by key, so the first other entry has the smallest key.
        auto victim = m_snapshots.begin();
        // The new entry is passed over even when its key is the smallest. If it is the sole entry
        // left, the loop ends, so one snapshot above 16 MiB is still kept.
        if (victim->first == key) ++victim;
        if (victim == m_snapshots.end()) break;
        m_snapshots.erase(victim);
    }
}

}  // namespace tavo_draft::catalog_client
