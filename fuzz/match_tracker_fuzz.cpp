// Game-log lines through the match tracker: deck lines, match-room markers, scene changes and the
// game server's state messages, with the recorder on when the first input byte is odd. After the
// lines, the deck snapshot reads back from its text unchanged, the recorder has kept no more games
// than its queue holds, and each recorded game's header and frames read back from their text.
// The same lines read with the log JSON through the fast reader (game-server lines with only the
// members the tracker reads) and through the tree reader alone, whole, give the same snapshots,
// frames and games. Each line read into the tree kept from line to line reads as it reads alone,
// and as simdjson alone reads it (without the one-pass reader).

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "fuzz/fuzz_support.hpp"
#include "log/direct_reading.hpp"
#include "log/line_json.hpp"
#include "log/match_tracker.hpp"
#include "log/read_outcome.hpp"
#include "log/replay_recorder.hpp"

namespace matchtrack = tavo_log::matchtrack;
namespace replay = tavo_log::replay;

namespace {

template <class Record>
void reads_back(const Record& record) {
    std::string text;
    if (!replay::append_json(record, text)) std::abort();
    auto again = replay::read_record<Record>(text);
    if (!again || !(*again == record)) std::abort();
}

std::vector<std::string> outcome_of(std::string_view text) {
    tavo_log::outcome::OutcomeRecorder recorder(true, true);
    for (const std::string_view line : tavo_fuzz::split(text, "\n")) recorder.line(line);
    recorder.finish();
    return recorder.records();
}

void kept_tree_reads_alone(std::string_view line) {
    const auto alone = matchtrack::parse_game_server_line(line);
    const nlohmann::json* kept = matchtrack::read_game_server_line(line);
    // Compared as text: a number kept unsigned would still compare equal to its signed value.
    if ((kept != nullptr) != alone.has_value() || (kept != nullptr && kept->dump() != alone->dump())) {
        std::abort();
    }
    std::optional<nlohmann::json> by_simdjson;
    {
        const matchtrack::DirectReadingOff off;
        by_simdjson = matchtrack::parse_game_server_line(line);
    }
    if (by_simdjson.has_value() != alone.has_value() ||
        (alone && alone->dump() != by_simdjson->dump())) {
        std::abort();
    }
}

void readers_agree(std::string_view text) {
    const auto fast = outcome_of(text);
    const tavo_log::ReferenceJsonScope reference;
    if (outcome_of(text) != fast) std::abort();
}

}  // namespace

int tavo_fuzz::one_input(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    readers_agree(tavo_fuzz::as_text(data + 1, size - 1));
    matchtrack::MatchTracker tracker;
    const bool recording = data[0] % 2 == 1;
    if (recording) tracker.enable_recording(replay::ReplaySource::Imported);
    for (const std::string_view line :
         tavo_fuzz::split(tavo_fuzz::as_text(data + 1, size - 1), "\n")) {
        kept_tree_reads_alone(line);
        (void)tracker.ingest_line(line);
    }
    reads_back(tracker.snapshot());
    if (tracker.gameplay_snapshot().events.size() > tavo_log::gameplay::k_event_ring) std::abort();
    if (!recording) return 0;
    (void)tracker.current_recording_snapshot();
    tracker.finish_recording(false);
    const auto games = tracker.take_recorded_games();
    if (games.size() > replay::k_max_pending_games) std::abort();
    for (const replay::ReplayGame& game : games) {
        if (game.frames.size() > replay::k_max_frames) std::abort();
        reads_back(game.meta);
        for (const replay::ReplayFrame& frame : game.frames) reads_back(frame);
    }
    return 0;
}
