/*
 * Turns the power JSON text of one catalog set into rating rows and a power catalog that cover
 * exactly the same card ids. parse_power first proves that the identity fits and the main fields
 * exist, then recomputes the hash over ratings and cards, and only then reads the rows. The later
 * steps fetch fields with at(), which relies on those first checks having passed. Cards are
 * written into the catalog as they are read, and a failure drops the partly filled result.
 */
#include "draft/catalog/power.hpp"

#include <cmath>

#include "base/json.hpp"
#include "base/text.hpp"
#include "draft/catalog/bundle_hash.hpp"
#include "draft/catalog/evidence.hpp"
#include "draft/catalog/text_rules.hpp"

namespace tavo_draft::catalog {

using nlohmann::json;
using tavo_base::fail;
using tavo_base::Result;

namespace {

// An absent key is not null here. Unreviewed cards must therefore spell their nulls out, while for
// reviewed cards only an explicit null is refused at this stage.
bool has_null(const json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_null();
}

// The value must already be known to be a number, because get<double> throws on other types. Both
// ends are included: 1 and 55 pass, 0.5 and 55.5 do not.
bool in_power_range(const json& value) {
    const double number = value.get<double>();
    return std::isfinite(number) && number >= 1 && number <= 55;
}

Result<void> check_identity(const CatalogSet& set, const json& payload) {
    TAVO_TRY(allowed(
        payload,
        {"schema_version", "set", "format", "catalog_hash", "catalog_revision", "ratings", "cards"},
        "power"));
    const auto schema = payload.find("schema_version");
    const auto code = payload.find("set");
    const auto format = payload.find("format");
    // Each find result is tested against end() before it is dereferenced, so the order inside each
    // group matters. The schema must be an integer: 1.0 and "1" are both refused.
    const bool ok = schema != payload.end() && schema->is_number_integer() && *schema == 1 &&
                    code != payload.end() && code->is_string() && *code == set.code &&
                    format != payload.end() && format->is_string() && *format == "Limited";
    if (!ok) return fail("power identity or schema mismatch");
    // Later code reads both fields with at(), which would throw if they were absent.
    if (!payload.contains("ratings")) return fail("power ratings missing");
    if (!payload.contains("cards")) return fail("power cards missing");
    return {};
}

Result<std::string> check_hash_and_revision(const CatalogSet& set, const json& payload) {
    // The hash is computed over the parsed values before any row is validated, so a changed row is
    // normally reported as a hash mismatch and not by its own rule.
    const std::string hash = TAVO_TRY(
        sim::power_bundle_hash(set.code, "Limited", payload.at("ratings"), payload.at("cards")));
    const auto stated = payload.find("catalog_hash");
    if (stated == payload.end() || !stated->is_string() || *stated != hash) {
        return fail("power catalog_hash mismatch");
    }
    const auto revision = payload.find("catalog_revision");
    if (revision == payload.end() || !revision->is_string()) return fail("power revision missing");
    const auto& text = revision->get_ref<const std::string&>();
    TAVO_TRY(validate_string(text, "catalog revision", 256));
    // The revision must end with the first 16 characters of the hash, which ties its free leading
    // part to these exact contents.
    if (text.size() < 16 || !text.ends_with(hash.substr(0, 16))) {
        return fail("power revision/hash mismatch");
    }
    return text;
}

Result<RatingsMap> read_ratings(const json& rows, bool native) {
    if (!rows.is_array()) return fail("power ratings must be an array");
    RatingsMap ratings;
    for (const auto& row : rows) {
        Rating rating = TAVO_TRY(parse_rating(row));
        // The id is copied out first because the rating is moved into the map below.
        const std::uint32_t id = rating.mtga_id;
        // The upper limit applies to the native platform only; zero is refused on both.
        if (id == 0 || (native && id > k_max_native_card_id)) {
            return fail("invalid native or zero rating id");
        }
        // emplace leaves an existing entry alone and reports it, so a repeated id becomes an error
        // and does not overwrite the first row.
        if (!ratings.emplace(id, std::move(rating)).second) return fail("duplicate rating id");
    }
    return ratings;
}

// A card without a reviewed power must say so in every field.
Result<void> check_unreviewed(const json& card, const json& raw) {
    // Absent evidence arrives here as JSON null and fails, so a card with no power has to carry an
    // evidence object.
    if (!raw.is_object()) return fail("null intrinsic requires raw_evidence object");
    const auto grade = raw.find("grade");
    if (grade == raw.end() || *grade != "?") return fail("null intrinsic requires grade '?'");
    const auto scores = raw.find("source_scores");
    if (scores == raw.end() || !scores->is_array() || !scores->empty()) {
        return fail("null intrinsic requires empty source_scores");
    }
    // The consensus must be null in two places, on the card itself and in its evidence, and
    // leaving out either one is refused.
    if (!has_null(card, "consensus_power") || !has_null(raw, "consensus_power") ||
        !has_null(raw, "floor") || !has_null(raw, "ceiling")) {
        return fail("null intrinsic requires null consensus_power and bounds");
    }
    return {};
}

// A reviewed power with evidence: numeric bounds that contain it.
Result<void> check_reviewed(const json& raw) {
    if (!raw.is_object()) return {};  // the evidence parser refuses it
    if (has_null(raw, "consensus_power")) {
        return fail("positive intrinsic is inconsistent with null consensus_power");
    }
    if (has_null(raw, "floor") || has_null(raw, "ceiling")) {
        return fail("positive intrinsic requires numeric bounds");
    }
    return {};
}

// The bounds are inclusive: with floor 20 and ceiling 30 a power of 30 passes and 31 fails. A
// bound that is absent or not a number is skipped.
Result<void> check_within_bounds(const json& raw, double power) {
    const auto floor = raw.find("floor");
    const auto ceiling = raw.find("ceiling");
    if ((floor != raw.end() && floor->is_number() && floor->get<double>() > power) ||
        (ceiling != raw.end() && ceiling->is_number() && ceiling->get<double>() < power)) {
        return fail("intrinsic is outside its reviewed bounds");
    }
    return {};
}

// The intrinsic key must be present even when its value is null, which is what lets read_card
// fetch it with at(). The consensus may be absent, null or a number in the same range.
Result<void> check_card_numbers(const json& card) {
    const auto intrinsic = card.find("intrinsic");
    if (intrinsic == card.end()) return fail("intrinsic missing");
    if (!intrinsic->is_null() && !intrinsic->is_number()) {
        return fail("intrinsic must be a number or null");
    }
    if (intrinsic->is_number() && !in_power_range(*intrinsic)) {
        return fail("intrinsic must be finite and in 1..=55");
    }
    const auto consensus = card.find("consensus_power");
    if (consensus != card.end() && consensus->is_number() && !in_power_range(*consensus)) {
        return fail("consensus_power out of range");
    }
    if (consensus != card.end() && !consensus->is_number() && !consensus->is_null()) {
        return fail("consensus_power must be a number or null");
    }
    return {};
}

// Three kinds of card are accepted: a null intrinsic with evidence gives evidence but no power, a
// number without evidence gives power only, and a number with evidence gives both.
Result<void> read_card(std::uint32_t id, const json& card, sim::PowerCatalog& catalog) {
    if (!card.is_object()) return fail("power card must be an object");
    TAVO_TRY(allowed(card, {"intrinsic", "consensus_power", "raw_evidence"}, "power card"));
    TAVO_TRY(check_card_numbers(card));
    const json& intrinsic = card.at("intrinsic");
    const auto raw_it = card.find("raw_evidence");
    // An absent raw_evidence and an explicit null are treated alike from here on.
    const json raw = raw_it == card.end() ? json(nullptr) : *raw_it;
    if (intrinsic.is_null()) {
        TAVO_TRY(check_unreviewed(card, raw));
        catalog.evidence[id] = TAVO_TRY(parse_catalog_evidence(raw));
    } else if (!raw.is_null()) {
        TAVO_TRY(check_reviewed(raw));
        catalog.evidence[id] = TAVO_TRY(parse_catalog_evidence(raw));
        TAVO_TRY(check_within_bounds(raw, intrinsic.get<double>()));
    }
    if (intrinsic.is_number()) catalog.power[id] = intrinsic.get<double>();
    // Stored for each card, even when it is null, because parse_power uses the keys of this map as
    // the roster of cards.
    catalog.raw_evidence[id] = raw;
    return {};
}

Result<void> read_cards(const json& cards, bool native, sim::PowerCatalog& catalog,
                        std::size_t& entries) {
    // Iterating an array would also work and would yield its indexes as keys, so it has to be
    // ruled out before the keys are read as card ids.
    if (!cards.is_object()) return fail("power cards must be an object");
    // nlohmann objects iterate in ascending byte order of the key texts.
    for (const auto& [key, card] : cards.items()) {
        const auto id = parse_card_id_key(key);
        if (!id) return fail("invalid power card id");
        if (*id == 0 || (native && *id > k_max_native_card_id)) {
            return fail("invalid native or zero power card id");
        }
        TAVO_TRY(read_card(*id, card, catalog));
        // Counts keys, not distinct ids. With "+7" and "7" this reaches 2 while raw_evidence holds
        // one entry, and parse_power detects the difference.
        ++entries;
    }
    return {};
}

}  // namespace

Result<Rating> parse_rating(const json& value) {
    if (!value.is_object()) return fail("rating must be object");
    TAVO_TRY(allowed(value,
                     {"mtga_id", "card_id", "name", "color", "rarity", "url", "types", "avg_seen",
                      "avg_pick", "seen_count", "game_count", "ever_drawn_win_rate", "play_rate",
                      "ever_drawn_game_count", "drawn_improvement_win_rate"},
                     "rating"));
    auto rating = read_rating_value(value);
    if (!rating) return fail("invalid rating: " + rating.error());
    // The name must contain visible text and no control characters. The URL may be empty, but any
    // other value has to pass the image check.
    const bool name_ok =
        !tavo_base::text::trim(rating->name).empty() && !has_control_character(rating->name);
    if (!name_ok || (!rating->url.empty() && !is_scryfall_image_url(rating->url))) {
        return fail("rating identity or image URL rejected");
    }
    // These statistics are optional: an absent one is skipped and only a present one has to be
    // finite.
    for (const auto& number : {rating->avg_seen, rating->avg_pick, rating->play_rate,
                               rating->ever_drawn_win_rate, rating->drawn_improvement_win_rate}) {
        if (number && !std::isfinite(*number)) return fail("rating contains non-finite number");
    }
    return std::move(*rating);
}

Result<PowerPayload> parse_power(const CatalogSet& set, std::string_view platform,
                                 std::string_view text) {
    auto parsed = tavo_base::json::parse(text);
    if (!parsed) return fail("invalid power JSON: " + parsed.error());
    const json& payload = *parsed;
    if (!payload.is_object()) return fail("power must be an object");
    TAVO_TRY(check_identity(set, payload));
    const std::string revision = TAVO_TRY(check_hash_and_revision(set, payload));

    const bool native = platform == "native";
    PowerPayload out;
    out.ratings = TAVO_TRY(read_ratings(payload.at("ratings"), native));
    std::size_t entries = 0;
    TAVO_TRY(read_cards(payload.at("cards"), native, out.catalog, entries));
    // Two keys naming one id ("+7" and "7") would let one entry silently replace the other.
    bool same = entries == out.ratings.size() && out.catalog.raw_evidence.size() == entries;
    // With equal sizes, finding every rating id among the cards proves that the two sets are
    // identical, so no reverse check is needed. Ratings 5 and 6 against cards 5 and 7 have equal
    // counts but fail at 6.
    for (const auto& entry : out.ratings) {
        same = same && out.catalog.raw_evidence.contains(entry.first);
    }
    if (!same) return fail("power ratings/raw evidence roster mismatch");

    out.catalog.set = set.code;
    out.catalog.format = "Limited";
    out.catalog.catalog_revision = revision;
    return out;
}

}  // namespace tavo_draft::catalog
