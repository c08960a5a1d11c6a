#pragma once
// Identities of recorded moments: the canonical JSON text of a value, the digest of one replay
// frame, the id of a bookmark's coordinates, and the replay id of a saved match's game.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "log/replay_records.hpp"

namespace tavo_overlay_lib::replay_store {

inline constexpr const char* k_value_not_serializable = "Replay value cannot be serialized";

// The value with every object's members in ascending byte order of their keys, at every depth.
nlohmann::json canonical_value(const nlohmann::json& value);
// Compact text of the canonical form: no white space, keys sorted, numbers in plain decimal.
tavo_base::Result<std::string> canonical_text(const nlohmann::json& value);

// SHA-256 (lower-case hex) of the frame's canonical JSON.
tavo_base::Result<std::string> frame_digest(const tavo_log::replay::ReplayFrame& frame);

// The frame's last event, by value.
struct BookmarkEventRef {
    std::uint64_t game_epoch = 0;
    std::uint64_t event_seq = 0;
    std::uint64_t event_index = 0;

    template <class Visit>
    void visit_fields(Visit&& visit) const {
        visit("game_epoch", game_epoch);
        visit("event_seq", event_seq);
        visit("event_index", event_index);
    }
    bool operator==(const BookmarkEventRef&) const = default;
};

// What a bookmark points at; its creation time takes no part.
struct BookmarkCoordinates {
    std::string replay_id;
    std::uint32_t game_number = 0;
    std::uint64_t frame_index = 0;
    std::optional<std::uint32_t> turn_number;
    std::optional<BookmarkEventRef> event_ref;
    std::string frame_digest;

    bool operator==(const BookmarkCoordinates&) const = default;
};

// SHA-256 over "tavo-game-bookmark-v1" followed by a backslash and a zero (two characters, not a
// NUL byte) and the coordinates' canonical JSON.
tavo_base::Result<std::string> bookmark_id(const BookmarkCoordinates& coordinates);

// The id the recorder gives the game `game_number` of match `match_id`.
std::string replay_id_for_match(std::string_view match_id, std::uint32_t game_number);

}  // namespace tavo_overlay_lib::replay_store
