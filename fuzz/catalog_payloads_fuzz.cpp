// The power and metadata payloads of a catalog set, alone and as one verified snapshot. Input:
// a byte choosing the platform (even: native, odd: browser), a byte each for the set entry's
// identity count and card count, then the power text and the metadata text separated by NUL NUL.
// The set entry is made here with the texts' own digests and lengths, so that the payload readers
// and the snapshot's roster rules behind the digest check are reached.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/hash.hpp"
#include "draft/catalog/manifest.hpp"
#include "draft/catalog/metadata.hpp"
#include "draft/catalog/power.hpp"
#include "draft/catalog/snapshot.hpp"
#include "fuzz/fuzz_support.hpp"

namespace catalog = tavo_draft::catalog;

namespace {

catalog::PayloadRef ref_of(std::string_view platform, std::string_view kind,
                           std::string_view text) {
    catalog::PayloadRef ref;
    ref.path = "/catalog/v1/releases/" + std::string(64, 'a') + "/FRA/" + std::string(platform) +
               "-" + std::string(kind) + ".json";
    ref.sha256 = tavo_base::sha256_hex(text);
    ref.bytes = text.size();
    return ref;
}

catalog::CatalogSet set_for(std::string_view platform, std::uint64_t identities,
                            std::uint64_t cards, std::string_view power,
                            std::string_view metadata) {
    catalog::CatalogSet set;
    set.code = "FRA";
    set.name = "Test Set";
    set.released = "2026-11-24";
    set.art = "https://cards.scryfall.io/art_crop/front/a/b/x.jpg";
    set.formats = {"PremierDraft", "QuickDraft"};
    set.status = "reviewed";
    set.recommended = true;
    set.source_revision = std::string(32, '0') + std::string(32, 'f');
    set.methodology_version = "external-consensus-v1";
    set.required_capabilities = {"limited-v1"};
    set.minimum_schema = 1;
    set.card_count = cards;
    catalog::PlatformRefs& refs = platform == "native" ? set.native : set.browser;
    refs.identity_count = identities;
    refs.power = ref_of(platform, "power", power);
    refs.metadata = ref_of(platform, "metadata", metadata);
    return set;
}

}  // namespace

int tavo_fuzz::one_input(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const std::string_view platform = data[0] % 2 == 0 ? "native" : "browser";
    const auto parts =
        tavo_fuzz::split(tavo_fuzz::as_text(data + 3, size - 3), std::string_view("\0\0", 2));
    const std::string_view power = parts[0];
    const std::string_view metadata = parts.size() > 1 ? parts[1] : std::string_view();
    (void)catalog::validate_mana_cost(metadata);
    (void)catalog::mana_value_of_cost(metadata);

    const catalog::CatalogSet set = set_for(platform, data[1], data[2], power, metadata);
    if (auto payload = catalog::parse_power(set, platform, power)) {
        (void)tavo_draft::sim::evidence(payload->catalog);
        (void)payload->catalog.supplemental_for_ratings(payload->ratings);
        (void)catalog::parse_metadata(set, platform, metadata, payload->ratings);
    }
    if (auto snapshot = catalog::validate_snapshot(set, platform, power, metadata)) {
        // A snapshot holds exactly as many rows as the entry names, each with its attributes.
        const std::size_t rows = snapshot->ratings.size();
        if (rows != data[1] || snapshot->attrs.size() != rows) std::abort();
        if (snapshot->power_text != power || snapshot->metadata_text != metadata) std::abort();
    }
    return 0;
}
