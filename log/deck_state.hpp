#pragma once
// The deck snapshot of the live game and its three small records, with their JSON form: the
// "state" member of every replay frame. Text writers keep the declared member order; the JSON
// value form sorts members by name.

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "log/byte_budget.hpp"
#include "log/compact_writer.hpp"

namespace tavo_log::matchtrack {

// Copies per card id.
using CardCounts = std::map<std::uint32_t, std::uint32_t>;

struct ZoneCard {
    std::optional<std::uint32_t> grp_id;  // absent for a hidden card
    std::uint32_t qty = 0;
    bool is_token = false;

    template <class Visit>
    void visit_fields(Visit&& visit) const {
        visit("grp_id", grp_id);
        visit("qty", qty);
        visit("is_token", is_token);
    }
    nlohmann::ordered_json to_ordered_json() const;
    void write_compact(compact::Writer& out) const;
    static tavo_base::Result<ZoneCard> read_json(const tavo_base::json::Node& node);
    bool operator==(const ZoneCard&) const = default;
};

struct CardZoneState {
    std::string zone;
    std::vector<ZoneCard> cards;
    std::optional<std::uint32_t> count;
    bool complete = false;

    template <class Visit>
    void visit_fields(Visit&& visit) const {
        visit("zone", zone);
        visit("cards", cards);
        visit("count", count);
        visit("complete", complete);
    }
    nlohmann::ordered_json to_ordered_json() const;
    void write_compact(compact::Writer& out) const;
    static tavo_base::Result<CardZoneState> read_json(const tavo_base::json::Node& node);
    bool operator==(const CardZoneState&) const = default;
};

struct BattlefieldLand {
    std::uint32_t grp_id = 0;
    bool tapped = false;

    template <class Visit>
    void visit_fields(Visit&& visit) const {
        visit("grp_id", grp_id);
        visit("tapped", tapped);
    }
    nlohmann::ordered_json to_ordered_json() const;
    void write_compact(compact::Writer& out) const;
    static tavo_base::Result<BattlefieldLand> read_json(const tavo_base::json::Node& node);
    bool operator==(const BattlefieldLand&) const = default;
};

struct DeckState {
    std::string deck_name;
    CardCounts deck;
    std::vector<std::uint32_t> land_ids;
    CardCounts remaining;
    std::vector<std::uint32_t> drawn;
    std::vector<std::uint32_t> opp_cards;
    std::vector<BattlefieldLand> lands_in_play;
    std::vector<std::uint32_t> lands_in_hand;
    std::optional<std::uint64_t> library_size;
    std::optional<std::int64_t> life_me;
    std::optional<std::int64_t> life_opp;
    std::optional<std::int64_t> my_seat;
    bool in_game = false;
    std::string event_id;
    std::string match_format;
    std::vector<CardZoneState> zones;
    std::vector<CardZoneState> opp_public_zones;
    std::vector<BattlefieldLand> opponent_lands_in_play;
    bool zone_tracking_complete = false;
    bool remaining_counts_exact = false;

    template <class Visit>
    void visit_fields(Visit&& visit) const {
        visit("deck_name", deck_name);
        visit("deck", deck);
        visit("land_ids", land_ids);
        visit("remaining", remaining);
        visit("drawn", drawn);
        visit("opp_cards", opp_cards);
        visit("lands_in_play", lands_in_play);
        visit("lands_in_hand", lands_in_hand);
        visit("library_size", library_size);
        visit("life_me", life_me);
        visit("life_opp", life_opp);
        visit("my_seat", my_seat);
        visit("in_game", in_game);
        visit("event_id", event_id);
        visit("match_format", match_format);
        visit("zones", zones);
        visit("opp_public_zones", opp_public_zones);
        visit("opponent_lands_in_play", opponent_lands_in_play);
        visit("zone_tracking_complete", zone_tracking_complete);
        visit("remaining_counts_exact", remaining_counts_exact);
    }
    nlohmann::ordered_json to_ordered_json() const;
    void write_compact(compact::Writer& out) const;
    static tavo_base::Result<DeckState> read_json(const tavo_base::json::Node& node);
    bool operator==(const DeckState&) const = default;
};

// Writer 1: the in-memory value (members sorted by name).
template <class Record>
nlohmann::json to_json_value(const Record& record) {
    return nlohmann::json(record.to_ordered_json());
}

// Writer 2: compact text in declared member order, appended to `out`. Never fails for the
// records, which nest a few levels; only a value nested deeper than the reader accepts fails.
template <class Record>
tavo_base::Result<void> append_json(const Record& record, std::string& out) {
    compact::AppendSink sink(out);
    compact::Writer writer(sink);
    compact::write_record(record, writer);
    if (writer.too_deep()) return tavo_base::fail(compact::k_too_deep);
    return {};
}

// Writer 3: the bytes of writer 2 offered to the budget piece by piece; the first refused piece
// stops the writing with "replay byte limit reached".
template <class Record>
tavo_base::Result<void> write_json(const Record& record, replay::ByteBudget& budget) {
    compact::Writer writer(budget);
    compact::write_record(record, writer);
    if (writer.too_deep()) return tavo_base::fail(compact::k_too_deep);
    if (!writer.ok()) return tavo_base::fail(replay::k_byte_limit_reached);
    return {};
}

// Reader: one record from JSON text (a stored replay frame).
template <class Record>
tavo_base::Result<Record> read_record(std::string_view text) {
    const auto node = TAVO_TRY(tavo_base::json::parse_record_node(text));
    return Record::read_json(node);
}

}  // namespace tavo_log::matchtrack
