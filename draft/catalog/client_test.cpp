/*
 * Drives the catalog client against a loopback HTTPS server, checking which answers it accepts,
 * rejects, remembers and writes to disk. The fixture signs a built-in manifest of generation 5,
 * and its client sends requests for the test base to the local server. A test publishes signed
 * files or adds routes, starts the server, then calls the client and compares error texts,
 * generations and the list of requests that arrived. Custom routes have to be added before the
 * server starts, while served files can be replaced at any time. Memory belongs to one client
 * object and the cache file to the folder, so tests build a second client to see what the disk
 * alone provides.
 */
#include "draft/catalog/client.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/testing.hpp"
#include "draft/catalog/client_test_support.hpp"

namespace tavo_draft::catalog_client {
namespace {

using catalog::testing::CatalogServer;
using catalog::testing::publish;
using catalog::testing::TestKey;
using namespace std::chrono_literals;

using catalog::testing::ClientFixture;

// Outside tests the client trusts the built-in catalog and its key, and an address that
// cannot resolve until a real one is configured.
TEST(CatalogClientDefaults, built_in_catalog_and_key) {
    tavo_base::testing::TempDir dir;
    const CatalogClient client(dir.path() / "catalog");
    TAVO_ASSERT_OK_AND_ASSIGN(const auto offline, client.manifest());
    TAVO_ASSERT_OK_AND_ASSIGN(const auto bundled, catalog::bundled_manifest());
    EXPECT_EQ(offline.generation, bundled.generation);
    EXPECT_EQ(ClientSettings{}.base_url, "https://catalog.tavo.invalid");
    // Building a client and reading its manifest must leave the disk alone; the cache folder is
    // not created by a read.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "catalog"));
}

TEST_F(ClientFixture, unsafe_paths_are_refused_before_any_request) {
    server.start();
    const CatalogClient c = client();
    // Each entry breaks one path rule: empty segments, dots, escapes, query or fragment marks,
    // backslashes, spaces, non-ASCII bytes, control characters or a wrong prefix. The explicit
    // length 15 keeps the embedded NUL: 13 characters up to "a", then NUL and "b". Without it the
    // string would stop at "a" and be an ordinary path.
    for (const std::string& path : std::vector<std::string>{
             "/catalog/v1/", "/catalog/v1//x", "/catalog/v1/x/", "/catalog/v1/a..b",
             "/catalog/v1/%41", "/catalog/v1/x?y", "/catalog/v1/x#y", "/catalog/v1/a\\b",
             "/catalog/v1/a b",
             "/catalog/v1/a\xC2\xA0"
             "b",
             "/catalog/v1/\xC3\xA9", "/catalog/v1/a\tb", std::string("/catalog/v1/a\0b", 15),
             "/catalog/v2/x", "catalog/v1/x"}) {
        TAVO_EXPECT_ERROR_TEXT(c.fetch_text(std::string(catalog::testing::k_test_base), path, 100),
                               "unsafe catalog URL path");
    }
    // The server is running and reachable, so a count of zero shows the refusal came before the
    // transport was used.
    EXPECT_EQ(server.requests(), 0u);
    // An "http" base is refused by the client itself; nothing connects.
    const std::string http_origin = "http" + server.origin().substr(std::string("https").size());
    // This client gets no transport argument, so the fixture's rerouting to the loopback server
    // plays no part. Its base is the server's real origin with "https" shortened to "http".
    const CatalogClient plain(dir.path(), catalog::testing::builtin_of(builtin, key),
                              ClientSettings{http_origin, key.public_hex()});
    const auto refused = plain.fetch_text(http_origin, "/catalog/v1/manifest.json", 100);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().starts_with("catalog request failed: ")) << refused.error();
    EXPECT_EQ(server.requests(), 0u);
}

TEST_F(ClientFixture, statuses_sizes_and_text) {
    // Routes go in before start(), which appends a catch-all for served files. The first matching
    // route wins, so a later one would be hidden behind the catch-all's 404.
    server.routes().Get("/catalog/v1/empty",
                        [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    server.routes().Get("/catalog/v1/moved", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("/catalog/v1/exact", 301);
    });
    server.routes().Get("/catalog/v1/stall",
                        [this](const httplib::Request&, httplib::Response& res) {
                            // The loop lasts at most 400 times 20 ms, about 8 seconds, and ends
                            // early once the server is stopping, so teardown does not wait for the
                            // full stall.
                            res.set_chunked_content_provider(
                                "text/plain", [this](std::size_t, httplib::DataSink& sink) {
                                    // Headers are out; then nothing for longer than the stall
                                    // time-out.
                                    for (int i = 0; i < 400 && !server.stopping(); ++i)
                                        std::this_thread::sleep_for(20ms);
                                    sink.done();
                                    return true;
                                });
                        });
    server.serve("/catalog/v1/exact", std::string(256, 'x'));
    // A lone E9 byte is "é" in Latin-1, but in UTF-8 it opens a three-byte sequence that never
    // follows.
    server.serve("/catalog/v1/latin1", "caf\xE9");
    server.start();
    const CatalogClient c = client();
    const std::string base = std::string(catalog::testing::k_test_base) + "/";

    // The size limit is inclusive: a body of 256 bytes passes with limit 256 and fails with 255.
    TAVO_ASSERT_OK_AND_ASSIGN(const std::string exact,
                              c.fetch_text(base, "/catalog/v1/exact", 256));
    EXPECT_EQ(exact.size(), 256u);
    EXPECT_EQ(server.paths().back(), "/catalog/v1/exact");  // no "//" after the base's slash
    TAVO_EXPECT_ERROR_TEXT(c.fetch_text(base, "/catalog/v1/exact", 255),
                           "catalog response exceeds size limit");
    // A success status other than 200 is still an error here, so an empty 204 is not mistaken for
    // an empty text.
    TAVO_EXPECT_ERROR_TEXT(c.fetch_text(base, "/catalog/v1/empty", 256), "catalog HTTP status 204");
    // Following the redirect would add a second request, for /catalog/v1/exact, which would
    // otherwise succeed. Counting from here tells the two cases apart.
    const std::size_t before = server.requests();
    TAVO_EXPECT_ERROR_TEXT(c.fetch_text(base, "/catalog/v1/moved", 256), "catalog HTTP status 301");
    EXPECT_EQ(server.requests(), before + 1);  // the Location was not followed
    TAVO_EXPECT_ERROR_TEXT(c.fetch_text(base, "/catalog/v1/latin1", 256),
                           "catalog response is not UTF-8");
    // The catch-all answers 404 for this path. That surfaces as a failed request, not with the
    // "catalog HTTP status" wording of 204 and 301.
    const auto missing = c.fetch_text(base, "/catalog/v1/none", 256);
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().starts_with("catalog request failed: ")) << missing.error();
    const auto stalled = c.fetch_text(base, "/catalog/v1/stall", 256);
    ASSERT_FALSE(stalled.has_value());
    EXPECT_TRUE(stalled.error().starts_with("catalog request failed: ")) << stalled.error();
}

TEST_F(ClientFixture, rollback_guard_and_refresh) {
    server.start();
    CatalogClient c = client();
    // No memory, no cache, no network answer: the built-in manifest.
    TAVO_ASSERT_OK_AND_ASSIGN(const auto offline, c.manifest());
    EXPECT_EQ(offline.generation, 5u);

    // Generation 4 is correctly signed but below the built-in 5, so a valid signature alone does
    // not let it in. The rejected manifest must reach neither memory nor disk.
    server.serve(publish(key, 4, {{"FRA", 1}}));
    TAVO_EXPECT_ERROR_TEXT(c.refresh_manifest(),
                           "remote manifest is older than the authenticated bundled catalog");
    EXPECT_FALSE(c.memory_manifest().has_value());
    EXPECT_FALSE(std::filesystem::exists(*c.cache_dir()));

    const auto current = publish(key, 6, {{"FRA", 2}});
    server.serve(current);
    // The second pass fetches identical text at generation 6. Equal generation with equal bytes is
    // accepted, so repeating a refresh is harmless.
    for (int i = 0; i < 2; ++i) {
        TAVO_ASSERT_OK_AND_ASSIGN(const auto fetched, c.refresh_manifest());
        EXPECT_EQ(fetched.generation, 6u);
    }
    // Same generation, one byte different (and properly signed): a conflict, from memory and
    // from the cache file alike.
    server.serve(publish(key, 6, {{"FRA", 2}}, "2026-11-24T16:44:29Z"));
    TAVO_EXPECT_ERROR_TEXT(c.refresh_manifest(),
                           "remote manifest is older or conflicts at the same generation");
    EXPECT_EQ(c.memory_manifest()->manifest_text, current.manifest_text);
    // A new client on the same folder starts with empty memory, so its conflict can come only from
    // the cached generation 6.
    CatalogClient fresh = client();
    TAVO_EXPECT_ERROR_TEXT(fresh.refresh_manifest(),
                           "remote manifest is older or conflicts at the same generation");
    TAVO_ASSERT_OK_AND_ASSIGN(const auto from_cache, fresh.manifest());
    EXPECT_EQ(from_cache.generation, 6u);
}

TEST_F(ClientFixture, manifest_prefers_cache_of_equal_generation_only) {
    server.start();
    for (const auto& [generation, expected_time] :
         {std::pair<std::uint64_t, const char*>{5, "2026-12-01T00:00:00Z"},
          std::pair<std::uint64_t, const char*>{4, "2026-11-24T16:44:28Z"}}) {
        // The built-in manifest is also generation 5 but has the default time, so published_at
        // reveals which source was chosen. At 5 the cached copy wins the tie; at 4 the built-in
        // one wins.
        const auto cached = publish(key, generation, {{"FRA", 1}}, "2026-12-01T00:00:00Z");
        CacheRecord record{cached.manifest_text, cached.signature, {}};
        // Writing the record directly skips the refresh checks, which is how a generation older
        // than the built-in one gets onto disk. The second round replaces the first record.
        TAVO_ASSERT_OK(persist_record(dir.path() / "catalog", record));
        TAVO_ASSERT_OK_AND_ASSIGN(const auto chosen, client().manifest());
        EXPECT_EQ(chosen.published_at, expected_time) << generation;
    }
}

TEST_F(ClientFixture, draft_windows_from_the_service) {
    server.serve("/catalog/v1/draft-windows.json",
                 R"({"windows":[{"set":"FRA","starts_on":"2026-11-01","ends_on":"2026-12-01"},)"
                 R"({"set":"HOB","starts_on":"2026-12-01","ends_on":"2027-01-01"}]})");
    server.start();
    const CatalogClient c = client();
    using std::chrono::December;
    using std::chrono::November;
    // The end date is exclusive. FRA ends and HOB starts on 2026-12-01, so 30 November yields FRA
    // alone and 1 December yields HOB alone, with no overlap on the changeover day.
    TAVO_ASSERT_OK_AND_ASSIGN(const auto last_day,
                              c.active_draft_sets_at(std::chrono::year{2026} / November / 30));
    EXPECT_EQ(last_day, std::vector<std::string>{"FRA"});
    TAVO_ASSERT_OK_AND_ASSIGN(const auto next,
                              c.active_draft_sets_at(std::chrono::year{2026} / December / 1));
    EXPECT_EQ(next, std::vector<std::string>{"HOB"});
    // This variant uses the current date, so the test checks success and not which sets come back.
    TAVO_ASSERT_OK(c.active_draft_sets());
}

// The cache file is read up to exactly 64 MiB; a valid record is padded with an ignored key.
TEST_F(ClientFixture, cache_file_size_limit) {
    const auto cached = publish(key, 5, {{"FRA", 1}});
    nlohmann::ordered_json record = {{"manifest_text", cached.manifest_text},
                                     {"signature", cached.signature},
                                     {"snapshots", nlohmann::json::array()},
                                     {"padding", ""}};
    // Measured with empty padding. Each "p" needs no JSON escaping and adds exactly one byte, so
    // the padded dump lands on the limit itself.
    const std::size_t base = record.dump().size();
    record["padding"] = std::string(k_max_cache_bytes - base, 'p');
    std::filesystem::create_directories(dir.path() / "catalog");
    const auto path = dir.path() / "catalog" / "catalog-cache.json";
    { std::ofstream(path, std::ios::binary) << record.dump(); }
    ASSERT_EQ(std::filesystem::file_size(path), k_max_cache_bytes);
    TAVO_ASSERT_OK(client().read_verified_record());
    { std::ofstream(path, std::ios::binary | std::ios::app) << " "; }
    // A trailing space is legal JSON whitespace, so the record would still parse; the single extra
    // byte is what makes it fail.
    TAVO_EXPECT_ERROR_TEXT(client().read_verified_record(), "catalog cache exceeds size limit");
}

// An unwritable cache folder: the refresh still succeeds and the manifest lives in memory.
TEST_F(ClientFixture, unwritable_cache_does_not_fail_the_refresh) {
    server.serve(publish(key, 6, {{"FRA", 2}}));
    server.start();
    { std::ofstream(dir.path() / "file") << "x"; }
    // The parent of this cache folder is a regular file, so the folder cannot be created whatever
    // rights the test runs with.
    CatalogClient c = client(dir.path() / "file" / "catalog");
    ::testing::internal::CaptureStderr();
    TAVO_ASSERT_OK(c.refresh_manifest());
    EXPECT_TRUE(
        ::testing::internal::GetCapturedStderr().starts_with("[catalog] cache not saved: "));
    // Nothing could be saved, so generation 6, above the built-in 5, must come from this client's
    // memory.
    TAVO_ASSERT_OK_AND_ASSIGN(const auto current, c.manifest());
    EXPECT_EQ(current.generation, 6u);
}

// Without a cache folder (no home folder) nothing is written anywhere, not even relative to the
// working folder, and the refresh still succeeds.
TEST_F(ClientFixture, no_cache_folder_keeps_no_cache_file) {
    server.serve(publish(key, 6, {{"FRA", 2}}));
    server.start();
    const std::filesystem::path working = std::filesystem::current_path();
    // Moving into the empty temporary folder makes a stray relative write visible to the emptiness
    // check at the end.
    std::filesystem::current_path(dir.path());
    CatalogClient c = test_client(std::nullopt, server, key, builtin_of(builtin, key));
    ::testing::internal::CaptureStderr();
    TAVO_ASSERT_OK(c.refresh_manifest());
    // Having no cache folder is a normal setup, unlike a failed save, so no warning is printed.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    TAVO_ASSERT_OK_AND_ASSIGN(const auto current, c.manifest());
    EXPECT_EQ(current.generation, 6u);
    TAVO_EXPECT_ERROR_TEXT(c.read_verified_record(), "no catalog cache folder");
    // The process-wide working folder is restored before the temporary folder is inspected and
    // later removed.
    std::filesystem::current_path(working);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
}  // namespace tavo_draft::catalog_client
