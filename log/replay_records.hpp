#pragma once
// Records of one recorded game: the header with its turn index and analytics, the frames, and
// the finished game the recorder hands on. Each record has the three JSON forms of the deck
// snapshot (value tree sorted by name, compact text in declared order, and the same text counted
// into a ByteBudget by streaming it, without building it) and a reader that accepts the object
// or the array-of-values form.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "log/byte_budget.hpp"
#include "log/compact_writer.hpp"
#include "log/deck_state.hpp"
#include "log/gameplay_records.hpp"

namespace tavo_log::replay {

// The generic writers and the text reader serve these records as they serve the deck snapshot.
using matchtrack::append_json;
using matchtrack::read_record;
using matchtrack::to_json_value;
using matchtrack::write_json;

enum class GameOutcome { Win, Loss, Draw };
enum class ReplaySource { Captured, Imported };

// "win", "loss", "draw" / "captured", "imported".
const char* to_string(GameOutcome outcome);
const char* to_string(ReplaySource source);

struct ReplayTurn {
    std::uint32_t number = 0;
    std::uint64_t frame_index = 0;

    nlohmann::ordered_json to_ordered_json() const;
    void write_compact(compact::Writer& out) const;
    std::uint64_t compact_length() const;  // bytes `write_compact` writes
    static tavo_base::Result<ReplayTurn> read_json(const tavo_base::json::Node& node);
    bool operator==(const ReplayTurn&) const = default;
};

struct GameAnalytics {
    std::vector<std::uint32_t> opening_hand;
    std::vector<std::uint32_t> drawn_cards;
    bool hand_complete = false;
    std::optional<GameOutcome> outcome;  // written as null when unknown

    nlohmann::ordered_json to_ordered_json() const;
    void write_compact(compact::Writer& out) const;
    std::uint64_t compact_length() const;  // bytes `write_compact` writes
    static tavo_base::Result<GameAnalytics> read_json(const tavo_base::json::Node& node);
    bool operator==(const GameAnalytics&) const = default;
};

struct ReplayMeta {
    std::string id;
    std::string event_id;
    std::uint32_t game_number = 0;
    std::uint64_t recorded_at_ms = 0;
    std::uint64_t frame_count = 0;
    std::vector<ReplayTurn> turns;
    bool complete = false;
    bool truncated = false;
    ReplaySource source = ReplaySource::Captured;
    std::optional<GameAnalytics> analytics;  // the key is left out when absent

    nlohmann::ordered_json to_ordered_json() const;
    void write_compact(compact::Writer& out) const;
    std::uint64_t compact_length() const;  // bytes `write_compact` writes
    static tavo_base::Result<ReplayMeta> read_json(const tavo_base::json::Node& node);
    bool operator==(const ReplayMeta&) const = default;
};

struct ReplayFrame {
    // Shared with the frame before when it shows the same state.
    matchtrack::SharedDeckState state;
    gameplay::TurnInfo turn;
    std::vector<gameplay::GameplayEvent> events;  // new since the previous kept frame

    template <class Visit>
    void visit_fields(Visit&& visit) const {
        visit("state", state);
        visit("turn", turn);
        visit("events", events);
    }
    nlohmann::ordered_json to_ordered_json() const;
    void write_compact(compact::Writer& out) const;
    static tavo_base::Result<ReplayFrame> read_json(const tavo_base::json::Node& node);
    bool operator==(const ReplayFrame&) const = default;
};

// A finished recording in memory; the replay file stores the header and frames separately.
struct ReplayGame {
    ReplayMeta meta;
    std::vector<ReplayFrame> frames;

    bool operator==(const ReplayGame&) const = default;
};

}  // namespace tavo_log::replay

namespace tavo_base::json {

template <>
struct ValueReader<tavo_log::replay::GameOutcome> {
    static Result<tavo_log::replay::GameOutcome> read(const Node& node);
};

template <>
struct ValueReader<tavo_log::replay::ReplaySource> {
    static Result<tavo_log::replay::ReplaySource> read(const Node& node);
};

}  // namespace tavo_base::json
