/*
 * Checks the manifest rules, the strict reader, the writer, the compatibility test and the payload
 * digest. Most tests take a valid JSON document from the test support, change one thing and look
 * at the outcome. Manifest cases are turned into text and then parsed and validated, so both
 * stages run; the set cases stop after reading, which separates what the reader refuses from what
 * validation refuses.
 */
#include "draft/catalog/manifest.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "base/testing.hpp"
#include "draft/catalog/test_support.hpp"

namespace tavo_draft::catalog {
namespace {

using nlohmann::json;
using testing::Mutation;

tavo_base::Result<void> validate_text(const json& manifest) {
    // A reader failure is returned just like a rule failure, so a row that expects a rule's
    // message also shows that the reader accepted the changed text. `dump` throws on invalid
    // UTF-8, so the strings put in by mutations must be valid UTF-8.
    const auto parsed = TAVO_TRY(CatalogManifest::parse(manifest.dump()));
    return validate_manifest(parsed);
}

// Returns a reference into `m`, so a change made through it lands in the document that is tested.
json& first(json& m) {
    return m["sets"][0];
}

std::string path_of(std::string_view code, std::string_view platform, std::string_view kind) {
    // The conversion to `std::string` copies the path before the temporary JSON object is
    // destroyed.
    return testing::payload_ref(code, platform, kind)["path"];
}

TEST(ManifestValidation, one_mutation_per_row) {
    const std::string hob_path = path_of("HOB", "native", "power");
    // Correct in every segment but the release, which is hexadecimal in capitals. Some rows
    // capture this string and `hob_path` by reference, so both must outlive the table.
    const std::string upper_release =
        "/catalog/v1/releases/" + std::string(64, 'A') + "/FRA/native-power.json";
    // Validation stops at the first broken rule, so each change has to get past every earlier
    // check to reach its own message. In the duplicate row the second set's payload paths no
    // longer fit its code either, but the code is checked first. The "provisional recommended" row
    // changes only the status, which works because the base set is recommended.
    const testing::Refusal cases[] = {
        {"schema 2", [](json& m) { m["schema_version"] = 2; },
         "invalid manifest schema or generation"},
        {"generation 0", [](json& m) { m["generation"] = 0; },
         "invalid manifest schema or generation"},
        {"no sets", [](json& m) { m["sets"] = json::array(); },
         "invalid manifest schema or generation"},
        {"bad time", [](json& m) { m["published_at"] = "2026-11-24 16:44"; },
         "invalid published_at RFC3339 timestamp"},
        {"bad date", [](json& m) { m["published_at"] = "2026-02-30T16:44:28Z"; },
         "invalid published_at RFC3339 timestamp"},
        {"+01:00", [](json& m) { m["published_at"] = "2026-11-24T17:44:28+01:00"; },
         "published_at must be UTC"},
        {"duplicate code", [](json& m) { m["sets"][1]["code"] = "FRA"; },
         "invalid or duplicate catalog code"},
        {"lower-case code", [](json& m) { first(m)["code"] = "fra"; },
         "invalid or duplicate catalog code"},
        {"1-char code", [](json& m) { first(m)["code"] = "F"; },
         "invalid or duplicate catalog code"},
        {"9-char code", [](json& m) { first(m)["code"] = "FRA123456"; },
         "invalid or duplicate catalog code"},
        {"name 129 bytes", [](json& m) { first(m)["name"] = std::string(129, 'n'); },
         "invalid catalog name"},
        {"name of spaces", [](json& m) { first(m)["name"] = "   "; }, "invalid catalog name"},
        {"name with tab", [](json& m) { first(m)["name"] = "Test\tSet"; }, "invalid catalog name"},
        {"name with C1", [](json& m) { first(m)["name"] = "Test\u0085Set"; },
         "invalid catalog name"},
        {"released", [](json& m) { first(m)["released"] = "2026-1-24"; }, "invalid released date"},
        {"art host", [](json& m) { first(m)["art"] = "https://example.com/art/front/a/b/x.jpg"; },
         "FRA art URL is not a Scryfall URL"},
        {"art space", [](json& m) { first(m)["art"] = "https://cards.scryfall.io/a b.jpg"; },
         "FRA art URL is not a Scryfall URL"},
        {"art ideographic space",
         [](json& m) { first(m)["art"] = "https://cards.scryfall.io/a\u3000b"; },
         "FRA art URL is not a Scryfall URL"},
        {"card_count 0", [](json& m) { first(m)["card_count"] = 0; }, "invalid catalog entry FRA"},
        {"no formats", [](json& m) { first(m)["formats"] = json::array(); },
         "invalid catalog entry FRA"},
        {"format too long", [](json& m) { first(m)["formats"][1] = std::string(65, 'f'); },
         "invalid format"},
        {"duplicate format", [](json& m) { first(m)["formats"][1] = "PremierDraft"; },
         "FRA contains duplicate format"},
        {"status", [](json& m) { first(m)["status"] = std::string(33, 's'); },
         "invalid catalog status"},
        {"provisional recommended", [](json& m) { first(m)["status"] = "provisional"; },
         "FRA provisional catalog cannot be recommended"},
        {"revision", [](json& m) { first(m)["source_revision"] = std::string(64, 'F'); },
         "FRA source_revision must be 64 lowercase hex characters"},
        {"revision 63", [](json& m) { first(m)["source_revision"] = std::string(63, 'f'); },
         "FRA source_revision must be 64 lowercase hex characters"},
        {"methodology", [](json& m) { first(m)["methodology_version"] = ""; },
         "invalid methodology_version"},
        {"capability",
         [](json& m) {
             // The blank second entry shows that the loop goes past a good first one. Two plain
             // strings in braces make a JSON array, not an object.
             first(m)["required_capabilities"] = {"limited-v1", " "};
         },
         "invalid required capability"},
        {"reviewed prerelease", [](json& m) { first(m)["prerelease"] = true; },
         "FRA prerelease catalog must be provisional"},
        {"browser count", [](json& m) { first(m)["browser"]["identity_count"] = 281; },
         "FRA identity count mismatch"},
        {"native count", [](json& m) { first(m)["native"]["identity_count"] = 279; },
         "FRA identity count mismatch"},
        {"other set's code", [&](json& m) { first(m)["native"]["power"]["path"] = hob_path; },
         "invalid immutable payload reference " + hob_path},
        {"browser file under native",
         [](json& m) { first(m)["native"]["power"]["path"] = path_of("FRA", "browser", "power"); },
         "invalid immutable payload reference " + path_of("FRA", "browser", "power")},
        {"power file under metadata",
         [](json& m) {
             // The path is well formed and differs from the expected one only in its kind. The
             // message quotes the path that was found.
             first(m)["browser"]["metadata"]["path"] = path_of("FRA", "browser", "power");
         },
         "invalid immutable payload reference " + path_of("FRA", "browser", "power")},
        {"upper-case release",
         [&](json& m) { first(m)["native"]["power"]["path"] = upper_release; },
         "invalid immutable payload reference " + upper_release},
        {"trailing slash",
         [](json& m) {
             // The extra slash adds an empty eighth segment, so the path fails on its segment
             // count.
             first(m)["native"]["power"]["path"] = path_of("FRA", "native", "power") + "/";
         },
         "invalid immutable payload reference " + path_of("FRA", "native", "power") + "/"},
        {"8 MiB + 1", [](json& m) { first(m)["native"]["power"]["bytes"] = 8'388'609; },
         "invalid immutable payload reference " + path_of("FRA", "native", "power")},
        {"zero bytes", [](json& m) { first(m)["browser"]["power"]["bytes"] = 0; },
         "invalid immutable payload reference " + path_of("FRA", "browser", "power")},
        {"digest", [](json& m) { first(m)["browser"]["power"]["sha256"] = std::string(64, 'B'); },
         "invalid immutable payload reference " + path_of("FRA", "browser", "power")},
    };
    // The callback builds its own manifest on each call, so no row sees another row's change.
    testing::expect_refusals(cases, [](const Mutation& mutate) {
        json manifest = testing::manifest_json();
        mutate(manifest);
        return validate_text(manifest);
    });
}

TEST(ManifestValidation, accepted_variants) {
    // Several rows sit just inside a limit whose other side is refused above: 128 bytes against
    // 129 for a name, and 8,388,608 against 8,388,609 for a payload.
    const struct {
        const char* what;
        Mutation mutate;
    } cases[] = {
        {"unchanged", [](json&) {}},
        {"+00:00", [](json& m) { m["published_at"] = "2026-11-24T16:44:28+00:00"; }},
        {"fraction", [](json& m) { m["published_at"] = "2026-11-24T16:44:28.250Z"; }},
        {"name 128 bytes", [](json& m) { first(m)["name"] = std::string(128, 'n'); }},
        {"digits in code",
         [](json& m) {
             // The code is part of each payload path, so both platforms must be rebuilt along with
             // it. Their 280 identities still have to fit the set's card count.
             first(m)["code"] = "M21";
             first(m)["native"] = testing::platform_refs("M21", "native", 280);
             first(m)["browser"] = testing::platform_refs("M21", "browser", 280);
         }},
        {"bare art prefix", [](json& m) { first(m)["art"] = "https://cards.scryfall.io/"; }},
        {"more native ids", [](json& m) { first(m)["native"]["identity_count"] = 300; }},
        {"provisional",
         [](json& m) {
             // The status alone is not enough, because a provisional set that is still recommended
             // is refused.
             first(m)["status"] = "provisional";
             first(m)["recommended"] = false;
         }},
        {"unknown status", [](json& m) { first(m)["status"] = "retired"; }},
        {"8 MiB", [](json& m) { first(m)["native"]["power"]["bytes"] = 8'388'608; }},
        {"empty native prerelease",
         [](json& m) {
             auto& s = first(m);
             s["status"] = "provisional";
             s["recommended"] = false;
             s["prerelease"] = true;
             // The identity count and the byte lengths may drop to zero here, but the references
             // keep well-formed paths and digests, which are still checked.
             s["native"] = {{"identity_count", 0},
                            {"power", testing::payload_ref("FRA", "native", "power", 0)},
                            {"metadata", testing::payload_ref("FRA", "native", "metadata", 0)}};
         }},
    };
    for (const auto& c : cases) {
        json manifest = testing::manifest_json();
        c.mutate(manifest);
        const auto result = validate_text(manifest);
        // GoogleTest evaluates the streamed part only when the expectation fails, so `error()` is
        // not called on a result that holds a value.
        EXPECT_TRUE(result.has_value()) << c.what << ": " << result.error();
    }
}

TEST(ManifestValidation, empty_native_needs_prerelease) {
    json manifest = testing::manifest_json();
    auto& s = first(manifest);
    s["status"] = "provisional";
    s["recommended"] = false;
    // Without the prerelease flag, 0 native identities fall below the 280 cards, so the count rule
    // answers before any reference is looked at.
    s["native"]["identity_count"] = 0;
    TAVO_EXPECT_ERROR_TEXT(validate_text(manifest), "FRA identity count mismatch");
    // Zero-byte references are only for the native variant of such a set.
    s["prerelease"] = true;
    // The native part now passes: its references still have bytes, and the relaxed rule permits
    // zero without demanding it. The browser part never gets that relief, so its empty file is
    // what fails.
    s["browser"]["metadata"]["bytes"] = 0;
    TAVO_EXPECT_ERROR_TEXT(validate_text(manifest), "invalid immutable payload reference " +
                                                        path_of("FRA", "browser", "metadata"));
}

TEST(ManifestValidation, platform_refs_refuse_zero_identities) {
    // The default value also has empty paths and digests, so the message shows that the identity
    // count is tested before the references.
    const PlatformRefs refs;
    TAVO_EXPECT_ERROR_TEXT(validate_platform_refs("FRA", "browser", refs, false),
                           "FRA browser identity count is zero");
}

TEST(CatalogSet, compatibility) {
    const struct {
        Mutation mutate;
        bool compatible;
    } cases[] = {
        {[](json&) {}, true},
        {[](json& s) { s["required_capabilities"] = json::array(); }, true},
        {[](json& s) { s["status"] = "provisional"; }, true},
        {[](json& s) {
             // One familiar capability does not make up for an unfamiliar one.
             s["required_capabilities"] = {"limited-v1", "sealed-v2"};
         },
         false},
        {[](json& s) { s["status"] = "retired"; }, false},
        {[](json& s) { s["minimum_schema"] = 2; }, false},
    };
    for (const auto& c : cases) {
        json set = testing::set_json("FRA");
        c.mutate(set);
        const CatalogSet parsed = TAVO_MUST(testing::read_set(set));
        EXPECT_EQ(parsed.compatible(), c.compatible) << set.dump();
    }
}

TEST(CatalogSet, reader_is_strict) {
    // Extra members are tried at three depths: the set, a platform and a payload reference. The
    // number rows show that no conversion takes place: 280.0 is refused although it is whole,
    // "280" because it is text, and 4294967296 because it is one more than a u32 can hold. Null is
    // refused even for `prerelease`, which may be left out.
    const struct {
        Mutation mutate;
    } cases[] = {
        {[](json& s) { s["notes"] = "x"; }},
        {[](json& s) { s["native"]["extra"] = 1; }},
        {[](json& s) { s["browser"]["power"]["extra"] = 1; }},
        {[](json& s) { s.erase("status"); }},
        {[](json& s) { s["prerelease"] = nullptr; }},
        {[](json& s) { s["card_count"] = 280.0; }},
        {[](json& s) { s["card_count"] = -1; }},
        {[](json& s) { s["minimum_schema"] = 4294967296LL; }},
        {[](json& s) { s["card_count"] = "280"; }},
    };
    for (const auto& c : cases) {
        json set = testing::set_json("FRA");
        c.mutate(set);
        // Only the refusal is checked, not its wording.
        EXPECT_FALSE(testing::read_set(set).has_value()) << set.dump();
    }
}

TEST(CatalogSet, writer_keeps_declaration_order_and_round_trips) {
    const CatalogSet set = TAVO_MUST(testing::read_set(testing::set_json("FRA")));
    const std::string text = set.to_json_text().value();
    // Fixes the leading keys in declaration order; sorted keys would put "art" first. The search
    // below does the same across the step into a nested record.
    EXPECT_TRUE(
        text.starts_with(R"({"code":"FRA","name":"Test Set","released":"2026-11-24","art":)"));
    EXPECT_NE(
        text.find(
            R"("minimum_schema":1,"card_count":280,"native":{"identity_count":280,"power":{"path":)"),
        std::string::npos);
    const auto node = TAVO_MUST(tavo_base::json::parse_node(text));
    // The defaulted comparison covers every field, nested references included, so a member lost by
    // the writer or the reader would show up here.
    EXPECT_EQ(TAVO_MUST(CatalogSet::read_json(node)), set);
    CatalogSet reordered = set;
    // The order of the formats is part of the data: it is written as it stands and not sorted. The
    // swap needs the two formats that the base set has.
    std::swap(reordered.formats[0], reordered.formats[1]);
    EXPECT_NE(reordered.to_json_text().value(), text);
}

TEST(PayloadRef, digest_check) {
    const std::string bytes = "payload";
    PayloadRef ref{"/p", tavo_base::sha256_hex(bytes), bytes.size()};
    TAVO_ASSERT_OK(check_digest(bytes, ref));
    // The digest still matches, so this failure comes from the length alone, 8 declared against 7
    // present.
    ref.bytes += 1;
    TAVO_EXPECT_ERROR_TEXT(check_digest(bytes, ref), "payload reference mismatch: /p");
    ref.bytes = bytes.size();
    // Two letters are swapped and the length stays 7, so only the digest can tell the difference.
    TAVO_EXPECT_ERROR_TEXT(check_digest("paylaod", ref), "payload reference mismatch: /p");
}

}  // namespace
}  // namespace tavo_draft::catalog
