/*
 * Gives replay values one fixed text form and hashes that text into ids. A value goes through key
 * sorting and a compact dump, and both the frame digest and the bookmark id are SHA-256 over that
 * result, so the order in which members were set has no effect on them. Text that cannot be
 * written comes back as one fixed error instead of the JSON library's own message.
 */
#include "app/replay/replay_digest.hpp"

#include "base/hash.hpp"
#include "base/json.hpp"
#include "log/object_rules.hpp"
#include "log/replay_recorder.hpp"

namespace tavo_overlay_lib::replay_store {
namespace {

// Part of what is hashed: changing a character here gives the same coordinates a different id.
constexpr std::string_view k_bookmark_domain = "tavo-game-bookmark-v1\\0";

}  // namespace

nlohmann::json canonical_value(const nlohmann::json& value) {
    return tavo_log::matchtrack::canonical_json_value(value);
}

tavo_base::Result<std::string> canonical_text(const nlohmann::json& value) {
    auto text = tavo_base::json::dump(canonical_value(value));
    if (!text) return tavo_base::fail(k_value_not_serializable);
    return text;
}

tavo_base::Result<std::string> frame_digest(const tavo_log::replay::ReplayFrame& frame) {
    nlohmann::json value;
    // Building the JSON value may throw, and this turns the exception into the same error a failed
    // dump gives.
    try {
        value = tavo_log::replay::to_json_value(frame);
    } catch (const nlohmann::json::exception&) {
        return tavo_base::fail(k_value_not_serializable);
    }
    const std::string text = TAVO_TRY(canonical_text(value));
    return tavo_base::sha256_hex(text);
}

tavo_base::Result<std::string> bookmark_id(const BookmarkCoordinates& coordinates) {
    nlohmann::json value = nlohmann::json::object();
    if (coordinates.event_ref) {
        value["event_ref"] = {{"event_index", coordinates.event_ref->event_index},
                              {"event_seq", coordinates.event_ref->event_seq},
                              {"game_epoch", coordinates.event_ref->game_epoch}};
    } else {
        // An absent event is written as null, not left out, so the text has the same six top-level
        // keys for all coordinates.
        value["event_ref"] = nullptr;
    }
    value["frame_digest"] = coordinates.frame_digest;
    value["frame_index"] = coordinates.frame_index;
    value["game_number"] = coordinates.game_number;
    value["replay_id"] = coordinates.replay_id;
    value["turn_number"] = coordinates.turn_number ? nlohmann::json(*coordinates.turn_number)
                                                   : nlohmann::json(nullptr);
    const std::string text = TAVO_TRY(canonical_text(value));
    // The tag has to go in before the text; the hash depends on the order of the two updates.
    return tavo_base::Sha256().update(k_bookmark_domain).update(text).finish_hex();
}

std::string replay_id_for_match(std::string_view match_id, std::uint32_t game_number) {
    return tavo_log::replay::replay_id(match_id, game_number);
}

}  // namespace tavo_overlay_lib::replay_store
