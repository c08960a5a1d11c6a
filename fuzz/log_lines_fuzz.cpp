// Game-log lines through every line reader: draft events, completed matches (plain and stamped
// by the course tracker, which keeps its state across the lines of one input), ranks, time
// stamps and the shared JSON helpers. The log JSON of each line, and everything the readers make
// of the lines, must be the same whether the fast reader or the tree reader alone reads it, a
// draft event the same whether read from the line's text, in place or through the tree, and a
// line's first object the same whether it is read whole or found by the brace scan first.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "base/text.hpp"
#include "fuzz/fuzz_support.hpp"
#include "log/completed_match.hpp"
#include "log/course_identity.hpp"
#include "log/line_json.hpp"
#include "log/line_parser.hpp"
#include "log/log_timestamp.hpp"
#include "log/rank_snapshot.hpp"
#include "log/read_outcome.hpp"

namespace {

using nlohmann::json;

// The same value with the same number kinds (unsigned, signed, fraction) throughout.
bool same_value(const json& a, const json& b) {
    if (a.type() != b.type()) return false;
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!same_value(a[i], b[i])) return false;
        }
        return true;
    }
    if (a.is_object()) {
        if (a.size() != b.size()) return false;
        for (auto left = a.begin(), right = b.begin(); left != a.end(); ++left, ++right) {
            if (left.key() != right.key() || !same_value(left.value(), right.value())) return false;
        }
        return true;
    }
    if (a.is_number_float()) {
        const double x = a.get<double>();
        const double y = b.get<double>();
        return x == y && std::signbit(x) == std::signbit(y);
    }
    return a == b;
}

void readers_agree(std::string_view text) {
    const auto fast = tavo_log::parse_log_json(text);
    std::optional<json> tree;
    {
        const tavo_log::ReferenceJsonScope reference;
        tree = tavo_log::parse_log_json(text);
    }
    if (fast.has_value() != tree.has_value()) std::abort();
    if (fast && !same_value(*fast, *tree)) std::abort();
}

// Each flag of the one-pass keyword scan is the plain substring test of its keyword.
void keys_agree(std::string_view line) {
    const tavo_log::LineKeys keys = tavo_log::scan_line_keys(line);
    const auto has = [&](std::string_view keyword) {
        return line.find(keyword) != std::string_view::npos;
    };
    using Keys = tavo_log::LineKeys;
    const std::pair<std::string_view, bool Keys::*> keywords[] = {
        {"\"PackCards\"", &Keys::pack_cards},
        {"\"constructedSeasonOrdinal\"", &Keys::constructed_ordinal},
        {"\"Courses\"", &Keys::courses},
        {"\"CourseId\"", &Keys::course_id},
        {"\"CourseDeck\"", &Keys::course_deck},
        {"\"MainDeck\"", &Keys::main_deck},
        {"\"deckCards\"", &Keys::deck_cards},
        {"MatchGameRoomStateType_", &Keys::room_state},
        {"greToClientEvent", &Keys::gre_event},
        {"gameStateMessage", &Keys::game_state},
        {"DraftPack", &Keys::draft_pack},
        {"BotDraftDraftPick", &Keys::bot_pick},
        {"EventPlayerDraftMakePick", &Keys::player_pick},
        {"Event_PlayerDraftMakePick", &Keys::player_pick_},
        {"Draft.Notify", &Keys::notify},
        {"EventJoin", &Keys::event_join},
        {"Event_Join", &Keys::event_join_},
        {"MatchGameRoomStateType_Playing", &Keys::room_playing},
        {"MatchGameRoomStateType_MatchCompleted", &Keys::room_completed},
        {"MatchGameRoomStateType_Concluded", &Keys::room_concluded},
        {"\"limitedSeasonOrdinal\"", &Keys::limited_ordinal},
        {"\\u", &Keys::backslash_u}};
    Keys expected;
    for (const auto& [keyword, flag] : keywords) expected.*flag = has(keyword);
    if (!(keys == expected)) std::abort();
}

// Match results and ranks read in place equal their tree readings.
void lean_readers_agree(std::string_view line, std::optional<std::uint32_t> seat) {
    const auto match = tavo_log::parse_completed_match(line, seat);
    const auto ranks = tavo_log::parse_rank_snapshot(line);
    const tavo_log::ReferenceJsonScope reference;
    if (!(match == tavo_log::parse_completed_match(line, seat))) std::abort();
    if (!(ranks == tavo_log::parse_rank_snapshot(line))) std::abort();
}

// A course tracker reading in place learns what one reading through the tree learns.
void courses_agree(std::string_view line, std::optional<std::uint32_t> seat,
                   tavo_log::course_identity::CourseIdentityTracker& fast,
                   tavo_log::course_identity::CourseIdentityTracker& tree) {
    fast.ingest_line(line);
    const auto match = fast.parse_completed_match(line, seat);
    const tavo_log::ReferenceJsonScope reference;
    tree.ingest_line(line);
    if (!(match == tree.parse_completed_match(line, seat))) std::abort();
    if (fast.courses() != tree.courses() || fast.ambiguous_events() != tree.ambiguous_events() ||
        fast.current() != tree.current() || fast.current_match_id() != tree.current_match_id()) {
        std::abort();
    }
}

// The first object of a line, read whole or found by the brace scan first, is the same value.
void first_object_agrees(std::string_view line) {
    const auto object = tavo_log::first_json_object(line);
    const auto scanned = object ? tavo_log::parse_log_json(*object) : std::nullopt;
    const auto read = tavo_log::parse_first_object(line);
    if (read.has_value() != scanned.has_value()) std::abort();
    if (read && !same_value(*read, *scanned)) std::abort();
}

tavo_log::outcome::OutcomeRecorder outcome_of(std::string_view text) {
    tavo_log::outcome::OutcomeRecorder recorder(false, false);
    for (const std::string_view line : tavo_fuzz::split(text, "\n")) recorder.line(line);
    recorder.finish();
    return recorder;
}

}  // namespace

int tavo_fuzz::one_input(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the player's seat (none for 0xff), the rest is the log text.
    const std::optional<std::uint32_t> seat =
        data[0] == 0xff ? std::nullopt : std::optional<std::uint32_t>(data[0] % 4);
    const std::string_view text = tavo_fuzz::as_text(data + 1, size - 1);

    tavo_log::course_identity::CourseIdentityTracker courses;
    tavo_log::course_identity::CourseIdentityTracker tree_courses;
    for (const std::string_view line : tavo_fuzz::split(text, "\n")) {
        (void)tavo_log::parse_line(line);
        // The common draft lines read from their text, or in place from the fast reader's
        // value, give what the tree reading gives.
        const auto draft_event = tavo_log::parse_draft_event_from_tree(line);
        if (!(tavo_log::parse_draft_event(line) == draft_event) ||
            !(tavo_log::parse_draft_event_from_value(line) == draft_event)) {
            std::abort();
        }
        lean_readers_agree(line, seat);
        (void)tavo_log::parse_log_timestamp_ms(line);
        (void)tavo_log::is_draft_completion_line(line);
        courses_agree(line, seat, courses, tree_courses);
        (void)tavo_log::parse_ids_from_csv(line);
        (void)tavo_log::parse_decimal(line, UINT64_MAX);
        readers_agree(line);
        keys_agree(line);
        if (tavo_log::trim_line(line) != tavo_base::text::trim(line)) std::abort();
        if (const auto object = tavo_log::first_json_object(line)) readers_agree(*object);
        first_object_agrees(line);
        {
            const tavo_log::ReferenceJsonScope reference;
            first_object_agrees(line);
        }
        if (const auto value = tavo_log::parse_first_object(line)) {
            (void)tavo_log::draft_id_in_json(*value);
            (void)tavo_log::parse_ids(*value);
            (void)tavo_log::course_identity::parse_course(*value);
        }
    }
    const auto fast = outcome_of(text);
    const auto tree = [&] {
        const tavo_log::ReferenceJsonScope reference;
        return outcome_of(text);
    }();
    if (fast.digest() != tree.digest() || !(fast.tally() == tree.tally())) std::abort();
    return 0;
}
