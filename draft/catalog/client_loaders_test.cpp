/*
 * Exercises the set loaders end to end: a test server publishes signed manifests and payloads, and
 * clients load them through memory, the cache file and the network. Each call of client() gives a
 * fresh client with empty memory, while the cache file persists between them, so a new client
 * stands for a restarted program. The source label and the request counts show which layer
 * answered. Several tests use edit_cache to alter the stored record between loads and then expect
 * the error of one particular check. Those edits accumulate within a test unless it restores the
 * record, and the snapshot indexes rely on the order in which snapshots were cached.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "base/testing.hpp"
#include "draft/catalog/client.hpp"
#include "draft/catalog/client_test_support.hpp"

namespace tavo_draft::catalog_client {
namespace {

using catalog::Snapshot;
using catalog::testing::CatalogServer;
using catalog::testing::publish;
using catalog::testing::revision;
using catalog::testing::TestKey;

using LoaderFixture = catalog::testing::ClientFixture;

TEST_F(LoaderFixture, arguments_are_checked_before_anything_is_read) {
    server.start();
    CatalogClient c = client();
    // One character is too short, lower case is refused, and nine characters are one too many.
    for (const char* code : {"F", "fra", "ABCDEFGHI"}) {
        TAVO_EXPECT_ERROR_TEXT(c.load_cached_set(code), "invalid catalog code");
        TAVO_EXPECT_ERROR_TEXT(c.load_cached_shared_set(code), "invalid catalog code");
        TAVO_EXPECT_ERROR_TEXT(c.load_shared_set(code), "invalid catalog code");
        TAVO_EXPECT_ERROR_TEXT(c.load_current_native_set(code), "invalid catalog code");
        TAVO_EXPECT_ERROR_TEXT(c.load_last_good_shared_set(code), "invalid catalog code");
        TAVO_EXPECT_ERROR_TEXT(c.load_historical_set(code, revision(1)), "invalid catalog code");
    }
    // A revision needs 64 lower-case hex digits: the first has the length but capitals, the second
    // is one digit short.
    for (const std::string& bad : {std::string(64, 'A'), std::string(63, 'a')}) {
        TAVO_EXPECT_ERROR_TEXT(c.load_historical_shared_set("FRA", bad),
                               "invalid historical source_revision");
    }
    // The server is running, so zero requests means that even load_shared_set, which would
    // otherwise refresh the manifest, stopped at its argument check.
    EXPECT_EQ(server.requests(), 0u);
    // Two and eight capitals or digits are codes; such sets are merely not in the catalog.
    for (const std::string code : {"Z9", "ABCDEFG8"}) {
        // This error comes from the manifest lookup, which shows that the code passed the format
        // check.
        TAVO_EXPECT_ERROR_TEXT(c.load_cached_set(code), "catalog set not found: " + code);
    }
}

TEST_F(LoaderFixture, shared_set_downloads_caches_and_serves_offline) {
    const auto current = publish(key, 6, {{"FRA", 2}, {"HOB", 3}});
    server.serve(current);
    server.start();
    CatalogClient online = client();
    TAVO_ASSERT_OK_AND_ASSIGN(const Snapshot fetched, online.load_shared_set("FRA"));
    EXPECT_EQ(fetched.source, "remote");
    EXPECT_EQ(fetched.set.source_revision, revision(2));
    // One request for the power text and one for the metadata; the count leaves out the manifest
    // and its signature.
    EXPECT_EQ(payload_requests(), 2u);
    // The memory copy answers the second call.
    TAVO_ASSERT_OK_AND_ASSIGN(const Snapshot again, online.load_shared_set("FRA"));
    EXPECT_EQ(again.source, "remote");
    EXPECT_EQ(payload_requests(), 2u);

    // A new client finds the verified cache file without the network.
    const CatalogClient offline = client();
    TAVO_ASSERT_OK_AND_ASSIGN(const Snapshot cached, offline.load_cached_shared_set("FRA"));
    EXPECT_EQ(cached.source, "cache");
    EXPECT_EQ(cached.power_text, fetched.power_text);
    // Platforms are cached separately, so the browser download does not satisfy a native load.
    TAVO_EXPECT_ERROR_TEXT(offline.load_cached_set("FRA"), "cached native snapshot missing");
    // HOB is in the cached manifest, but its payloads were never fetched.
    TAVO_EXPECT_ERROR_TEXT(offline.load_cached_shared_set("HOB"),
                           "cached browser snapshot missing");

    // The native variant downloads under the cached receipt, then serves from memory.
    CatalogClient native = client();
    // This client has no manifest in memory; the generation 6 receipt in the cache file is what
    // permits the download.
    TAVO_ASSERT_OK_AND_ASSIGN(const Snapshot remote, native.load_current_native_set("FRA"));
    EXPECT_EQ(remote.source, "remote");
    // The label tells the layers apart: the cache file would have given "cache".
    TAVO_ASSERT_OK_AND_ASSIGN(const Snapshot memory, native.load_cached_set("FRA"));
    EXPECT_EQ(memory.source, "remote");
    // Two browser payloads from the first client plus two native ones.
    EXPECT_EQ(payload_requests(), 4u);
}

// A memory copy is validated again on every hit: the native loader then turns to the cache file,
// the offline shared loader reports the fault.
TEST_F(LoaderFixture, stale_memory_copies_are_not_served) {
    server.serve(publish(key, 6, {{"FRA", 2}}));
    server.start();
    CatalogClient c = client();
    TAVO_ASSERT_OK(c.load_shared_set("FRA"));
    TAVO_ASSERT_OK(c.load_current_native_set("FRA"));
    for (const char* platform : {"native", "browser"}) {
        // The added space breaks the match with the signed reference while key and revision stay
        // the same. Insertion does not validate, so the altered copy replaces the good one.
        Snapshot stale = c.snapshots().at(snapshot_key("FRA", platform, revision(2)));
        stale.power_text += " ";
        c.insert_memory_snapshot(platform, snapshot_key("FRA", platform, revision(2)), stale);
    }
    TAVO_ASSERT_OK_AND_ASSIGN(const Snapshot native, c.load_cached_set("FRA"));
    // "cache" proves that the altered memory copy was rejected and the file used instead.
    EXPECT_EQ(native.source, "cache");
    const auto shared = c.load_cached_shared_set("FRA");
    ASSERT_FALSE(shared.has_value());
    // Just the prefix is compared, because the rest of the message names the payload.
    EXPECT_TRUE(shared.error().starts_with("payload reference mismatch: ")) << shared.error();
}

TEST_F(LoaderFixture, receipts_of_cached_snapshots) {
    server.serve(publish(key, 6, {{"FRA", 2}}));
    server.start();
    // A single shared load leaves one snapshot in the record, which the edits below address as
    // index 0.
    TAVO_ASSERT_OK(client().load_shared_set("FRA"));

    // Applies one more change to the file, then loads through a new client so that no memory copy
    // can hide it.
    const auto expect_cached = [&](const std::function<void(CacheRecord&)>& change,
                                   const std::string& error) {
        edit_cache(change);
        TAVO_EXPECT_ERROR_TEXT(client().load_cached_shared_set("FRA"), error);
    };
    // With the text present and the signature gone, the receipt is half there, which is an error
    // rather than an absent receipt.
    expect_cached([](CacheRecord& r) { r.snapshots[0].signature.clear(); },
                  "cached snapshot has an incomplete manifest receipt");
    // An absent receipt still serves the current entry when the payloads match it...
    edit_cache([](CacheRecord& r) { r.snapshots[0].manifest_text.clear(); });
    TAVO_ASSERT_OK_AND_ASSIGN(const Snapshot unsigned_copy, client().load_cached_shared_set("FRA"));
    // The signature was already cleared by the previous edit, so both halves are now empty and
    // count as no receipt.
    EXPECT_EQ(unsigned_copy.source, "cache");
    // ...but not a historical load.
    TAVO_EXPECT_ERROR_TEXT(client().load_historical_shared_set("FRA", revision(2)),
                           "historical snapshot has no authenticated manifest receipt");
    // A valid receipt is put back first, taken from the record itself, so that the changed entry
    // fields are the sole cause of the failure.
    expect_cached(
        [](CacheRecord& r) {
            r.snapshots[0].manifest_text = r.manifest_text;
            r.snapshots[0].signature = r.signature;
            r.snapshots[0].entry.status = "provisional";
            r.snapshots[0].entry.recommended = false;
        },
        "cached snapshot entry does not match its signed receipt");
    // A genuine receipt of another publication does not vouch for this entry.
    const auto other = publish(key, 7, {{"FRA", 3}});
    // The entry fields altered above are still in place; getting this error instead shows that the
    // receipt is searched for the entry before the two are compared.
    expect_cached(
        [&](CacheRecord& r) {
            r.snapshots[0].manifest_text = other.manifest_text;
            r.snapshots[0].signature = other.signature;
        },
        "cached snapshot receipt does not contain the current entry");
}

// After a refresh, a payload pair already in the cache file is taken from there, not downloaded.
TEST_F(LoaderFixture, shared_set_takes_the_cache_file_before_the_network) {
    server.serve(publish(key, 6, {{"FRA", 2}}));
    server.start();
    TAVO_ASSERT_OK(client().load_shared_set("FRA"));
    ASSERT_EQ(payload_requests(), 2u);
    CatalogClient c = client();
    // The new client still fetches the manifest from the service, which is why payload requests
    // are counted here and not all requests.
    TAVO_ASSERT_OK_AND_ASSIGN(const Snapshot cached, c.load_shared_set("FRA"));
    EXPECT_EQ(cached.source, "cache");
    EXPECT_EQ(payload_requests(), 2u);
    // The copy read from the file is also placed in memory for later calls.
    EXPECT_TRUE(c.snapshots().contains(snapshot_key("FRA", "browser", revision(2))));
}

// Historical revisions come from the cache file alone, under their own signed receipt.
TEST_F(LoaderFixture, historical_loads) {
    const auto current = publish(key, 6, {{"FRA", 2}});
    server.serve(current);
    server.start();
    {
        CatalogClient online = client();
        TAVO_ASSERT_OK(online.load_shared_set("FRA"));
        TAVO_ASSERT_OK(online.load_current_native_set("FRA"));
    }
    // Taken after both variants are cached, so any later increase would reveal a historical load
    // using the network.
    const std::size_t requests = server.requests();
    for (const bool native : {true, false}) {
        const CatalogClient offline = client();
        const auto loaded = native ? offline.load_historical_set("FRA", revision(2))
                                   : offline.load_historical_shared_set("FRA", revision(2));
        ASSERT_TRUE(loaded.has_value()) << loaded.error();
        EXPECT_EQ(loaded->source, "cache");
        EXPECT_EQ(loaded->set.source_revision, revision(2));
        // The load leaves the client's manifest unset: it relied on the record alone.
        EXPECT_FALSE(offline.memory_manifest().has_value());
    }
    EXPECT_EQ(server.requests(), requests);
    // The first miss has a known code with an uncached revision, the second an uncached code with
    // a known revision; both must match.
    TAVO_EXPECT_ERROR_TEXT(client().load_historical_set("FRA", revision(9)),
                           "historical native snapshot missing");
    TAVO_EXPECT_ERROR_TEXT(client().load_historical_shared_set("HOB", revision(2)),
                           "historical browser snapshot missing");

    // Each change is made to the native copy only (listed second, after the browser one).
    const auto other = publish(key, 7, {{"FRA", 3}});
    // Payload mismatch errors name the path, so the expected text is built from the published
    // manifest.
    const std::string power_path = current.manifest["sets"][0]["native"]["power"]["path"];
    const struct {
        std::function<void(CacheSnapshot&)> change;
        std::string error;
    } cases[] = {
        {[&](CacheSnapshot& s) {
             s.manifest_text = other.manifest_text;
             s.signature = other.signature;
         },
         "historical receipt does not contain the requested entry"},
        {[](CacheSnapshot& s) { s.entry.methodology_version = "other-method"; },
         "historical snapshot entry does not match its signed receipt"},
        {[](CacheSnapshot& s) { s.manifest_text += " "; },
         "manifest signature verification failed"},
        {[](CacheSnapshot& s) { s.power_text += " "; },
         "payload reference mismatch: " + power_path},
    };
    for (const auto& c : cases) {
        CacheSnapshot saved;
        edit_cache([&](CacheRecord& r) {
            // Guards the index used below: the browser copy was cached first, so the native one is
            // at 1.
            ASSERT_EQ(r.snapshots[1].platform, "native");
            saved = r.snapshots[1];
            c.change(r.snapshots[1]);
        });
        TAVO_EXPECT_ERROR_TEXT(client().load_historical_set("FRA", revision(2)), c.error);
        // The untouched browser copy still loads, so one damaged snapshot does not spoil the rest
        // of the record.
        TAVO_ASSERT_OK(client().load_historical_shared_set("FRA", revision(2)));
        // Restores the good copy so that each case fails for its own change and not for an earlier
        // one.
        edit_cache([&](CacheRecord& r) { r.snapshots[1] = saved; });
    }
}

TEST_F(LoaderFixture, native_loaders_need_native_identities) {
    auto current = publish(key, 6, {{"FRA", 2}});
    auto& set = current.manifest["sets"][0];
    set["status"] = "provisional";
    set["recommended"] = false;
    set["prerelease"] = true;
    set["native"]["identity_count"] = 0;
    // The signature covers the exact text, so the edited manifest has to be serialised and signed
    // again.
    current.manifest_text = current.manifest.dump();
    current.signature = key.sign_hex(current.manifest_text);
    server.serve(current);
    server.start();
    CatalogClient c = client();
    // The shared load succeeds with the same entry, and it puts the manifest in memory for the
    // native calls below.
    TAVO_ASSERT_OK(c.load_shared_set("FRA"));
    TAVO_EXPECT_ERROR_TEXT(c.load_cached_set("FRA"),
                           "catalog set FRA is unavailable for this client");
    // The cached load fails first and its error is dropped; the loader's own search for a usable
    // entry then gives the same text.
    TAVO_EXPECT_ERROR_TEXT(c.load_current_native_set("FRA"),
                           "catalog set FRA is unavailable for this client");
}

TEST_F(LoaderFixture, native_download_needs_a_receipt_first) {
    // The service does offer this catalog, so the failure below comes from the missing receipt and
    // not from a missing publication.
    server.serve(builtin);
    server.start();
    // Only the built-in manifest is known: its payloads are not downloaded for nothing.
    CatalogClient c = client();
    TAVO_EXPECT_ERROR_TEXT(c.load_current_native_set("FRA"), "signed catalog manifest unavailable");
    EXPECT_EQ(server.requests(), 0u);
    // Storing directly is refused for the same reason, so skipping the loader does not get round
    // the rule.
    TAVO_EXPECT_ERROR_TEXT(c.cache_current_snapshot(5, "native", "FRA-native-x", Snapshot{}),
                           "signed catalog manifest unavailable");
    // Neither refusal created the cache folder.
    EXPECT_FALSE(std::filesystem::exists(*c.cache_dir()));
}

TEST_F(LoaderFixture, last_good_shared_set_prefers_the_newest_that_verifies) {
    server.serve(publish(key, 15, {{"FRA", 15}}));
    server.start();
    TAVO_ASSERT_OK(client().load_shared_set("FRA"));
    server.serve(publish(key, 16, {{"FRA", 16}}));
    // A new client is needed: the earlier one would have gone on using its generation 15 manifest
    // from memory.
    TAVO_ASSERT_OK(client().load_shared_set("FRA"));
    TAVO_ASSERT_OK_AND_ASSIGN(const Snapshot newest, client().load_last_good_shared_set("FRA"));
    EXPECT_EQ(newest.set.source_revision, revision(16));

    // Generation 16's own receipt stops verifying; 15 is the last good copy.
    edit_cache([](CacheRecord& r) { r.snapshots[1].manifest_text += " "; });
    TAVO_ASSERT_OK_AND_ASSIGN(const Snapshot fallback, client().load_last_good_shared_set("FRA"));
    EXPECT_EQ(fallback.set.source_revision, revision(15));
    EXPECT_EQ(fallback.source, "cache");
    // Generation 15 now carries a signature made for another text, so neither copy verifies. The
    // record's own receipt is untouched, so the file can still be read.
    edit_cache([](CacheRecord& r) { r.snapshots[0].signature = r.snapshots[1].signature; });
    TAVO_EXPECT_ERROR_TEXT(client().load_last_good_shared_set("FRA"),
                           "no authenticated shared fallback for FRA");
}

TEST_F(LoaderFixture, unwritable_cache_keeps_snapshots_in_memory) {
    server.serve(publish(key, 6, {{"FRA", 2}}));
    server.start();
    { std::ofstream(dir.path() / "file") << "x"; }
    // The folder's parent is a regular file, so the folder cannot be created and writing the cache
    // fails.
    CatalogClient c = client(dir.path() / "file" / "catalog");
    ::testing::internal::CaptureStderr();
    // The load succeeds all the same, because a failed write is reported on stderr, captured here
    // to keep the test output quiet.
    TAVO_ASSERT_OK(c.load_shared_set("FRA"));
    ::testing::internal::GetCapturedStderr();
    TAVO_ASSERT_OK_AND_ASSIGN(const Snapshot memory, c.load_cached_shared_set("FRA"));
    // The shared offline loader gives this label to memory hits too; the unchanged request count
    // and the unusable folder show that memory answered.
    EXPECT_EQ(memory.source, "cache");
    EXPECT_EQ(payload_requests(), 2u);
}

// A snapshot whose payload texts count `bytes` in all; the map does not look inside.
Snapshot sized(std::string code, std::string source_revision, std::size_t bytes = 2) {
    Snapshot snapshot;
    snapshot.set.code = std::move(code);
    snapshot.set.source_revision = std::move(source_revision);
    // An odd count puts the extra byte in the metadata: 3 splits into 1 and 2, the default 2 into
    // 1 and 1.
    snapshot.power_text.assign(bytes / 2, 'p');
    snapshot.metadata_text.assign(bytes - bytes / 2, 'm');
    return snapshot;
}

TEST_F(LoaderFixture, memory_map_bounds) {
    CatalogClient c = client();
    // Codes S10 to S25 fill the map to exactly its limit of 16.
    for (int i = 0; i < 16; ++i) {
        const std::string code = "S" + std::to_string(10 + i);
        c.insert_memory_snapshot("native", snapshot_key(code, "native", "r"), sized(code, "r"));
    }
    // "A0" sorts before all the others, so this also checks that eviction passes over the entry
    // just inserted.
    c.insert_memory_snapshot("native", "A0-native-r", sized("A0", "r"));
    EXPECT_EQ(c.snapshots().size(), 16u);
    EXPECT_TRUE(c.snapshots().contains("A0-native-r"));
    EXPECT_FALSE(c.snapshots().contains("S10-native-r"));  // the smallest other key

    // A new revision replaces the old one of the same set and platform only.
    c.insert_memory_snapshot("browser", "S11-browser-r", sized("S11", "r"));
    c.insert_memory_snapshot("browser", "S11-browser-q", sized("S11", "q"));
    EXPECT_FALSE(c.snapshots().contains("S11-browser-r"));
    EXPECT_TRUE(c.snapshots().contains("S11-native-r"));

    // One byte above the limit: every other entry is evicted, yet the oversized one stays.
    c.insert_memory_snapshot("native", "ZZ-native-r",
                             sized("ZZ", "r", k_max_memory_payload_bytes + 1));
    ASSERT_EQ(c.snapshots().size(), 1u);
    EXPECT_TRUE(c.snapshots().contains("ZZ-native-r"));
}

TEST_F(LoaderFixture, caching_a_key_again_moves_it_to_the_end) {
    server.serve(publish(key, 6, {{"FRA", 2}}));
    server.start();
    CatalogClient c = client();
    // cache_current_snapshot needs a receipt of generation 6, which this refresh supplies.
    TAVO_ASSERT_OK(c.refresh_manifest());
    // The stored order goes from 1, to 1 and 2, to 2 and 1: the repeated key is removed from its
    // old place and appended.
    for (const int source : {1, 2, 1}) {
        const std::string name = snapshot_key("OLD", "browser", revision(source));
        TAVO_ASSERT_OK(
            c.cache_current_snapshot(6, "browser", name, sized("OLD", revision(source))));
    }
    TAVO_ASSERT_OK_AND_ASSIGN(const auto cached, c.read_verified_record());
    ASSERT_EQ(cached.record.snapshots.size(), 2u);
    EXPECT_EQ(cached.record.snapshots[0].entry.source_revision, revision(2));
    EXPECT_EQ(cached.record.snapshots[1].entry.source_revision, revision(1));
    // The snapshot is stored with the receipt of the manifest held in memory at the time.
    EXPECT_EQ(cached.record.snapshots[1].manifest_text, c.memory_manifest()->manifest_text);
    // In memory only the latest revision of a set and platform is kept.
    EXPECT_EQ(c.snapshots().size(), 1u);
}

// Past the cache file's size limit, older revisions that no manifest needs any more give way.
TEST_F(LoaderFixture, full_cache_drops_the_oldest_stale_snapshots) {
    server.serve(publish(key, 6, {{"FRA", 2}}));
    server.start();
    CatalogClient c = client();
    TAVO_ASSERT_OK(c.refresh_manifest());
    // That is 22 MiB for each snapshot: two together fit in the cache file, three do not.
    const std::size_t big = 22u << 20;
    for (int i = 1; i <= 3; ++i) {
        const std::string key_text = snapshot_key("OLD", "native", revision(100 + i));
        // All three are stored under generation 6, so their order in the file is what makes
        // revision 101 the oldest.
        TAVO_ASSERT_OK(
            c.cache_current_snapshot(6, "native", key_text, sized("OLD", revision(100 + i), big)));
    }
    TAVO_ASSERT_OK_AND_ASSIGN(const auto cached, c.read_verified_record());
    std::vector<std::string> keys;
    for (const auto& snapshot : cached.record.snapshots) keys.push_back(snapshot.key());
    // Dropping revision 101 made enough room, so 102 stays although it is stale as well.
    EXPECT_EQ(keys, (std::vector<std::string>{snapshot_key("OLD", "native", revision(102)),
                                              snapshot_key("OLD", "native", revision(103))}));
}

}  // namespace
}  // namespace tavo_draft::catalog_client
