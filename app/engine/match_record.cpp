/*
 * Turns match histories into JSON text and back, and merges two histories into one list. Reading
 * parses the whole text into a node tree and builds the records from it field by field; writing
 * collects one object per record into an array and dumps it indented. Both directions use the same
 * table of variant names, so a name that is written can be read again. Only the merge sorts and
 * shortens a list; reading and writing keep the order they are given.
 */
#include "app/engine/match_record.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "app/engine/history_file.hpp"
#include "log/record_fields.hpp"

namespace tavo_overlay_lib {
namespace {

namespace fields = tavo_log::record_fields;
using tavo_base::Result;
using tavo_base::json::Kind;
using tavo_base::json::Node;

// Searched by text when reading and by value when writing. A new variant needs a row here, a
// larger array size and a mention in the error text of source_named; without the row it would be
// written as "LegacyOpaque".
constexpr std::array<std::pair<RunIdentitySource, std::string_view>, 3> k_sources{{
    {RunIdentitySource::AuthoritativeCourse, "AuthoritativeCourse"},
    {RunIdentitySource::CurrentHeuristic, "CurrentHeuristic"},
    {RunIdentitySource::LegacyOpaque, "LegacyOpaque"},
}};

Result<RunIdentitySource> source_named(const std::string& name,
                                      const tavo_base::json::Position& pos) {
    // The comparison is exact, so "legacyopaque" is rejected like any other unknown name.
    for (const auto& [source, source_name] : k_sources) {
        if (name == source_name) return source;
    }
    return tavo_base::fail("unknown variant `" + name +
                           "`, expected one of `AuthoritativeCourse`, `CurrentHeuristic`, "
                           "`LegacyOpaque`" +
                           tavo_base::json::at(pos));
}

// The variant's name as a string, or as an object with the name as its only key and null value.
Result<RunIdentitySource> read_source(const Node& node) {
    if (node.kind == Kind::String) return source_named(node.string, node.pos);
    // The size test has to come before front(), which must not be called on an empty list.
    // {"CurrentHeuristic": null} passes; {"CurrentHeuristic": 1} or an object with two keys falls
    // through to the type error.
    if (node.kind == Kind::Object && node.members.size() == 1 &&
        node.members.front().value.kind == Kind::Null) {
        return source_named(node.members.front().key, node.members.front().key_pos);
    }
    return tavo_base::fail(tavo_base::json::invalid_type(node, "enum RunIdentitySource"));
}

}  // namespace

std::string_view run_identity_source_name(RunIdentitySource source) {
    for (const auto& [value, name] : k_sources) {
        if (value == source) return name;
    }
    // Reached only by a value without a table row; the name is that of the field's default.
    return "LegacyOpaque";
}

Result<MatchRecord> MatchRecord::read_json(const Node& node) {
    auto in = TAVO_TRY(fields::open_record(
        node, "MatchRecord",
        {"id", "run_id", "run_identity_source", "completed_at_ms", "player_name", "opponent_name",
         "deck_name", "event_id", "match_kind", "queue_kind", "won", "games_won", "games_lost",
         "reason"}));
    MatchRecord out;
    out.id = TAVO_TRY(fields::required<std::string>(in, "id"));
    out.run_id = TAVO_TRY(fields::optional<std::string>(in, "run_id"));
    // Without the key the member keeps its default, LegacyOpaque, even when the record does carry
    // a run id.
    if (const Node* source = in.raw("run_identity_source")) {
        out.run_identity_source = TAVO_TRY(read_source(*source));
    }
    out.completed_at_ms = TAVO_TRY(fields::required<std::uint64_t>(in, "completed_at_ms"));
    out.player_name = TAVO_TRY(fields::required<std::string>(in, "player_name"));
    out.opponent_name = TAVO_TRY(fields::required<std::string>(in, "opponent_name"));
    out.deck_name = TAVO_TRY(fields::required<std::string>(in, "deck_name"));
    out.event_id = TAVO_TRY(fields::required<std::string>(in, "event_id"));
    out.match_kind = TAVO_TRY(fields::required<std::string>(in, "match_kind"));
    out.queue_kind = TAVO_TRY(fields::or_default<std::string>(in, "queue_kind"));
    out.won = TAVO_TRY(fields::required<bool>(in, "won"));
    out.games_won = TAVO_TRY(fields::required<std::uint32_t>(in, "games_won"));
    out.games_lost = TAVO_TRY(fields::required<std::uint32_t>(in, "games_lost"));
    out.reason = TAVO_TRY(fields::required<std::string>(in, "reason"));
    return out;
}

// An ordered_json keeps insertion order, so the order of these assignments is the key order in the
// text. A new field has to be added here, to the key list in read_json and to the reads below that
// list.
nlohmann::ordered_json MatchRecord::to_json() const {
    nlohmann::ordered_json out;
    out["id"] = id;
    out["run_id"] = fields::optional_json(run_id);
    out["run_identity_source"] = std::string(run_identity_source_name(run_identity_source));
    out["completed_at_ms"] = completed_at_ms;
    out["player_name"] = player_name;
    out["opponent_name"] = opponent_name;
    out["deck_name"] = deck_name;
    out["event_id"] = event_id;
    out["match_kind"] = match_kind;
    out["queue_kind"] = queue_kind;
    out["won"] = won;
    out["games_won"] = games_won;
    out["games_lost"] = games_lost;
    out["reason"] = reason;
    return out;
}

Result<std::vector<MatchRecord>> read_match_records(std::string_view text) {
    const Node root = TAVO_TRY(tavo_base::json::parse_node(text, history_parse_options(text.size())));
    return tavo_base::json::read<std::vector<MatchRecord>>(root);
}

Result<std::string> match_records_text(const std::vector<MatchRecord>& records) {
    // Starts as an explicit array because a default-constructed JSON value is null, and an empty
    // history would then be dumped as "null".
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const MatchRecord& record : records) list.push_back(record.to_json());
    return tavo_base::json::dump_indented(list);
}

void merge_match_records(std::vector<MatchRecord>& ours, std::vector<MatchRecord> theirs,
                         std::size_t cap) {
    for (MatchRecord& record : theirs) {
        // The search covers records already taken from `theirs`, so of two incoming records with
        // one id only the first is added. Duplicates that were in `ours` beforehand stay.
        const bool known = std::any_of(ours.begin(), ours.end(), [&](const MatchRecord& mine) {
            return mine.id == record.id;
        });
        if (!known) ours.push_back(std::move(record));
    }
    // Stable, so records with equal times keep their order, ours before the added ones. A time of
    // 0 sorts last and is the first to fall to the cap.
    std::stable_sort(ours.begin(), ours.end(), [](const MatchRecord& a, const MatchRecord& b) {
        return a.completed_at_ms > b.completed_at_ms;
    });
    // Must follow the sort, so that the cut removes the oldest. With times 50 and 20 in `ours`, 30
    // in `theirs` and a cap of 2, 50 and 30 remain. A cap of 0 empties the list.
    if (ours.size() > cap) ours.resize(cap);
}

}  // namespace tavo_overlay_lib
