/*
 * Fetches the signed catalog manifest and keeps it, with the snapshots of its sets, in memory and
 * in one cache file. refresh_manifest downloads text and signature, verifies them, refuses a step
 * back to an older generation and then stores the result; manifest() answers from memory, cache or
 * the built-in source without a download. The cache file's manifest is verified again on each
 * read, and an unusable file counts as no cache. cache_current_snapshot needs a manifest of its
 * generation in memory or in the cache file beforehand. Failing to write the cache is logged and
 * does not fail the caller.
 */
#include "draft/catalog/client.hpp"

#include <algorithm>
#include <iostream>
#include <system_error>
#include <unordered_map>

#include "base/files.hpp"
#include "base/text.hpp"
#include "draft/catalog/signature.hpp"

namespace tavo_draft::catalog_client {

using catalog::CatalogManifest;
using catalog::CatalogSet;
using catalog::Snapshot;
using tavo_base::fail;
using tavo_base::Result;

namespace {

constexpr std::string_view k_path_prefix = "/catalog/v1/";
constexpr std::string_view k_manifest_path = "/catalog/v1/manifest.json";
constexpr std::string_view k_signature_path = "/catalog/v1/manifest.sig";
constexpr std::string_view k_draft_windows_path = "/catalog/v1/draft-windows.json";

// Checks one segment between slashes. Refusing an empty one also rules out a path that ends in a
// slash.
bool is_safe_piece(std::string_view piece) {
    return !piece.empty() && std::all_of(piece.begin(), piece.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        // ASCII only; no white space and no control character (a NUL would cut the address).
        return byte > 0x20 && byte < 0x7F;
    });
}

// Fails when a newer or conflicting manifest is already authenticated.
Result<void> not_older(std::uint64_t generation, std::string_view text, std::uint64_t known,
                       std::string_view known_text) {
    // With generation 7 known, 6 fails and 8 passes; 7 passes only with identical text, so
    // fetching the same manifest again is no error.
    if (generation < known || (generation == known && text != known_text)) {
        return fail("remote manifest is older or conflicts at the same generation");
    }
    return {};
}

// Indices of the cached snapshots that must survive trimming: the one being added, those of
// the current manifest and the newest authenticated copy of each set and platform.
std::vector<bool> kept_snapshots(const CacheRecord& record, const CatalogManifest& current,
                                 const std::string& keep_key) {
    // The flags go by position, so they hold only while record.snapshots keeps its order and size.
    std::vector<bool> keep(record.snapshots.size(), false);
    std::unordered_map<std::string, std::size_t> newest;
    for (std::size_t i = 0; i < record.snapshots.size(); ++i) {
        const CacheSnapshot& cached = record.snapshots[i];
        keep[i] = cached.key() == keep_key ||
                  std::any_of(current.sets.begin(), current.sets.end(),
                              [&](const CatalogSet& set) { return same_entry(set, cached.entry); });
        // A snapshot without its own manifest text and signature cannot count as an authenticated
        // copy; it survives only through its key or the current manifest.
        if (cached.manifest_text.empty() || cached.signature.empty()) continue;
        const std::string set_key = cached.entry.code + "-" + cached.platform;
        const auto [it, added] = newest.emplace(set_key, i);
        // On equal generations the later position wins, which is the copy added last, since new
        // snapshots are appended.
        if (!added && record.snapshots[it->second].generation <= cached.generation) it->second = i;
    }
    // Marked after the loop because the newest copy of a set is known only once all snapshots have
    // been seen.
    for (const auto& entry : newest) keep[entry.second] = true;
    return keep;
}

// Drops unprotected snapshots, oldest first, until a record of `total` bytes fits the limit.
void drop_stale(CacheRecord& record, const CatalogManifest& current, const std::string& keep_key,
                std::size_t total) {
    // Must be worked out before the loop below, which moves snapshots out of the record and would
    // leave their keys and entries empty.
    const std::vector<bool> keep = kept_snapshots(record, current, keep_key);
    std::vector<CacheSnapshot> kept;
    for (std::size_t i = 0; i < record.snapshots.size(); ++i) {
        // `total` shrinks with each drop, so once the estimate fits, the remaining snapshots stay
        // even if unprotected. Protected ones stay in any case, so the record can still be over
        // the limit afterwards.
        if (total > k_max_cache_bytes && !keep[i]) {
            // The snapshot's text and the comma that separates it from a neighbour.
            const auto text = tavo_base::json::dump(record.snapshots[i].to_json());
            // The size is unsigned; taking the smaller value stops it from wrapping round to a
            // huge number.
            if (text) total -= std::min(total, text->size() + 1);
            continue;
        }
        kept.push_back(std::move(record.snapshots[i]));
    }
    record.snapshots = std::move(kept);
}

}  // namespace

bool is_safe_catalog_path(std::string_view path) {
    if (path.size() < k_path_prefix.size() || !path.starts_with(k_path_prefix)) return false;
    // Two dots are refused anywhere, even inside a name such as "a..b", so no segment can climb
    // out of the prefix.
    if (path.find("//") != std::string_view::npos || path.find("..") != std::string_view::npos) {
        return false;
    }
    // A percent sign could encode a slash or a dot past the checks above, some URL parsers read a
    // backslash as a slash, and ? or # would end the path early.
    if (path.find_first_of("%\\?#") != std::string_view::npos) return false;
    // Skips the leading slash, which would otherwise give an empty first segment and fail every
    // path. "/catalog/v1/manifest.json" is then checked as "catalog", "v1" and "manifest.json".
    std::string_view rest = path.substr(1);
    while (true) {
        const std::size_t slash = rest.find('/');
        // In the last segment `slash` is npos, and substr then takes all that is left.
        if (!is_safe_piece(rest.substr(0, slash))) return false;
        if (slash == std::string_view::npos) return true;
        rest.remove_prefix(slash + 1);
    }
}

// Without a cache folder, reading the cache reports an error and saving does nothing, so the
// client works from memory and the built-in manifest.
CatalogClient::CatalogClient(std::optional<std::filesystem::path> cache_dir,
                             BuiltinManifestSource builtin,
                             ClientSettings settings, Transport transport)
    : m_cache_dir(std::move(cache_dir)),
      m_base_url(std::move(settings.base_url)),
      m_public_key(tavo_base::text::trim(settings.public_key)),
      m_builtin(std::move(builtin)),
      m_transport(std::move(transport)) {}

Result<std::string> CatalogClient::fetch_text(std::string_view base_url, std::string_view path,
                                              std::size_t limit,
                                              std::chrono::milliseconds deadline) const {
    if (!is_safe_catalog_path(path)) return fail("unsafe catalog URL path");
    while (base_url.ends_with('/')) base_url.remove_suffix(1);
    tavo_base::http::Request request;
    // The base has lost its trailing slashes and a checked path begins with one, so exactly one
    // slash joins them.
    request.url = std::string(base_url) + std::string(path);
    if (!request.url.starts_with("https://")) {
        return fail("catalog request failed: only https addresses are allowed: " + request.url);
    }
    request.timeout = deadline;
    request.connect_timeout = std::chrono::seconds(3);
    request.stall_timeout = std::chrono::seconds(5);
    request.max_response_bytes = limit;
    // A redirect would lead to an address that the path check has not seen. Unfollowed, its status
    // is not 200 and ends as an error below.
    request.follow_redirects = false;
    request.https_only = true;

    const auto response = m_transport(request);
    if (!response) {
        if (response.error().kind == tavo_base::http::ErrorKind::TooLarge) {
            return fail("catalog response exceeds size limit");
        }
        return fail("catalog request failed: " + response.error().message);
    }
    if (response->status != 200) {
        return fail("catalog HTTP status " + std::to_string(response->status));
    }
    // The transport is supplied from outside, so the limit is applied to the body itself as well
    // as passed in the request.
    if (response->body.size() > limit) return fail("catalog response exceeds size limit");
    if (!tavo_base::text::is_valid_utf8(response->body)) {
        return fail("catalog response is not UTF-8");
    }
    return response->body;
}

// Nothing is stored until the signature and the rollback check have both passed, so a refused
// download leaves memory and cache as they were.
Result<CatalogManifest> CatalogClient::refresh_manifest() {
    std::string text =
        TAVO_TRY(fetch_text(m_base_url, k_manifest_path, catalog::k_max_manifest_bytes));
    std::string signature =
        TAVO_TRY(fetch_text(m_base_url, k_signature_path, k_max_signature_bytes));
    // The signature covers the text as received, so this exact text is kept and stored, not one
    // written again from the parsed manifest.
    CatalogManifest manifest =
        TAVO_TRY(catalog::verify_manifest_with_key(text, signature, m_public_key));
    TAVO_TRY(check_manifest_rollback(manifest.generation, text));

    CacheRecord record;
    // The cache file is written as a whole: without carrying the snapshots over, each refresh
    // would erase them. If the old file cannot be read or verified, the new record starts with
    // none.
    if (auto previous = read_verified_record())
        record.snapshots = std::move(previous->record.snapshots);
    record.manifest_text = text;
    record.signature = signature;
    persist_quietly(std::move(record), manifest, "");

    // The record above took copies, so text and signature can be moved here. Memory is updated
    // even when the file could not be written.
    m_memory_manifest = MemoryManifest{manifest, std::move(text), std::move(signature)};
    return manifest;
}

// Compares the new generation with the built-in manifest, the one in memory and the one in the
// cache file. A built-in source that fails makes the check fail, while a missing or unusable cache
// is passed over.
Result<void> CatalogClient::check_manifest_rollback(std::uint64_t generation,
                                                    std::string_view text) const {
    const CatalogManifest builtin = TAVO_TRY(m_builtin());
    if (generation < builtin.generation) {
        return fail("remote manifest is older than the authenticated bundled catalog");
    }
    if (m_memory_manifest) {
        TAVO_TRY(not_older(generation, text, m_memory_manifest->manifest.generation,
                           m_memory_manifest->manifest_text));
    }
    if (const auto cached = read_verified_record()) {
        TAVO_TRY(
            not_older(generation, text, cached->manifest.generation, cached->record.manifest_text));
    }
    return {};
}

// Memory is preferred, and the cache file is read only when memory holds no manifest. The built-in
// source is asked in any case, and its error is returned even if a candidate was found.
Result<CatalogManifest> CatalogClient::manifest() const {
    std::optional<CatalogManifest> candidate;
    if (m_memory_manifest) {
        candidate = m_memory_manifest->manifest;
    } else if (auto cached = read_verified_record()) {
        candidate = std::move(cached->manifest);
    }
    CatalogManifest builtin = TAVO_TRY(m_builtin());
    // A tie goes to the candidate: with built-in generation 12, a cached 12 is returned, but a
    // cached 11 gives way to the built-in one.
    if (candidate && candidate->generation >= builtin.generation) return std::move(*candidate);
    return builtin;
}

Result<std::vector<std::string>> CatalogClient::active_draft_sets() const {
    // system_clock counts in UTC, so the date changes at midnight UTC, not at local midnight.
    const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
    return active_draft_sets_at(std::chrono::year_month_day(today));
}

// Downloads the draft windows on each call and keeps no copy, so it fails when the request does.
Result<std::vector<std::string>> CatalogClient::active_draft_sets_at(
    std::chrono::year_month_day date) const {
    const std::string text =
        TAVO_TRY(fetch_text(m_base_url, k_draft_windows_path, k_max_draft_windows_bytes));
    const DraftWindows document = TAVO_TRY(DraftWindows::parse(text));
    return active_sets(document, date);
}

// ---- Cache file ----

Result<VerifiedRecord> CatalogClient::read_verified_record() const {
    if (!m_cache_dir) return fail("no catalog cache folder");
    const auto path = *m_cache_dir / k_cache_file_name;
    std::error_code error;
    // The overload with an error code reports a file that does not exist yet as an ordinary error
    // instead of throwing.
    const auto size = std::filesystem::file_size(path, error);
    if (error) return fail("cannot read " + path.string() + ": " + error.message());
    if (size > k_max_cache_bytes) return fail("catalog cache exceeds size limit");
    // The limit is passed again because the file may have grown since its size was read.
    const std::string text = TAVO_TRY(tavo_base::read_file(path, k_max_cache_bytes));
    CacheRecord record = TAVO_TRY(CacheRecord::parse(text));
    // A record that does not verify with the current public key is refused whole, snapshots
    // included. The snapshots' own receipts are not checked here but in load_cached_from_record.
    CatalogManifest manifest = TAVO_TRY(
        catalog::verify_manifest_with_key(record.manifest_text, record.signature, m_public_key));
    return VerifiedRecord{std::move(manifest), std::move(record)};
}

Result<void> CatalogClient::cache_current_snapshot(std::uint64_t generation,
                                                   std::string_view platform,
                                                   const std::string& key,
                                                   const Snapshot& snapshot) {
    auto cached = read_verified_record();
    CacheRecord record;
    if (cached) record.snapshots = std::move(cached->record.snapshots);
    // Removing the old copy and appending the new one keeps one snapshot per key and the list in
    // order of addition, on which drop_stale relies to drop the oldest first.
    std::erase_if(record.snapshots, [&](const CacheSnapshot& s) { return s.key() == key; });

    // Points into m_memory_manifest or into `cached`, so both must stay untouched until
    // persist_quietly has returned. Moving the snapshots out of `cached` above leaves its manifest
    // intact.
    const CatalogManifest* receipt_manifest = nullptr;
    if (m_memory_manifest && m_memory_manifest->manifest.generation == generation) {
        record.manifest_text = m_memory_manifest->manifest_text;
        record.signature = m_memory_manifest->signature;
        receipt_manifest = &m_memory_manifest->manifest;
    } else if (cached && cached->manifest.generation == generation) {
        record.manifest_text = cached->record.manifest_text;
        record.signature = cached->record.signature;
        receipt_manifest = &cached->manifest;
    } else {
        // Returns before anything is written or put in memory, since the snapshot would have no
        // signed manifest to vouch for it.
        return fail("signed catalog manifest unavailable");
    }

    CacheSnapshot added;
    added.generation = generation;
    added.entry = snapshot.set;
    added.platform = std::string(platform);
    added.power_text = snapshot.power_text;
    added.metadata_text = snapshot.metadata_text;
    // Each snapshot carries its own copy of the signed manifest, so it can still be verified after
    // the record has moved on to a later generation.
    added.manifest_text = record.manifest_text;
    added.signature = record.signature;
    record.snapshots.push_back(std::move(added));
    // Passing the key protects the snapshot just added from being trimmed to make room.
    persist_quietly(std::move(record), *receipt_manifest, key);

    insert_memory_snapshot(platform, key, snapshot);
    return {};
}

void CatalogClient::persist_quietly(CacheRecord record, const CatalogManifest& current,
                                    const std::string& keep_key) const {
    if (!m_cache_dir) return;  // no cache is kept
    auto text = record.to_json_text();
    // The record is trimmed only when its text is too large, and must then be turned into text
    // again because the first text still holds the dropped snapshots.
    if (text && text->size() > k_max_cache_bytes) {
        drop_stale(record, current, keep_key, text->size());
        text = record.to_json_text();
    }
    const Result<void> written = text ? write_cache_file(*m_cache_dir, *text) : fail(text.error());
    if (!written) std::cerr << "[catalog] cache not saved: " << written.error() << '\n';
}

// Finds the snapshot by platform, set code and source revision, checks its signed receipt if it
// has one, and then validates its texts.
Result<Snapshot> CatalogClient::load_cached_from_record(std::string_view public_key,
                                                        const CatalogSet& entry,
                                                        std::string_view platform,
                                                        const std::vector<CacheSnapshot>& cached) {
    const auto found = std::find_if(cached.begin(), cached.end(), [&](const CacheSnapshot& s) {
        return s.platform == platform && s.entry.code == entry.code &&
               s.entry.source_revision == entry.source_revision;
    });
    if (found == cached.end()) return fail("cached " + std::string(platform) + " snapshot missing");
    const bool has_text = !found->manifest_text.empty();
    const bool has_signature = !found->signature.empty();
    // Half a receipt is an error; otherwise, losing the signature alone would make a snapshot pass
    // as one that had no receipt.
    if (has_text != has_signature)
        return fail("cached snapshot has an incomplete manifest receipt");
    if (has_text) {
        const CatalogManifest receipt = TAVO_TRY(
            catalog::verify_manifest_with_key(found->manifest_text, found->signature, public_key));
        const auto signed_entry =
            std::find_if(receipt.sets.begin(), receipt.sets.end(), [&](const CatalogSet& set) {
                return set.code == entry.code && set.source_revision == entry.source_revision;
            });
        if (signed_entry == receipt.sets.end()) {
            return fail("cached snapshot receipt does not contain the current entry");
        }
        // The entry stored beside the texts is not itself signed, so it must equal the one in the
        // verified receipt.
        if (!same_entry(*signed_entry, found->entry)) {
            return fail("cached snapshot entry does not match its signed receipt");
        }
    }
    // The texts are validated against the entry the caller asked for, not the stored one, so a
    // snapshot with or without a receipt must match the current entry.
    Snapshot snapshot = TAVO_TRY(
        catalog::validate_snapshot(entry, platform, found->power_text, found->metadata_text));
    snapshot.source = "cache";
    return snapshot;
}

}  // namespace tavo_draft::catalog_client
