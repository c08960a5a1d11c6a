/*
 * Turns parsed JSON nodes back into the deck snapshot and its small records, and hands the writing
 * side to the shared compact helpers. Each reader opens its node against a list of member names,
 * then fills a local record member by member; TAVO_TRY returns the first error, so a caller gets a
 * whole record or none. Card count maps take their own path, through read_counts, because their
 * member names are data rather than fixed fields.
 */
#include "log/deck_state.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "log/line_json.hpp"
#include "log/record_fields.hpp"

namespace tavo_log::matchtrack {
namespace {

using namespace record_fields;
using tavo_base::fail;
using tavo_base::Result;
using tavo_base::json::Kind;
using tavo_base::json::Node;
using tavo_base::json::ObjectReader;
using Ordered = nlohmann::ordered_json;

// Member names are card ids in decimal digits (no sign). The members are read in text order
// and put in id order by one sort, not one insertion each (a stored map may hold many ids in
// any order); the first failing member in text order names the error.
Result<CardCounts> read_counts(const Node& node) {
    TAVO_TRY(tavo_base::json::detail::expect_kind(node, Kind::Object, "a map"));
    std::vector<CardCounts::value_type> entries;
    entries.reserve(node.members.size());
    std::optional<std::unexpected<std::string>> bad_member;  // the first member that fails
    for (const Node::Member& member : node.members) {
        // The limit passed here is what makes the later cast to 32 bits lossless.
        const auto id = parse_decimal(member.key, std::numeric_limits<std::uint32_t>::max());
        // A leading plus is refused, so "+7" cannot serve as a second spelling of card 7.
        if (!id || member.key.front() == '+') {
            // Kept instead of returned at once: a repeated id among the members before this one
            // comes earlier in the text and must win.
            bad_member = fail("invalid value: string \"" + member.key +
                              "\", expected a card id" + tavo_base::json::at(member.key_pos));
            break;
        }
        // Read after the key has passed, so a member wrong in both parts is reported for its key.
        auto count = tavo_base::json::read<std::uint32_t>(member.value);
        if (!count) {
            bad_member = std::unexpected(std::move(count.error()));
            break;
        }
        // Each turn either adds one entry or leaves the loop, so entries[i] always comes from
        // node.members[i]. The repeat check relies on this to name the right member.
        entries.emplace_back(static_cast<std::uint32_t>(*id), *count);
    }
    // Each entry with its member's position, in id order; a card id given twice is a key read
    // twice (the tree keeps repeated keys), and the earliest repeat in the text is named.
    std::vector<std::uint64_t> order(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // The id fills the high 32 bits and the position the low 32, so a plain integer sort
        // orders by id, then by place in the text. Id 7 at position 2 becomes 7 * 4294967296 + 2 =
        // 30064771074.
        order[i] = (std::uint64_t{entries[i].first} << 32) | i;
    }
    std::sort(order.begin(), order.end());
    std::optional<std::size_t> repeat;
    for (std::size_t i = 1; i < order.size(); ++i) {
        // Equal ids are neighbours after the sort, whatever their distance in the text.
        if ((order[i] >> 32) != (order[i - 1] >> 32)) continue;
        // Within one id the positions ascend, so this is the later of the two, the one that
        // repeats.
        const std::size_t at = order[i] & 0xffffffffu;
        // The sort runs by id, so the first repeat met need not be the earliest in the text. Ids
        // 9, 5, 9, 5 give position 3 for id 5 first, then position 2 for id 9, which replaces it.
        if (!repeat || at < *repeat) repeat = at;
    }
    // Must stay ahead of the bad_member check, since each entry compared here precedes the failing
    // member.
    if (repeat) return fail(tavo_base::json::duplicate_field(node.members[*repeat]));
    if (bad_member) return std::move(*bad_member);
    CardCounts counts;
    // This gives counts a list of its own even for an empty map; it still equals a default
    // CardCounts, because equality falls back to comparing contents.
    counts.reserve(entries.size());
    for (const std::uint64_t key : order) {
        const CardCounts::value_type& entry = entries[key & 0xffffffffu];
        counts.emplace(entry.first, entry.second);  // ascending: each goes at the end
    }
    return counts;
}

// Absence is settled here, since read_counts needs a node to look at.
Result<CardCounts> required_counts(const ObjectReader& reader, std::string_view field) {
    const Node* value = reader.raw(field);
    if (value == nullptr) return missing(reader, field);
    return read_counts(*value);
}

}  // namespace

Ordered ZoneCard::to_ordered_json() const {
    return compact::field_json(*this);
}

// Returns nothing because trouble stays in the writer; append_json and write_json ask it once the
// record is written.
void ZoneCard::write_compact(compact::Writer& out) const {
    compact::write_field_value(out, *this);
}

Result<ZoneCard> ZoneCard::read_json(const Node& node) {
    const auto reader = TAVO_TRY(open_record(node, "ZoneCard", {"grp_id", "qty", "is_token"}));
    ZoneCard card;
    // Stays an empty optional when absent, so a card without an id is not mistaken for id 0.
    card.grp_id = TAVO_TRY(optional<std::uint32_t>(reader, "grp_id"));
    card.qty = TAVO_TRY(required<std::uint32_t>(reader, "qty"));
    card.is_token = TAVO_TRY(required<bool>(reader, "is_token"));
    return card;
}

Ordered CardZoneState::to_ordered_json() const {
    return compact::field_json(*this);
}

void CardZoneState::write_compact(compact::Writer& out) const {
    compact::write_field_value(out, *this);
}

Result<CardZoneState> CardZoneState::read_json(const Node& node) {
    const auto reader =
        TAVO_TRY(open_record(node, "CardZoneState", {"zone", "cards", "count", "complete"}));
    CardZoneState zone_state;
    zone_state.zone = TAVO_TRY(required<std::string>(reader, "zone"));
    zone_state.cards = TAVO_TRY(required<std::vector<ZoneCard>>(reader, "cards"));
    // Absent and zero stay distinct here too.
    zone_state.count = TAVO_TRY(optional<std::uint32_t>(reader, "count"));
    zone_state.complete = TAVO_TRY(required<bool>(reader, "complete"));
    return zone_state;
}

Ordered BattlefieldLand::to_ordered_json() const {
    return compact::field_json(*this);
}

void BattlefieldLand::write_compact(compact::Writer& out) const {
    compact::write_field_value(out, *this);
}

Result<BattlefieldLand> BattlefieldLand::read_json(const Node& node) {
    // Unlike a ZoneCard, a land must have its id.
    const auto reader = TAVO_TRY(open_record(node, "BattlefieldLand", {"grp_id", "tapped"}));
    BattlefieldLand land;
    land.grp_id = TAVO_TRY(required<std::uint32_t>(reader, "grp_id"));
    land.tapped = TAVO_TRY(required<bool>(reader, "tapped"));
    return land;
}

Ordered DeckState::to_ordered_json() const {
    return compact::field_json(*this);
}

void DeckState::write_compact(compact::Writer& out) const {
    compact::write_field_value(out, *this);
}

Result<DeckState> DeckState::read_json(const Node& node) {
    // A new field needs its name here, a read below, and the same name in visit_fields in the
    // header; otherwise writing and reading drift apart.
    const auto reader = TAVO_TRY(open_record(node, "DeckState",
                                             {"deck_name",
                                              "deck",
                                              "land_ids",
                                              "remaining",
                                              "drawn",
                                              "opp_cards",
                                              "lands_in_play",
                                              "lands_in_hand",
                                              "library_size",
                                              "life_me",
                                              "life_opp",
                                              "my_seat",
                                              "in_game",
                                              "event_id",
                                              "match_format",
                                              "zones",
                                              "opp_public_zones",
                                              "opponent_lands_in_play",
                                              "zone_tracking_complete",
                                              "remaining_counts_exact"}));
    using Ids = std::vector<std::uint32_t>;
    DeckState state;
    state.deck_name = TAVO_TRY(required<std::string>(reader, "deck_name"));
    // Goes through required_counts so that the ids are checked and sorted, as the binary searches
    // in CardCounts require.
    state.deck = TAVO_TRY(required_counts(reader, "deck"));
    state.land_ids = TAVO_TRY(required<Ids>(reader, "land_ids"));
    state.remaining = TAVO_TRY(required_counts(reader, "remaining"));
    state.drawn = TAVO_TRY(required<Ids>(reader, "drawn"));
    state.opp_cards = TAVO_TRY(required<Ids>(reader, "opp_cards"));
    state.lands_in_play = TAVO_TRY(required<std::vector<BattlefieldLand>>(reader, "lands_in_play"));
    state.lands_in_hand = TAVO_TRY(required<Ids>(reader, "lands_in_hand"));
    state.library_size = TAVO_TRY(optional<std::uint64_t>(reader, "library_size"));
    state.life_me = TAVO_TRY(optional<std::int64_t>(reader, "life_me"));
    state.life_opp = TAVO_TRY(optional<std::int64_t>(reader, "life_opp"));
    state.my_seat = TAVO_TRY(optional<std::int64_t>(reader, "my_seat"));
    state.in_game = TAVO_TRY(required<bool>(reader, "in_game"));
    state.event_id = TAVO_TRY(required<std::string>(reader, "event_id"));
    state.match_format = TAVO_TRY(required<std::string>(reader, "match_format"));
    // From here on members may be missing from the text and fall back to empty lists and false
    // flags, so a frame without them does not claim complete tracking or exact counts.
    state.zones = TAVO_TRY(or_default<std::vector<CardZoneState>>(reader, "zones"));
    state.opp_public_zones =
        TAVO_TRY(or_default<std::vector<CardZoneState>>(reader, "opp_public_zones"));
    state.opponent_lands_in_play =
        TAVO_TRY(or_default<std::vector<BattlefieldLand>>(reader, "opponent_lands_in_play"));
    state.zone_tracking_complete = TAVO_TRY(or_default<bool>(reader, "zone_tracking_complete"));
    state.remaining_counts_exact = TAVO_TRY(or_default<bool>(reader, "remaining_counts_exact"));
    return state;
}

}  // namespace tavo_log::matchtrack
