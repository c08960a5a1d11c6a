/*
 * Tests the publication reader and the snapshot lookup on two kinds of input: the program's own
 * data, through bundled_manifest and bundled_snapshot, and hand-made or altered publications,
 * through read_bundled_parts and snapshot_from_parts. The SignedPublication fixture starts from
 * the built-in parts, edits the manifest as JSON and signs it again with a test key. Its edits
 * therefore pass verification, and the refusals under test come from the snapshot step behind it.
 */
#include "draft/builtin/bundled_catalog.hpp"

#include <gtest/gtest.h>

#include "base/testing.hpp"
#include "draft/builtin/builtin_data.hpp"
#include "draft/builtin/test_keys.hpp"
#include "draft/catalog/signature.hpp"

namespace tavo_draft::catalog {
namespace {

using builtin::testing::RunTimeKey;

// The closing count ties both sides together. Two sets make 2 * 4 = 8 references and so need 8
// payloads; a payload that nothing refers to would make the map larger than the count.
TEST(BundledCatalog, manifest_verifies_and_every_reference_finds_its_payload) {
    TAVO_ASSERT_OK_AND_ASSIGN(const CatalogManifest manifest, bundled_manifest());
    const BundledParts& parts = *bundled_parts();
    // With no sets the loop would check nothing, and 0 references would equal an empty payload
    // map.
    ASSERT_FALSE(manifest.sets.empty());
    std::size_t references = 0;
    for (const auto& set : manifest.sets) {
        // The pointers refer into the manifest, which outlives the loop, so no reference record is
        // copied.
        for (const PayloadRef* ref :
             {&set.native.power, &set.native.metadata, &set.browser.power, &set.browser.metadata}) {
            const auto payload = parts.payloads.find(ref->path);
            // Must be fatal: the next line dereferences the iterator.
            ASSERT_NE(payload, parts.payloads.end()) << ref->path;
            TAVO_ASSERT_OK(check_digest(payload->second, *ref));
            ++references;
        }
    }
    EXPECT_EQ(references, parts.payloads.size());
}

TEST(BundledCatalog, every_compatible_set_opens_on_both_platforms) {
    TAVO_ASSERT_OK_AND_ASSIGN(const CatalogManifest manifest, bundled_manifest());
    for (const auto& set : manifest.sets) {
        // An incompatible set is refused a snapshot, so this check names the cause before the
        // lookup can fail for it.
        ASSERT_TRUE(set.compatible()) << set.code;
        for (const std::string_view platform : {"native", "browser"}) {
            TAVO_ASSERT_OK_AND_ASSIGN(const Snapshot snapshot,
                                      bundled_snapshot(set.code, platform));
            // Picks the side of the manifest the snapshot should have been built from; its signed
            // identity_count is the expected number of ratings.
            const PlatformRefs& refs = platform == "native" ? set.native : set.browser;
            EXPECT_EQ(snapshot.source, "bundled");
            EXPECT_EQ(snapshot.set, set);
            EXPECT_EQ(snapshot.ratings.size(), refs.identity_count) << set.code << " " << platform;
            EXPECT_FALSE(snapshot.catalog.power.empty()) << set.code << " " << platform;
        }
    }
}

// The first result is altered before the second lookup, so a lookup that handed out shared state
// would show the changed name or the emptied power map.
TEST(BundledCatalog, each_lookup_gets_its_own_copy_of_the_same_snapshot) {
    TAVO_ASSERT_OK_AND_ASSIGN(Snapshot first, bundled_snapshot("LCI", "native"));
    // Taken before the changes below; it is the value that later lookups are compared with.
    const Snapshot untouched = first;
    ASSERT_FALSE(first.ratings.empty());
    const std::uint32_t id = first.ratings.begin()->first;
    first.ratings.at(id).name = "Changed by its holder";
    first.catalog.power.clear();

    TAVO_ASSERT_OK_AND_ASSIGN(const Snapshot second, bundled_snapshot("LCI", "native"));
    EXPECT_EQ(second.ratings, untouched.ratings);
    EXPECT_EQ(second.catalog.power, untouched.catalog.power);
    EXPECT_EQ(second.power_text, untouched.power_text);
    // A copy is a catalog of its own: what was derived from another is not taken for it.
    EXPECT_NE(second.catalog.stamp.value(), first.catalog.stamp.value());
    // Another set or platform between two lookups of one: each is its own, whole.
    TAVO_ASSERT_OK_AND_ASSIGN(const Snapshot browser, bundled_snapshot("LCI", "browser"));
    EXPECT_EQ(browser.source, "bundled");
    // The two platforms' texts must differ, or a lookup answering with the wrong platform would go
    // unnoticed here.
    EXPECT_NE(browser.power_text, untouched.power_text);
    TAVO_ASSERT_OK_AND_ASSIGN(const Snapshot again, bundled_snapshot("LCI", "native"));
    EXPECT_EQ(again.ratings, untouched.ratings);
    EXPECT_EQ(again.power_text, untouched.power_text);
}

// Codes and platforms are matched with their exact case. Each row has a single wrong argument, so
// no row depends on which of the two is checked first.
TEST(BundledCatalog, refuses_unknown_sets_and_platform_spellings) {
    const struct {
        std::string_view code, platform, error;
    } cases[] = {
        {"lci", "native", "catalog set not bundled"},
        {"ZZZ", "browser", "catalog set not bundled"},
        {"LCI", "Native", "platform must be native or browser"},
        {"LCI", "", "platform must be native or browser"},
    };
    for (const auto& c : cases) {
        TAVO_EXPECT_ERROR_TEXT(bundled_snapshot(c.code, c.platform), std::string(c.error));
    }
}

TEST(BundledCatalog, parts_are_read_once_and_kept) {
    // Compares addresses, not contents: both calls must return a reference to one stored object.
    EXPECT_EQ(&bundled_parts(), &bundled_parts());
    ASSERT_TRUE(bundled_parts().has_value());
    // The final newline belongs to the signed text; a reader that trimmed it would change the
    // bytes the signature covers.
    EXPECT_EQ(bundled_parts()->manifest_text.back(), '\n');
}

// Unknown fields are reported before missing ones, and the alphabetically first of them is named:
// the third row lacks a signature and lists "zz" first, yet the error is about "b".
TEST(BundledParts, refuses_each_malformed_publication) {
    const std::string sig(128, 'a');
    const struct {
        std::string text, error;
    } cases[] = {
        {"[]", "bundled catalog must be object"},
        {R"({"manifest_text":"m","signature":"s","payloads":{},"x":1})",
         "unknown bundled catalog field: x"},
        {R"({"zz":1,"b":2,"manifest_text":"m"})", "unknown bundled catalog field: b"},
        {R"({"signature":"s","payloads":{}})", "bundled manifest_text missing"},
        {R"({"manifest_text":7,"signature":"s","payloads":{}})", "bundled manifest_text missing"},
        {R"({"manifest_text":"m","payloads":{}})", "bundled signature missing"},
        {R"({"manifest_text":"m","signature":null,"payloads":{}})", "bundled signature missing"},
        {R"({"manifest_text":"m","signature":"s"})", "bundled payloads missing"},
    };
    for (const auto& c : cases) {
        TAVO_EXPECT_ERROR_TEXT(read_bundled_parts(c.text), c.error);
    }
    // A payload that is not text, and text that is not JSON, give the reader's own message.
    const auto not_text =
        read_bundled_parts(R"({"manifest_text":"m","signature":"s","payloads":{"/p":1}})");
    ASSERT_FALSE(not_text.has_value());
    // rfind with position 0 matches only at the start, so this is a prefix test that leaves the
    // rest of the message open.
    EXPECT_EQ(not_text.error().rfind("invalid type: integer `1`", 0), 0u) << not_text.error();
    EXPECT_FALSE(read_bundled_parts(R"({"manifest_text":"m")").has_value());
}

TEST(BundledParts, reads_a_publication_of_its_own_text) {
    const BundledParts parts = builtin::testing::builtin_parts();
    TAVO_ASSERT_OK_AND_ASSIGN(const BundledParts again,
                              read_bundled_parts(builtin::testing::publication_text(parts)));
    EXPECT_EQ(again.manifest_text, parts.manifest_text);
    EXPECT_EQ(again.signature, parts.signature);
    EXPECT_EQ(again.payloads, parts.payloads);
}

// A publication signed by a test key: the first set becomes a prerelease set without native ids,
// the second needs a capability this client lacks.
class SignedPublication : public ::testing::Test {
  protected:
    // The edits touch only the JSON. They reach parts through resign, which therefore has to come
    // after the last of them.
    void SetUp() override {
        parts = builtin::testing::builtin_parts();
        json = builtin::testing::manifest_json(parts);
        // Two sets are edited below. A fatal failure in SetUp makes GoogleTest skip the test body.
        ASSERT_GE(json["sets"].size(), 2u);
        prerelease_code = json["sets"][0]["code"].get<std::string>();
        // A reference, so the assignments change the manifest document itself and not a copy.
        auto& first = json["sets"][0];
        first["status"] = "provisional";
        first["recommended"] = false;
        first["prerelease"] = true;
        first["native"]["identity_count"] = 0;
        // Only the native sizes become zero; the browser references stay intact, so that platform
        // can still be opened.
        for (const char* kind : {"power", "metadata"}) {
            first["native"][kind]["bytes"] = 0;
        }
        auto& second = json["sets"][1];
        incompatible_code = second["code"].get<std::string>();
        second["required_capabilities"].push_back("limited-v2");
        builtin::testing::resign(parts, json, key);
    }

    // Verifies anew on each call. The signature covers the manifest text alone, so a test may
    // change payloads after SetUp and still get past verification to snapshot_from_parts.
    Result<Snapshot> open(std::string_view code, std::string_view platform) const {
        const auto manifest =
            verify_manifest_with_key(parts.manifest_text, parts.signature, key.public_text());
        if (!manifest) return tavo_base::fail(manifest.error());
        return snapshot_from_parts(parts, *manifest, code, platform);
    }

    // GoogleTest builds a new fixture for each test, so changes to these members do not carry
    // over.
    RunTimeKey key;
    BundledParts parts;
    nlohmann::json json;
    std::string prerelease_code;
    std::string incompatible_code;
};

// Text and signature are the same in both calls; only the key differs.
TEST_F(SignedPublication, verifies_only_with_its_own_key) {
    TAVO_ASSERT_OK(
        verify_manifest_with_key(parts.manifest_text, parts.signature, key.public_text()));
    TAVO_EXPECT_ERROR_TEXT(
        verify_manifest_with_key(parts.manifest_text, parts.signature, builtin::publisher_key()),
        "manifest signature verification failed");
}

TEST_F(SignedPublication, prerelease_set_opens_only_in_the_browser) {
    TAVO_EXPECT_ERROR_TEXT(open(prerelease_code, "native"),
                           prerelease_code + " native catalog unavailable for prerelease");
    TAVO_ASSERT_OK_AND_ASSIGN(const Snapshot browser, open(prerelease_code, "browser"));
    EXPECT_EQ(browser.source, "bundled");
    EXPECT_TRUE(browser.set.prerelease);
}

// One unsupported capability closes this set only: the manifest as a whole still verifies.
TEST_F(SignedPublication, incompatible_set_is_unavailable) {
    TAVO_EXPECT_ERROR_TEXT(open(incompatible_code, "browser"),
                           "catalog set " + incompatible_code + " is unavailable for this client");
}

TEST_F(SignedPublication, missing_payloads_are_named_by_kind) {
    // SetUp edits the first two sets, so a refusal of this one can only come from its payloads.
    const auto& refs = json["sets"][2]["browser"];
    const std::string code = json["sets"][2]["code"].get<std::string>();
    const BundledParts complete = parts;
    parts.payloads.erase(refs["metadata"]["path"].get<std::string>());
    TAVO_EXPECT_ERROR_TEXT(open(code, "browser"), "bundled metadata payload missing");
    // Now both payloads are gone and the power payload is the one named, which shows that it is
    // looked up first.
    parts.payloads.erase(refs["power"]["path"].get<std::string>());
    TAVO_EXPECT_ERROR_TEXT(open(code, "browser"), "bundled power payload missing");
    // Without this the metadata payload would still be missing, and += below would create a new
    // power entry holding one space.
    parts = complete;
    // One extra space leaves the path valid but the text no longer matches its signed reference.
    parts.payloads[refs["power"]["path"].get<std::string>()] += " ";
    TAVO_EXPECT_ERROR_TEXT(open(code, "browser"), "payload reference mismatch: " +
                                                      refs["power"]["path"].get<std::string>());
}

}  // namespace
}  // namespace tavo_draft::catalog
