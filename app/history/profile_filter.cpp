/*
 * Turns the page's filter into a `ProfileFilter` and decides which match records and recorded
 * games it lets through. A record's event name is looked up in a table of queue aliases, which
 * gives the queue key, the label and the set code that the filter test compares. The JSON argument
 * is written out as text and parsed again, so that it passes through the same reader as stored
 * records. The functions that select records and games return pointers into the caller's data,
 * which must outlive the result.
 */
#include "app/history/profile_filter.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <set>

#include "app/engine/event_kind.hpp"
#include "app/history/json_fields.hpp"
#include "app/replay/replay_digest.hpp"
#include "base/text.hpp"

namespace tavo_overlay_lib::personal_profile {
namespace {

using tavo_base::Result;
namespace json = tavo_base::json;

// The alias has to be lower case, because event names are lowered before they are compared with
// it.
struct QueueRow {
    std::string_view alias;
    std::string_view queue;
    std::string_view label;
};

// No alias is another alias followed by "_", so at most one row fits a name and the order does not
// matter. An added alias that breaks this must stand after the longer one. Keep the array size
// equal to the row count: a spare row would have an empty alias and match an empty event name.
constexpr std::array<QueueRow, 13> k_queue_table{{
    {"quickdraft", "quick-draft", "Quick Draft"},
    {"quick_draft", "quick-draft", "Quick Draft"},
    {"premierdraft", "premier-draft", "Premier Draft"},
    {"compdraft", "premier-draft", "Premier Draft"},
    {"draft", "premier-draft", "Premier Draft"},
    {"traddraft", "traditional-draft", "Traditional Draft"},
    {"traditionaldraft", "traditional-draft", "Traditional Draft"},
    {"trad_draft", "traditional-draft", "Traditional Draft"},
    {"tradsealed", "traditional-sealed", "Traditional Sealed"},
    {"traditionalsealed", "traditional-sealed", "Traditional Sealed"},
    {"sealed", "sealed", "Sealed"},
    {"contenderdraft", "contender-draft", "Contender Draft"},
    {"picktwodraft", "pick-two-draft", "Pick-Two Draft"},
}};

// The piece after the alias up to the next "_": 3 to 5 ASCII letters and digits, one a letter.
std::optional<std::string> set_code_of(std::string_view rest) {
    // Without a "_" the piece is the whole rest, so "TradSealed_MKM" still gives MKM.
    const std::string_view piece = rest.substr(0, rest.find('_'));
    if (piece.size() < 3 || piece.size() > 5) return std::nullopt;
    bool letter = false;
    for (const char c : piece) {
        // `std::isalnum` is undefined for negative values, which a plain char can hold. The test
        // against 0x7f then refuses bytes that a locale might count as letters.
        const auto u = static_cast<unsigned char>(c);
        if (!std::isalnum(u) || u > 0x7f) return std::nullopt;
        letter = letter || std::isalpha(u);
    }
    // Digits alone are no set code: "12345" is refused and "A1B" is taken.
    if (!letter) return std::nullopt;
    return tavo_base::text::ascii_upper(piece);
}

}  // namespace

Result<ProfileFilter> ProfileFilter::read_json(const json::Node& node) {
    const auto in = TAVO_TRY(json::ObjectReader::open(
        node, "ProfileFilter", {"set", "queue", "from_ms", "to_ms", "include_lands"},
        json::Strictness::IgnoreUnknown, json::AllowArrayForm::Yes));
    ProfileFilter out;
    out.set = TAVO_TRY(in.get_optional<std::string>("set"));
    out.queue = TAVO_TRY(in.get_optional<std::string>("queue"));
    out.from_ms = TAVO_TRY(in.get_optional<std::uint64_t>("from_ms"));
    out.to_ms = TAVO_TRY(in.get_optional<std::uint64_t>("to_ms"));
    out.include_lands = TAVO_TRY(in.get_or<bool>("include_lands", false));
    return out;
}

nlohmann::ordered_json ProfileFilter::to_json() const {
    // The ordered type keeps the keys in the order they are set here.
    nlohmann::ordered_json out;
    out["set"] = history_json::optional_value(set);
    out["queue"] = history_json::optional_value(queue);
    out["from_ms"] = history_json::optional_value(from_ms);
    out["to_ms"] = history_json::optional_value(to_ms);
    out["include_lands"] = include_lands;
    return out;
}

Result<ProfileFilter> read_filter_argument(const std::optional<nlohmann::json>& value) {
    if (!value || value->is_null()) return ProfileFilter{};
    // The page's value goes back through the record reader for its messages and type rules.
    const std::string text = TAVO_TRY(json::dump(*value));
    // Error positions refer to the text dumped above, not to what the page sent. A repeated key
    // cannot show up on this path, since the JSON value already holds one value per key.
    const json::Node node = TAVO_TRY(json::parse_record_node(text));
    return ProfileFilter::read_json(node);
}

nlohmann::ordered_json QueueOption::to_json() const {
    nlohmann::ordered_json out;
    out["key"] = key;
    out["label"] = label;
    return out;
}

nlohmann::ordered_json ProfileOptions::to_json() const {
    nlohmann::ordered_json out;
    out["sets"] = sets;
    // Made as an array from the start, so that no queues give [] and not null.
    auto rows = nlohmann::ordered_json::array();
    for (const QueueOption& queue : queues) rows.push_back(queue.to_json());
    out["queues"] = std::move(rows);
    return out;
}

Scope event_scope(std::string_view event_name) {
    const std::string lower = tavo_base::text::ascii_lower(event_name);
    for (const QueueRow& row : k_queue_table) {
        const bool exact = lower == row.alias;
        // The size test comes first so that the index after the alias is valid. The "_" test keeps
        // "draftx" from matching "draft".
        const bool prefixed = lower.size() > row.alias.size() && lower.starts_with(row.alias) &&
                              lower[row.alias.size()] == '_';
        if (!exact && !prefixed) continue;
        Scope scope{.queue_key = "queue:" + std::string(row.queue),
                    .label = std::string(row.label),
                    .set_code = std::nullopt};
        // Lowering keeps the length, so the alias length is a valid offset in the original name.
        // For "Quick_Draft_LCI_1" the alias has 11 characters, the rest from 12 is "LCI_1" and the
        // code is LCI.
        if (prefixed) scope.set_code = set_code_of(event_name.substr(row.alias.size() + 1));
        return scope;
    }
    // An unlisted event becomes a queue of its own, with its original spelling in the key.
    return Scope{.queue_key = "event:" + std::string(event_name),
                 .label = std::string(event_name),
                 .set_code = std::nullopt};
}

Scope record_scope(const MatchRecord& record) {
    if (is_limited_record(record) && tavo_base::text::trim(record.event_id).empty()) {
        return Scope{.queue_key = "unclassified-limited",
                     .label = "Unclassified Limited",
                     .set_code = std::nullopt};
    }
    return event_scope(record.event_id);
}

bool record_matches_filter(const MatchRecord& record, const ProfileFilter& filter) {
    if (filter.from_ms && record.completed_at_ms < *filter.from_ms) return false;
    // The end is exclusive, so a record at exactly 2000 falls into the window starting at 2000 and
    // not into the one ending there.
    if (filter.to_ms && record.completed_at_ms >= *filter.to_ms) return false;
    if (!filter.set && !filter.queue) return true;
    const Scope scope = record_scope(record);
    // Scope codes are upper case and the comparison is exact, so a filter of "abc" finds nothing.
    if (filter.set && *filter.set != scope.set_code.value_or(std::string(k_unknown_set))) {
        return false;
    }
    if (filter.queue && *filter.queue != scope.queue_key && *filter.queue != record.event_id) {
        return false;
    }
    return true;
}

std::vector<const MatchRecord*> unique_limited_records(std::span<const MatchRecord> records) {
    std::vector<const MatchRecord*> out;
    std::set<std::string_view> taken;
    for (const MatchRecord& record : records) {
        // Tested before the id is taken, so a record of another kind with the same id cannot
        // displace the Limited one.
        if (!is_limited_record(record)) continue;
        if (taken.insert(record.id).second) out.push_back(&record);
    }
    return out;
}

std::vector<const history_decks::RecordedGameDeck*> exact_recorded_games(
    std::string_view match_id, std::span<const history_decks::RecordedMatchDecks> decks) {
    std::vector<const history_decks::RecordedGameDeck*> out;
    // Only the first entry for the match is read. Games in a later entry with the same id are
    // ignored.
    const auto entry = std::find_if(decks.begin(), decks.end(),
                                    [&](const auto& d) { return d.record_id == match_id; });
    if (entry == decks.end()) return out;
    std::set<std::string_view> seen;
    for (const history_decks::RecordedGameDeck& game : entry->games) {
        if (!game.recorded() || !game.complete || game.truncated) continue;
        // The id is rebuilt from the match and the game number, which drops a recording that was
        // filed under this match but belongs to another.
        if (game.replay_id != replay_store::replay_id_for_match(match_id, game.game_number)) continue;
        // Ids are noted only after the checks above, so a rejected copy does not block a good one
        // further on.
        if (seen.insert(game.replay_id).second) out.push_back(&game);
    }
    std::stable_sort(out.begin(), out.end(), [](const auto* a, const auto* b) {
        if (a->game_number != b->game_number) return a->game_number < b->game_number;
        return a->replay_id < b->replay_id;
    });
    return out;
}

}  // namespace tavo_overlay_lib::personal_profile
