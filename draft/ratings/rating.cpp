/*
 * Reads card ratings from JSON, each written either as an object with named keys or as an array in
 * declared field order. Both forms are opened as an object reader and share one field-reading
 * function, so they obey the same type rules. Errors are passed up through TAVO_TRY, and the first
 * one ends the read. The finished list can then be turned into a map keyed by card id.
 */
#include "draft/ratings/rating.hpp"

#include "draft/read_fields.hpp"

namespace tavo_draft {
namespace json = tavo_base::json;
using tavo_base::fail;

namespace {

// Must equal the number of names in k_fields below, because it is the upper length limit of the
// array form.
constexpr std::size_t k_field_count = 14;
// The id and the name, which therefore have to stay first in k_fields.
constexpr std::size_t k_required_count = 2;

// Declared order; this is also the positional order of the array form.
const std::vector<std::string_view> k_fields = {"mtga_id",
                                                "name",
                                                "color",
                                                "rarity",
                                                "url",
                                                "types",
                                                "avg_seen",
                                                "avg_pick",
                                                "seen_count",
                                                "game_count",
                                                "ever_drawn_game_count",
                                                "play_rate",
                                                "ever_drawn_win_rate",
                                                "drawn_improvement_win_rate"};

// The object form also accepts the card id under "card_id"; it fills the same field.
const std::vector<std::string_view> k_object_fields = [] {
    // Copying works because k_fields is defined earlier in the same file and so is initialised
    // first; this definition must stay below it.
    auto fields = k_fields;
    fields.push_back("card_id");
    return fields;
}();

// `id_key` is the key the card id is read from; the other fields have one fixed name.
Result<Rating> read_fields(const json::ObjectReader& in, std::string_view id_key) {
    using detail::present;
    using detail::required;
    Rating r;
    // The id and name are read first but checked for absence only at the end, so a wrong value in
    // a field such as "avg_seen" is reported before a missing name.
    auto id = TAVO_TRY(present<std::uint32_t>(in, id_key));
    auto name = TAVO_TRY(present<std::string>(in, "name"));
    r.color = TAVO_TRY(detail::field_or<std::string>(in, "color", {}));
    r.rarity = TAVO_TRY(detail::field_or<std::string>(in, "rarity", {}));
    r.url = TAVO_TRY(detail::field_or<std::string>(in, "url", {}));
    r.types = TAVO_TRY(detail::field_or<std::vector<std::string>>(in, "types", {}));
    r.avg_seen = TAVO_TRY(detail::optional_field<double>(in, "avg_seen"));
    r.avg_pick = TAVO_TRY(detail::optional_field<double>(in, "avg_pick"));
    r.seen_count = TAVO_TRY(detail::optional_field<std::uint32_t>(in, "seen_count"));
    r.game_count = TAVO_TRY(detail::optional_field<std::uint32_t>(in, "game_count"));
    r.ever_drawn_game_count =
        TAVO_TRY(detail::optional_field<std::uint32_t>(in, "ever_drawn_game_count"));
    r.play_rate = TAVO_TRY(detail::optional_field<double>(in, "play_rate"));
    r.ever_drawn_win_rate = TAVO_TRY(detail::optional_field<double>(in, "ever_drawn_win_rate"));
    r.drawn_improvement_win_rate =
        TAVO_TRY(detail::optional_field<double>(in, "drawn_improvement_win_rate"));
    // The error for a missing id names "mtga_id" whichever key was looked up.
    r.mtga_id = TAVO_TRY(required(in, "mtga_id", id));
    r.name = TAVO_TRY(required(in, "name", name));
    return r;
}

Result<Rating> read_object(const json::Node& node) {
    // Unknown keys are skipped; the field helpers keep the value types strict.
    const auto in = TAVO_TRY(
        json::ObjectReader::open(node, "Rating", k_object_fields, json::Strictness::Lenient));
    // The reader sees two different keys here, so having both is not a repeated key to it and has
    // to be checked by hand.
    const json::Node* by_mtga = in.raw("mtga_id");
    const json::Node* by_card = in.raw("card_id");
    if (by_mtga != nullptr && by_card != nullptr) {
        // Both keys fill one field; report the one that came second in the text.
        const json::Node* later =
            by_mtga->pos.line > by_card->pos.line || (by_mtga->pos.line == by_card->pos.line &&
                                                      by_mtga->pos.column > by_card->pos.column)
                ? by_mtga
                : by_card;
        return fail("duplicate field `mtga_id`" + json::at(later->pos));
    }
    // With neither key present this falls back to "mtga_id", and the missing id is reported by
    // read_fields.
    return read_fields(in, by_card != nullptr ? "card_id" : "mtga_id");
}

Result<Rating> read_array(const json::Node& node) {
    // The length is checked before the items are matched to names by position.
    TAVO_TRY(detail::check_positional_length(node, "Rating", k_required_count, k_field_count));
    // This uses k_fields without "card_id", since the extra name would add a position to the array
    // form.
    const auto in = TAVO_TRY(json::ObjectReader::open(
        node, "Rating", k_fields, json::Strictness::Lenient, json::AllowArrayForm::Yes));
    return read_fields(in, "mtga_id");
}

}  // namespace

Result<Rating> read_rating_value(const json::Node& node) {
    TAVO_TRY(detail::expect_record(node, "Rating", true));
    return node.kind == json::Kind::Object ? read_object(node) : read_array(node);
}

// The value is written out and parsed again so that it passes through the same checks as text
// input. Positions in error messages therefore refer to the dumped text, not to the document it
// came from. The catch is needed because dump throws on strings that are not valid UTF-8.
Result<Rating> read_rating_value(const nlohmann::json& value) {
    try {
        const auto node = TAVO_TRY(json::parse_node(value.dump()));
        return read_rating_value(node);
    } catch (const nlohmann::json::exception& e) {
        return fail(e.what());
    }
}

// One bad item fails the whole list; no partial result is returned. An empty array gives an empty
// list.
Result<std::vector<Rating>> read_rating_list(std::string_view text) {
    const auto node = TAVO_TRY(json::parse_node(text));
    if (node.kind != json::Kind::Array) {
        return fail("invalid type: " + json::describe_unexpected(node) + ", expected a sequence" +
                    json::at(node.pos));
    }
    std::vector<Rating> out;
    out.reserve(node.items.size());
    for (const auto& item : node.items) {
        out.push_back(TAVO_TRY(read_rating_value(item)));
    }
    return out;
}

// When an id occurs twice the later rating replaces the earlier one, so the map can be smaller
// than the list: two ratings with id 7 leave only the second.
RatingsMap ratings_map(std::vector<Rating> ratings) {
    RatingsMap map;
    map.reserve(ratings.size());
    for (auto& r : ratings) {
        // The id is copied out so that the key does not refer into the rating being moved.
        const std::uint32_t id = r.mtga_id;
        map.insert_or_assign(id, std::move(r));
    }
    return map;
}

}  // namespace tavo_draft
