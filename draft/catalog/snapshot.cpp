/*
 * Turns a manifest entry and two payload texts into a `Snapshot`, or returns the first error
 * found. The checks run from cheap to costly: platform name, availability, size, digests, parsing,
 * and last the roster counts that tie the payloads to the entry. Parsed data is moved into the
 * snapshot only after the last check, so a caller never gets a partly checked one.
 */
#include "draft/catalog/snapshot.hpp"

#include <unordered_set>

#include "draft/catalog/metadata.hpp"
#include "draft/catalog/power.hpp"

namespace tavo_draft::catalog {

using tavo_base::fail;
using tavo_base::Result;

namespace {

// Distinct front-face names (up to the first " // "), compared exactly.
std::size_t canonical_roster_size(const RatingsMap& ratings) {
    std::unordered_set<std::string_view> names;
    for (const auto& [id, rating] : ratings) {
        // The set holds views into `ratings`, which must stay unchanged while it is in use.
        // Without a separator `find` gives npos and `substr` keeps the whole name; "Fire // Ice"
        // counts as "Fire".
        const std::string_view name = rating.name;
        names.insert(name.substr(0, name.find(" // ")));
    }
    return names.size();
}

}  // namespace

Result<Snapshot> validate_snapshot(const CatalogSet& set, std::string_view platform,
                                   std::string_view power_text, std::string_view metadata_text) {
    if (platform != "browser" && platform != "native") {
        return fail("platform must be native or browser");
    }
    const bool native = platform == "native";
    const PlatformRefs& refs = native ? set.native : set.browser;
    if (native && set.prerelease && set.status == "provisional" && set.native.identity_count == 0) {
        return fail(set.code + " native catalog unavailable for prerelease");
    }
    if (power_text.size() > k_max_payload_bytes || metadata_text.size() > k_max_payload_bytes) {
        return fail("catalog payload exceeds 8 MiB");
    }
    // Both digests are checked before either text is parsed, so the parsers see only bytes that
    // the manifest entry names.
    TAVO_TRY(check_digest(power_text, refs.power));
    TAVO_TRY(check_digest(metadata_text, refs.metadata));

    PowerPayload power = TAVO_TRY(parse_power(set, platform, power_text));
    // Needs the ratings of the power payload, so the power text is parsed first.
    strategy::CardAttrMap attrs =
        TAVO_TRY(parse_metadata(set, platform, metadata_text, power.ratings));
    const std::size_t rows = power.ratings.size();
    if (rows != refs.identity_count || rows != attrs.size() ||
        rows != power.catalog.raw_evidence.size()) {
        return fail(set.code + " snapshot roster count mismatch");
    }
    const std::size_t names = canonical_roster_size(power.ratings);
    if (names != set.card_count) return fail(set.code + " canonical card roster mismatch");
    // Native may have several ids for one card, such as 3 rows with 2 names; browser needs one row
    // per name.
    if (!native && rows != names) return fail(set.code + " browser roster must be exact");

    Snapshot snapshot;
    snapshot.set = set;
    snapshot.power_text = std::string(power_text);
    snapshot.metadata_text = std::string(metadata_text);
    snapshot.catalog = std::move(power.catalog);
    snapshot.source = "bundled";
    snapshot.ratings = std::move(power.ratings);
    snapshot.attrs = std::move(attrs);
    return snapshot;
}

}  // namespace tavo_draft::catalog
