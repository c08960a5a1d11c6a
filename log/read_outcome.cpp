/*
 * Runs each log line through the readers in a fixed order and turns what they find into text
 * records, which go into a running digest and, if asked, a list. The course and match trackers
 * live as long as the recorder, so lines have to come in log order. When matches are tracked,
 * finish() must follow the last line, or the games it closes are missing from the records.
 */
#include "log/read_outcome.hpp"

#include <string>

#include "log/line_json.hpp"
#include "log/line_parser.hpp"
#include "log/log_timestamp.hpp"
#include "log/rank_snapshot.hpp"

namespace tavo_log::outcome {
namespace {

// Each id brings its own leading space, so an empty list leaves the record ending in "ids".
void append_ids(std::string& out, const std::vector<std::uint32_t>& ids) {
    for (const std::uint32_t id : ids) {
        out += ' ';
        out += std::to_string(id);
    }
}

void append_cards(std::string& out, std::string_view kind, const DraftCards& cards) {
    out += kind;
    out += " pack " + std::to_string(cards.pack_number) + " pick " +
           std::to_string(cards.pick_number) + " event '" + cards.event_name + "' ids";
    append_ids(out, cards.card_ids);
}

std::string draft_record(const DraftEvent& event) {
    std::string out = "draft ";
    if (const auto* pack = std::get_if<Pack>(&event.event)) {
        append_cards(out, "pack", *pack);
    } else if (const auto* pick = std::get_if<Pick>(&event.event)) {
        append_cards(out, "pick", *pick);
    } else if (const auto* join = std::get_if<DraftJoin>(&event.event)) {
        out += "join '" + join->event_name + "'";
    } else if (const auto* request = std::get_if<Request>(&event.event)) {
        out += "request " + request->method;
    } else if (const auto* submission = std::get_if<DeckSubmission>(&event.event)) {
        out += "deck submission '" + submission->event_name + "'";
    }
    // A missing draft id reads '(none)' and an empty one '', so two runs that differ in this alone
    // still get different records.
    out += " draft id '" + event.draft_id.value_or("(none)") + "'";
    if (event.authoritative_pack) out += " authoritative";
    if (event.join_request) out += " join request";
    if (event.pick_report) out += " pick report";
    return out;
}

// Gold, season 80, level 2, step 3, with 10 won, 4 lost and none drawn gives "Gold 80 2 3 10/4/0".
std::string rank_record(const RankDetails& rank) {
    return rank.rank_class + " " + std::to_string(rank.season_ordinal) + " " +
           std::to_string(rank.level) + " " + std::to_string(rank.step) + " " +
           std::to_string(rank.matches_won) + "/" + std::to_string(rank.matches_lost) + "/" +
           std::to_string(rank.matches_drawn);
}

std::string match_record(const CompletedMatch& match) {
    return "match '" + match.match_id + "' event '" + match.event_id + "' player '" +
           match.player_name + "' opponent '" + match.opponent_name + "' " +
           (match.won ? "won " : "lost ") + std::to_string(match.games_won) + "-" +
           std::to_string(match.games_lost) + " reason '" + match.reason + "' time " +
           (match.timestamp ? std::to_string(*match.timestamp) : "(none)") + " course " +
           match.authoritative_course_id.value_or("(none)") +
           (match.course_authoritative ? " authoritative" : "");
}

// The JSON is appended behind the label. A failed write puts its error into the record instead of
// dropping the record, so a failure in one run shows up when two runs are compared.
template <class Record>
std::string compact(std::string_view label, const Record& record) {
    std::string out(label);
    out += ' ';
    if (auto written = matchtrack::append_json(record, out); !written) {
        out += "(unwritable: " + written.error() + ")";
    }
    return out;
}

}  // namespace

// The tracker member exists either way; without `track_matches` it is never given a line.
OutcomeRecorder::OutcomeRecorder(bool keep_records, bool track_matches)
    : m_keep_records(keep_records), m_track_matches(track_matches) {
    // A fixed clock: two runs over the same lines date their games alike.
    if (m_track_matches) {
        m_tracker.enable_recording(replay::ReplaySource::Captured, [] { return 1; });
    }
}

void OutcomeRecorder::add(std::string record) {
    for (const char c : record) {
        // The cast matters where char is signed: a byte past ASCII would otherwise widen to a
        // negative number and flip the upper bits of the digest too.
        m_digest ^= static_cast<unsigned char>(c);
        m_digest *= 1099511628211ULL;
    }
    // The closing newline marks where a record ends, so "ab" then "c" hashes differently from "a"
    // then "bc". The hashing has to come before the move below, which gives the text away.
    m_digest ^= '\n';
    m_digest *= 1099511628211ULL;
    if (m_keep_records) m_records.push_back(std::move(record));
}

void OutcomeRecorder::line(std::string_view line) {
    ++m_tally.lines;
    // One scan serves both the draft reading and the completion test; the rank reading below makes
    // its own.
    const LineKeys keys = scan_line_keys(line);
    if (auto event = parse_draft_event(line, keys)) {
        ++m_tally.draft_events;
        add(draft_record(*event));
    }
    if (auto event = parse_line(line)) {
        if (const auto* request = std::get_if<Request>(&*event)) add("line request " + request->method);
    }
    if (keys.draft_completion) {
        ++m_tally.completions;
        add("completion");
    }
    if (const auto rank = parse_rank_snapshot(line)) {
        ++m_tally.ranks;
        add("rank " + rank_record(rank->first) + " | " + rank_record(rank->second));
    }
    if (const auto stamp = parse_log_timestamp_ms(line)) {
        ++m_tally.time_stamps;
        add("time " + std::to_string(*stamp));
    }
    // The course tracker takes the line before it is asked for a finished match, so that answer
    // can draw on this line as well.
    m_courses.ingest_line(line);
    if (const auto match = m_courses.parse_completed_match(line, 1)) {
        ++m_tally.matches;
        add(match_record(*match));
    }
    if (!m_track_matches) return;
    if (m_tracker.ingest_line(line)) {
        ++m_tally.accepted_lines;
        add(compact("deck", m_tracker.snapshot()));
        add(compact("gameplay", m_tracker.gameplay_snapshot()));
    }
    // Runs whether or not the tracker accepted the line, so games it has ready are recorded at
    // this point in the sequence and not held back until a later line.
    take_games();
}

void OutcomeRecorder::take_games() {
    for (const replay::ReplayGame& game : m_tracker.take_recorded_games()) {
        ++m_tally.games;
        add("game " + game.meta.id);
        add(compact("header", game.meta));
        for (const replay::ReplayFrame& frame : game.frames) {
            ++m_tally.frames;
            add(compact("frame", frame));
        }
    }
}

void OutcomeRecorder::finish() {
    if (!m_track_matches) return;
    // Ending the recording comes first, so that a game it closes is among those taken next.
    m_tracker.finish_recording(false);
    take_games();
}

}  // namespace tavo_log::outcome
