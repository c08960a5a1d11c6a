// The draft-to-run association at the profile's scale: 300 drafts of 45-card pools (every fourth
// linked) against 500 runs of three recorded games each (23 spells and 17 basic lands per deck,
// drawn from one draft's pool, so most drafts have one or two compatible runs), over two events.
// Best, median and worst of 20 calls of `draft_association::project`; the target is 50 ms.
// Usage: tavo_bench_draft_association
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/history/draft_association.hpp"
#include "bench/offline_engine.hpp"

namespace {

namespace assoc = tavo_overlay_lib::draft_association;

// Generates drafts and runs from the same arithmetic, so that decks really fit the pools they are
// matched against, then times the projection over them. Both sides get card ids, names and event
// names from the shared helpers below; changing one side alone would break the match. The inputs
// are built once, outside the timing, and stay constant through all rounds.
constexpr int k_drafts = 300;
constexpr int k_runs = 500;
// Pools start 7 numbers apart and step by 3 within this range, so they overlap: drafts 0 and 6
// have the same event and share 31 of their 45 cards.
constexpr std::uint32_t k_cards = 400;
constexpr std::uint32_t k_first_card = 90000;

// Alternates by parity. As k_drafts is even, a run and the draft it wraps round to have the same
// parity.
std::string event_of(int n) { return n % 2 == 0 ? "PremierDraft_LCI_20231212" : "QuickDraft_MKM_20240220"; }
// Gives 64 characters: 56 letters and an eight-digit number, which keeps its width for every n
// used here.
std::string run_id(int n) { return std::string(56, 'c') + std::to_string(10'000'000 + n); }
std::string card_name(std::uint32_t c) { return "Card Name " + std::to_string(c); }

// Pool card `c` of draft `n`.
std::uint32_t pool_card(int n, std::uint32_t c) { return (static_cast<std::uint32_t>(n) * 7 + c * 3) % k_cards; }

// Within a pool the 45 cards are distinct, because the largest offset, 44 * 3 = 132, stays below
// k_cards.
std::vector<assoc::DraftInput> drafts() {
    std::vector<assoc::DraftInput> out;
    for (int n = 0; n < k_drafts; ++n) {
        assoc::DraftInput draft{.draft_id = "draft-" + std::to_string(n), .event_name = event_of(n), .pool = {},
                                .linked_run_id = std::nullopt, .pool_complete = true};
        // Run n takes its decks from draft n while n is below k_drafts, so each link names a run
        // that was built from this very pool.
        if (n % 4 == 0) draft.linked_run_id = run_id(n);
        for (std::uint32_t c = 0; c < 45; ++c) {
            auto card = tavo_overlay_lib::draft_replay::ReplayCard::unknown(k_first_card + pool_card(n, c));
            card.name = card_name(pool_card(n, c));
            card.mana_cost = "{2}{U}";
            draft.pool.push_back(std::move(card));
        }
        out.push_back(std::move(draft));
    }
    return out;
}

// Runs 300 to 499 wrap round to drafts 0 to 199, so those drafts have two runs built from their
// pool and drafts 200 to 299 have one.
std::vector<assoc::RunInput> runs() {
    std::vector<assoc::RunInput> out;
    for (int n = 0; n < k_runs; ++n) {
        const int drafted = n % k_drafts;  // the draft whose pool the decks come from
        assoc::RunInput run{.run_id = run_id(n), .event_name = event_of(drafted), .decks = {},
                            .completed_at_ms = 1'700'000'000'000ull + static_cast<std::uint64_t>(n)};
        for (int game = 0; game < 3; ++game) {
            std::vector<tavo_overlay_lib::history_decks::RecordedDeckCard> deck;
            for (std::uint32_t c = 0; c < 23; ++c) {
                // Each game moves the window of 23 cards on by one: game 0 takes pool places 0 to
                // 22, game 2 takes 2 to 24. The decks of a run therefore differ slightly but all
                // fit the same pool.
                const std::uint32_t card = pool_card(drafted, (c + static_cast<std::uint32_t>(game)) % 45);
                deck.push_back({.arena_id = k_first_card + card, .qty = 1, .name = card_name(card),
                                .colors = {"U"}, .mana_cost = "{2}{U}", .image = std::nullopt,
                                .art_crop = std::nullopt, .image_faces = {}, .is_land = false});
            }
            // The basics use ids 1 and 2, below k_first_card, so they are in no generated pool;
            // they bring each deck to 23 + 9 + 8 = 40 cards.
            deck.push_back({.arena_id = 1, .qty = 9, .name = "Island", .colors = {}, .mana_cost = std::nullopt,
                            .image = std::nullopt, .art_crop = std::nullopt, .image_faces = {}, .is_land = true});
            deck.push_back({.arena_id = 2, .qty = 8, .name = "Swamp", .colors = {}, .mana_cost = std::nullopt,
                            .image = std::nullopt, .art_crop = std::nullopt, .image_faces = {}, .is_land = true});
            run.decks.push_back(std::move(deck));
        }
        out.push_back(std::move(run));
    }
    return out;
}

}  // namespace

int main() {
    const auto draft_inputs = drafts();
    const auto run_inputs = runs();
    std::vector<double> micros;
    // Declared outside the loop so that the last round's result is still there for the counts
    // printed at the end.
    assoc::ConversionView view;
    for (int round = 0; round < 20; ++round) {
        const auto start = std::chrono::steady_clock::now();
        view = assoc::project(draft_inputs, run_inputs);
        micros.push_back(tavo_bench::micros_since(start));
    }
    std::size_t candidates = 0;
    for (const auto& draft : view.drafts) candidates += draft.candidates.size();
    const auto times = tavo_bench::spread(micros);
    // The samples are in microseconds, hence the division by 1000 for each printed time.
    std::printf("draft_association::project, %d drafts x %d runs, 20 rounds: best %.2f ms, median %.2f ms, "
                "worst %.2f ms (target 50 ms); %llu confirmed, %zu candidates offered\n",
                k_drafts, k_runs, *std::min_element(micros.begin(), micros.end()) / 1000, times.median / 1000,
                times.worst / 1000, static_cast<unsigned long long>(view.confirmed_drafts), candidates);
    return 0;
}
