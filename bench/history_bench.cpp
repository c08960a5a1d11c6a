// The match history and the personal profile at the history's cap of 5,000 records:
//   get_match_history   the Engine mutex hold (the copy of the records), the whole call and the bytes
//                       of the page's answer, median and worst of 50 rounds;
//   get_personal_profile  with 1,000 recorded games in the replay store (500 matches of two
//                       games, 60 frames each) and 300 drafts in the journal: wall time of
//                       `load_personal_profile` and its longest Engine mutex hold, best and worst
//                       of 5 rounds, and the process's peak resident memory.
// Usage: tavo_bench_history
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/history/history_commands.hpp"
#include "app/history/match_history.hpp"
#include "app/history/personal_profile.hpp"
#include "app/replay/replay_digest.hpp"
#include "bench/offline_engine.hpp"

namespace {

using tavo_overlay_lib::MatchRecord;
using tavo_overlay_lib::RunIdentitySource;
using tavo_overlay_lib::SharedEngine;
namespace store = tavo_overlay_lib::replay_store;

// The recorded matches reuse the numbers 0 to 499, so the recordings belong to the oldest 500 of
// the 5,000 records. Raising k_recorded_matches above k_records would leave recordings with no
// match in the history.
constexpr int k_records = 5000;
constexpr int k_recorded_matches = 500;
constexpr std::uint32_t k_frames = 60;
constexpr int k_drafts = 300;
// Spells take the ids 90000 to 90299; the id just past them, 90300, is the one basic land. The
// decks, hands, draft pools and card store all build on these two constants.
constexpr std::uint32_t k_first_card = 90000;
constexpr std::uint32_t k_cards = 300;

// The kernel keeps this figure as a high-water mark, in KiB on Linux, so it never falls when
// memory is freed.
long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

std::string match_id(int n) { return "match-" + std::to_string(n) + "-0123456789abcdef"; }

// Newest first; runs of up to seven matches share a course id.
std::vector<MatchRecord> history() {
    std::vector<MatchRecord> out;
    for (int n = k_records - 1; n >= 0; --n) {
        MatchRecord r;
        r.id = match_id(n);
        // Every third record gets no run id. Of matches 7 to 13, for instance, 9 and 12 go without
        // and the other five share the id ending in 10000001.
        r.run_identity_source =
            n % 3 == 0 ? RunIdentitySource::CurrentHeuristic : RunIdentitySource::AuthoritativeCourse;
        if (r.run_identity_source == RunIdentitySource::AuthoritativeCourse) {
            r.run_id = std::string(56, 'c') + std::to_string(10'000'000 + n / 7);
        }
        // One hour apart. The cast keeps the product in 64 bits: 4999 * 3,600,000 is about 18
        // billion, too large for a 32-bit int.
        r.completed_at_ms = 1'700'000'000'000ull + static_cast<std::uint64_t>(n) * 3'600'000;
        r.player_name = "Player#12345";
        r.opponent_name = "Opponent#" + std::to_string(n);
        r.deck_name = "Deck " + std::to_string(n / 7);
        r.event_id = n % 2 == 0 ? "PremierDraft_LCI_20231212" : "QuickDraft_MKM_20240220";
        r.match_kind = "Limited";
        r.queue_kind = n % 2 == 0 ? "Premier Draft" : "Quick Draft";
        // Remainders 0, 1 and 2 win, so 3,000 of the 5,000 matches are won, each 2-1, and the rest
        // are lost 1-2.
        r.won = n % 5 < 3;
        r.games_won = r.won ? 2 : 1;
        r.games_lost = r.won ? 1 : 2;
        r.reason = "Game";
        out.push_back(std::move(r));
    }
    return out;
}

tavo_log::replay::ReplayGame recorded_game(int n, std::uint32_t game_number) {
    tavo_log::replay::ReplayGame game;
    // The id is derived from the same match_id text that history() stores, which ties the
    // recording to its record. The game number keeps the two games of a match apart.
    game.meta.id = store::replay_id_for_match(match_id(n), game_number);
    game.meta.event_id = "PremierDraft_LCI_20231212";
    game.meta.game_number = game_number;
    game.meta.recorded_at_ms = 1'700'000'000'000ull + static_cast<std::uint64_t>(n) * 1000;
    game.meta.frame_count = k_frames;
    game.meta.complete = true;
    tavo_log::replay::GameAnalytics analytics;
    analytics.hand_complete = true;
    analytics.outcome = tavo_log::replay::GameOutcome::Win;
    for (std::uint32_t i = 0; i < 10; ++i) analytics.opening_hand.push_back(k_first_card + (n + i) % k_cards);
    game.meta.analytics = analytics;
    for (std::uint32_t i = 0; i < k_frames; ++i) {
        tavo_log::replay::ReplayFrame frame;
        frame.state.edit().deck_name = "Deck";
        // 23 consecutive ids, wrapping at 300, are always distinct, so with the 17 lands below
        // each frame holds a 40-card deck. For n = 290 they run from 90290 to 90299, then from
        // 90000 to 90012.
        for (std::uint32_t c = 0; c < 23; ++c) frame.state.edit().deck[k_first_card + (n + c) % k_cards] = 1;
        frame.state.edit().deck[k_first_card + k_cards] = 17;  // the basic land
        // True for frames 0 to 58 and false for the last, so the recording ends with the game
        // over.
        frame.state.edit().in_game = i + 1 < k_frames;
        frame.turn.number = i / 2 + 1;
        // Two frames make a turn, and the index stores the turn with its first frame: {1, 0}, {2,
        // 2}, up to {30, 58}.
        if (i % 2 == 0) game.meta.turns.push_back({i / 2 + 1, i});
        game.frames.push_back(std::move(frame));
    }
    return game;
}

tavo_overlay_lib::draft_replay::DraftRecord draft(int n) {
    tavo_overlay_lib::draft_replay::DraftRecord record;
    record.id = "draft-" + std::to_string(n);
    record.event_name = "PremierDraft_LCI_20231212";
    record.final_pool_complete = true;
    // A quarter of the drafts name a run. Since history() numbers runs by n / 7, draft 4 points at
    // the run of matches 28 to 34; the highest, 296, is still below the last run, 714.
    if (n % 4 == 0) record.linked_run_id = std::string(56, 'c') + std::to_string(10'000'000 + n);
    for (std::uint32_t c = 0; c < 45; ++c) {
        auto card = tavo_overlay_lib::draft_replay::ReplayCard::unknown(k_first_card + (n + c) % k_cards);
        record.final_pool.push_back(card);
    }
    return record;
}

}  // namespace

int main() {
    // Locals are destroyed in reverse order, so the engine goes before the catalogue service and
    // the folder it was built on.
    tavo_bench::ScratchFolder folder;
    if (!folder.ok()) return 1;
    auto service = tavo_bench::offline_catalog_service();
    auto made = tavo_bench::offline_engine(folder.path(), *service);
    if (!made) return 1;
    SharedEngine engine(std::move(*made));
    {
        // The guard must end with this block, because the rounds below lock the same engine again
        // on this thread.
        auto guard = engine.lock();
        guard->matches = history();
        std::vector<tavo_cards::MinCard> cards;
        // The bound is inclusive: 301 cards are stored, the last being the colourless Island.
        // Spell colours cycle, so card 7 takes index 2, "B".
        for (std::uint32_t c = 0; c <= k_cards; ++c) {
            cards.push_back({.arena_id = k_first_card + c,
                             .name = c == k_cards ? "Island" : "Card " + std::to_string(c),
                             .colors = c == k_cards ? "" : std::string(1, "WUBRG"[c % 5]),
                             .type_line = c == k_cards ? "Basic Land — Island" : "Creature",
                             .rarity = "common",
                             .image = std::nullopt});
        }
        if (!guard->card_db.upsert_min(cards)) return 1;
        for (int n = 0; n < k_drafts; ++n) guard->journal.drafts().push_back(draft(n));
    }

    // The mutex is held only while the records and ranks are copied; the view is built after it.
    std::vector<double> holds;
    std::vector<double> calls;
    std::vector<double> texts;
    std::size_t bytes = 0;
    for (int round = 0; round < 50; ++round) {
        // The clock starts before the lock, so the sample covers taking the mutex and both copies,
        // but not freeing them. Plain auto is what makes these real copies; a reference would
        // measure almost nothing.
        auto start = std::chrono::steady_clock::now();
        {
            auto guard = engine.lock();
            const auto records = guard->matches;
            const auto ranks = guard->ranks;
            holds.push_back(tavo_bench::micros_since(start));
        }
        start = std::chrono::steady_clock::now();
        const auto view = tavo_overlay_lib::get_match_history(engine);
        calls.push_back(tavo_bench::micros_since(start));
        start = std::chrono::steady_clock::now();
        // Building the JSON value and writing its text are timed together, apart from the call
        // itself.
        bytes = view.to_value().dump().size();
        texts.push_back(tavo_bench::micros_since(start));
    }
    const auto hold = tavo_bench::spread(holds);
    const auto call = tavo_bench::spread(calls);
    const auto text = tavo_bench::spread(texts);
    std::printf("get_match_history, 5000 records, 50 rounds: hold median %.0f us, worst %.0f us; "
                "whole call median %.0f us, worst %.0f us; answer %zu bytes, its JSON text "
                "median %.0f us, worst %.0f us\n",
                hold.median, hold.worst, call.median, call.worst, bytes, text.median, text.worst);

    auto replays = std::make_shared<store::ReplayStore>(folder.path() / "Tavo" / "game-replays");
    {
        // Both layers are checked: the result may be an error, or hold no root. The root stays
        // alive in this block while every save uses it.
        auto root = replays->check_root(true);
        if (!root || !*root) return 1;
        for (int n = 0; n < k_recorded_matches; ++n) {
            for (std::uint32_t g = 1; g <= 2; ++g) {
                auto saved = replays->save_game_locked(recorded_game(n, g), (*root)->get());
                if (!saved) {
                    std::fprintf(stderr, "save: %s\n", saved.error().c_str());
                    return 1;
                }
            }
        }
    }
    // The Engine mutex hold of the profile's copy step, timed on its own.
    std::vector<double> copy_holds;
    std::vector<double> walls;
    // Read after the 1,000 games are saved, so this peak already includes the engine's data and
    // the cost of writing the recordings.
    const long rss_before = peak_rss_kib();
    const auto reader = tavo_overlay_lib::personal_profile::ReplayReader::of(replays);
    std::size_t profile_bytes = 0;
    for (int round = 0; round < 5; ++round) {
        {
            // This repeats the copy step outside the real call, and its guard is released before
            // load_personal_profile is given the engine.
            const auto start = std::chrono::steady_clock::now();
            auto guard = engine.lock();
            auto drafts = tavo_overlay_lib::profile_draft_inputs(guard->journal, guard->card_db);
            auto records = guard->matches;
            copy_holds.push_back(tavo_bench::micros_since(start));
        }
        const auto start = std::chrono::steady_clock::now();
        auto view = tavo_overlay_lib::personal_profile::load_personal_profile(engine, reader, {});
        walls.push_back(tavo_bench::micros_since(start));
        if (!view) {
            std::fprintf(stderr, "profile: %s\n", view.error().c_str());
            return 1;
        }
        // Serialised after the wall sample is taken, so the JSON text is not part of the reported
        // time.
        profile_bytes = view->to_json().dump().size();
    }
    const auto wall = tavo_bench::spread(walls);
    const auto copy = tavo_bench::spread(copy_holds);
    std::printf("get_personal_profile, 5000 records, 1000 replay files, 300 drafts, 5 rounds: "
                "wall median %.0f ms, worst %.0f ms; copy hold median %.0f us, worst %.0f us; "
                "answer %zu bytes\n",
                wall.median / 1000, wall.worst / 1000, copy.median, copy.worst, profile_bytes);
    // If the profiles needed no more memory than the earlier work, both figures are equal; a
    // difference is the growth they caused.
    std::printf("peak RSS %ld KiB (%ld KiB before the profiles)\n", peak_rss_kib(), rss_before);
    return 0;
}
