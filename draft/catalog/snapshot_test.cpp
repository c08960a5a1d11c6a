/*
 * Checks `validate_snapshot` on payloads that are built, sealed and hashed in the test itself.
 * `Fixture` makes a consistent set entry with its two texts; each refusal test then spoils one
 * side and expects the exact error. Because the checks run in a fixed order, several cases are
 * also wrong in a later respect, which proves that the earlier check answers first.
 */
#include "draft/catalog/snapshot.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "base/hash.hpp"
#include "base/testing.hpp"
#include "draft/catalog/test_support.hpp"

namespace tavo_draft::catalog {
namespace {

using nlohmann::json;

// A set entry whose references state the given payload texts, and the texts themselves.
struct Fixture {
    // States two cards whatever ids the constructor gets; a test with three ids relies on that
    // difference.
    json set = testing::set_json("FRA", 2);
    std::string power;
    std::string metadata;

    Fixture(
        const std::vector<std::uint32_t>& ids, std::string_view platform,
        const std::function<void(json&)>& rename = [](json&) {}) {
        json power_payload = testing::power_json("FRA", ids);
        // Must come before `seal_power`, since the catalog hash covers the ratings, and the
        // references are stated last, since they cover the final text.
        rename(power_payload);
        testing::seal_power(power_payload);
        power = power_payload.dump();
        metadata =
            testing::metadata_json("FRA", platform == "native" ? "arena" : "browser", ids).dump();
        auto& refs = set[std::string(platform)];
        refs["identity_count"] = ids.size();
        state(refs["power"], power);
        state(refs["metadata"], metadata);
    }
    static void state(json& ref, const std::string& text) {
        ref["sha256"] = tavo_base::sha256_hex(text);
        ref["bytes"] = text.size();
    }
    // The entry goes through the real manifest reader first, so a changed `set` must still be
    // readable to reach the snapshot checks.
    tavo_base::Result<Snapshot> validate(std::string_view platform) const {
        const CatalogSet entry = TAVO_TRY(testing::read_set(set));
        return validate_snapshot(entry, platform, power, metadata);
    }
};

TEST(CatalogSnapshot, builds_a_complete_snapshot) {
    const Fixture f({11, 12}, "browser");
    const auto snapshot = f.validate("browser");
    ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
    EXPECT_EQ(snapshot->source, "bundled");
    EXPECT_EQ(snapshot->set.code, "FRA");
    EXPECT_EQ(snapshot->power_text, f.power);
    EXPECT_EQ(snapshot->metadata_text, f.metadata);
    EXPECT_EQ(snapshot->ratings.size(), 2u);
    // The cost {1}{G} gives a mana value of 2.
    EXPECT_EQ(snapshot->attrs.at(12).mana_value, 2.0);
    // The power is the `intrinsic` 30 of the test payload and not its `consensus_power` 31.
    EXPECT_EQ(snapshot->catalog.power.at(11), 30.0);
}

TEST(CatalogSnapshot, refusals) {
    const Fixture browser({11, 12}, "browser");
    TAVO_EXPECT_ERROR_TEXT(browser.validate("Native"), "platform must be native or browser");

    Fixture wrong_bytes = browser;
    wrong_bytes.set["browser"]["power"]["bytes"] = browser.power.size() + 1;
    TAVO_EXPECT_ERROR_TEXT(wrong_bytes.validate("browser"),
                           "payload reference mismatch: " +
                               wrong_bytes.set["browser"]["power"]["path"].get<std::string>());
    Fixture wrong_text = browser;
    // Replaces the quote before the closing brace. The length stays the same, so only the hash can
    // tell; the text is no longer valid JSON either, so the digest error shows that hashing comes
    // before parsing.
    wrong_text.metadata[wrong_text.metadata.size() - 2] = ' ';
    TAVO_EXPECT_ERROR_TEXT(wrong_text.validate("browser"),
                           "payload reference mismatch: " +
                               browser.set["browser"]["metadata"]["path"].get<std::string>());
    Fixture oversized = browser;
    oversized.power = std::string(8'388'609, ' ');
    TAVO_EXPECT_ERROR_TEXT(oversized.validate("browser"), "catalog payload exceeds 8 MiB");

    // Three browser ids for a two-card set, then two ids that share one front-face name.
    Fixture three({11, 12, 13}, "browser");
    // Three rows against a stated count of 2 fail the first roster check. With the count left at
    // 3, the name count would be refused instead.
    three.set["browser"]["identity_count"] = 2;
    TAVO_EXPECT_ERROR_TEXT(three.validate("browser"), "FRA snapshot roster count mismatch");
    Fixture shared_name({11, 12}, "browser", [](json& p) {
        p["ratings"][0]["name"] = "Fire // Ice";
        p["ratings"][1]["name"] = "Fire // Flame";
    });
    TAVO_EXPECT_ERROR_TEXT(shared_name.validate("browser"), "FRA canonical card roster mismatch");
}

TEST(CatalogSnapshot, native_ids_may_share_a_name) {
    const auto same_card = [](json& p) { p["ratings"][1]["name"] = "Card 11"; };
    // Ids 11 and 12 are both "Card 11" and 13 is "Card 13": three rows and two names, which match
    // the card count of 2.
    Fixture native({11, 12, 13}, "native", same_card);
    TAVO_ASSERT_OK(native.validate("native"));
    // The browser variant needs exactly one id per card.
    Fixture browser({11, 12, 13}, "browser", same_card);
    browser.set["card_count"] = 2;
    TAVO_EXPECT_ERROR_TEXT(browser.validate("browser"), "FRA browser roster must be exact");
}

TEST(CatalogSnapshot, prerelease_without_native_fails_before_hashing) {
    Fixture f({11, 12}, "browser");
    f.set["status"] = "provisional";
    f.set["recommended"] = false;
    f.set["prerelease"] = true;
    f.set["native"]["identity_count"] = 0;
    // Over the size limit as well, so the expected text appears only if availability is tested
    // before size and digests.
    f.power = std::string(8'388'609, ' ');
    TAVO_EXPECT_ERROR_TEXT(f.validate("native"), "FRA native catalog unavailable for prerelease");
}

}  // namespace
}  // namespace tavo_draft::catalog
