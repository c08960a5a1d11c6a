#pragma once
// Draft events read from single lines of the game log: packs shown, picks made, draft joins.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavo_log {

struct LineKeys;  // log/line_json.hpp

// Pack and pick numbers are 0-based; card ids keep the log's order and duplicates.
struct DraftCards {
    std::uint32_t pack_number = 0;
    std::uint32_t pick_number = 0;
    std::string event_name;
    std::vector<std::uint32_t> card_ids;
    bool operator==(const DraftCards&) const = default;
};

// The cards of a pack offered to the player.
struct Pack : DraftCards {
    bool operator==(const Pack&) const = default;
};
// A pick the player made; `card_ids` holds the picked card (or cards).
struct Pick : DraftCards {
    bool operator==(const Pick&) const = default;
};
struct DraftJoin {
    std::string event_name;
    bool operator==(const DraftJoin&) const = default;
};
// An outgoing client request header.
struct Request {
    std::string method;
    bool operator==(const Request&) const = default;
};
// The deck submitted for a draft's course ("==> EventSetDeckV3"), written once the draft is over.
struct DeckSubmission {
    std::string event_name;
    bool operator==(const DeckSubmission&) const = default;
};

using Event = std::variant<Pack, Pick, DraftJoin, Request, DeckSubmission>;

struct DraftEvent {
    Event event;
    std::optional<std::string> draft_id;
    // The game's own pack notification (or a bot-draft pack status).
    bool authoritative_pack = false;
    // A join built from an outgoing join request that carries a draft id.
    bool join_request = false;
    // A pack read from the client's report of a pick made ("==> LogBusinessEvents", its pack
    // numbers counted from 0 as written): it stands for that pick's pack only where no pack line
    // gave one.
    bool pick_report = false;
    bool operator==(const DraftEvent&) const = default;
};

// The line recognisers in order; a line that matches none yields nothing.
std::optional<Event> parse_line(std::string_view line);
// `parse_line` plus the draft id, the flags, and what three request lines give: a join
// ("Event_Join" carrying a draft id), a pick report ("LogBusinessEvents") and a deck submission
// ("EventSetDeckV3"). Never yields a `Request`.
std::optional<DraftEvent> parse_draft_event(std::string_view line);
// The same with the line's keywords already found.
std::optional<DraftEvent> parse_draft_event(std::string_view line, const LineKeys& keys);
// The same without the reading of the common lines' text: from the fast reader's value, else
// through the tree.
std::optional<DraftEvent> parse_draft_event_from_value(std::string_view line);
// The same read through the general JSON tree alone, which the readings above must equal.
std::optional<DraftEvent> parse_draft_event_from_tree(std::string_view line);
std::optional<DraftEvent> parse_draft_event_from_tree(std::string_view line, const LineKeys& keys);

// A line that marks the draft as finished: a "DraftStatus" of "Completed" (plain or inside JSON
// text) or the completion request, in its current and its older spelling (`LineKeys`'s
// `draft_completion`).
bool is_draft_completion_line(std::string_view line);

}  // namespace tavo_log
