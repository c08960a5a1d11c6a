// The live game views per state line mid-game: with the Engine lock held, the overlay's
// reconcile (deck view), the gameplay panel's card import, the gameplay view and the text of
// both payloads, for every game-server line that changed the game once the event list is full
// (200 events). 60-card decks; the card store is SQLite on disk. Run twice: every card in the
// store, and 5 of the deck's cards missing from the store and the game's card database.
// Usage: tavo_bench_live_views [games]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/engine/shared_engine.hpp"
#include "bench/game_generator.hpp"
#include "bench/offline_engine.hpp"
#include "cards/card_updates.hpp"

namespace {

constexpr std::uint32_t k_deck_size = 60;
constexpr std::size_t k_full_events = 200;

// The generated games' cards: five basic lands, then 150 spells (see game_generator.cpp).
std::vector<tavo_cards::MinCard> generated_cards(std::size_t leave_out) {
    static constexpr const char* k_colours = "WUBRG";
    static constexpr const char* k_lands[] = {"Plains", "Island", "Swamp", "Mountain", "Forest"};
    std::vector<tavo_cards::MinCard> cards;
    for (std::uint32_t i = 0; i < 5; ++i) {
        cards.push_back({.arena_id = 87001 + i, .name = k_lands[i], .colors = "",
                         .type_line = fmt::format("Basic Land — {}", k_lands[i]),
                         .rarity = "common", .image = std::nullopt});
    }
    for (std::uint32_t i = 0; i < 150; ++i) {
        const std::uint32_t kind = i % 10;
        const char* type = kind < 6 ? "Creature — Rabbit" : kind < 8 ? "Instant" : kind == 8 ? "Sorcery" : "Enchantment";
        cards.push_back({.arena_id = 91537 + i, .name = fmt::format("Generated Card {}", i),
                         .colors = std::string(1, k_colours[i % 5]), .type_line = type,
                         .rarity = i % 15 == 0 ? "rare" : "common", .image = std::nullopt});
    }
    // Spread the missing cards over the colours so that every deck is likely to hold some.
    for (std::size_t n = 0; n < leave_out; ++n) cards.erase(cards.begin() + 5 + static_cast<std::ptrdiff_t>(n * 20));
    return cards;
}

int run(const std::filesystem::path& log, std::size_t missing) {
    tavo_bench::ScratchFolder folder;
    if (!folder.ok()) return 1;
    auto service = tavo_bench::offline_catalog_service();
    auto made = tavo_bench::offline_engine(folder.path(), *service);
    if (!made) return 1;
    if (auto stored = made->card_db.upsert_min(generated_cards(missing)); !stored) {
        std::fprintf(stderr, "card store: %s\n", stored.error().c_str());
        return 1;
    }
    tavo_overlay_lib::SharedEngine shared(std::move(*made));
    made.reset();
    shared.lock()->set_replaying(false);

    std::ifstream in(log, std::ios::binary);
    std::vector<double> times;
    double first_line = -1;
    std::size_t state_lines = 0, view_bytes = 0;
    for (std::string line; std::getline(in, line);) {
        auto engine = shared.lock();
        const bool changed = engine->match_tracker.ingest_line(line);
        const bool in_game = engine->match_tracker.snapshot().in_game;
        if (!in_game || !changed) continue;
        ++state_lines;
        const auto start = std::chrono::steady_clock::now();
        auto [activity_changed, deck] = engine->reconcile_game_overlay();
        const std::string deck_text = deck ? nlohmann::json(deck->to_ordered_json()).dump() : "null";
        engine->prepare_gameplay_metadata();
        const nlohmann::json gameplay = engine->gameplay_view();
        const std::string gameplay_text = gameplay.dump();
        const double took = tavo_bench::micros_since(start);
        view_bytes = deck_text.size() + gameplay_text.size();
        if (first_line < 0) first_line = took;
        const auto events = gameplay.find("events");
        if (events != gameplay.end() && events->size() >= k_full_events) times.push_back(took);
        (void)activity_changed;
    }
    const tavo_bench::Spread full = tavo_bench::spread(times);
    std::printf("%zu card(s) unknown: %zu state lines in games, %zu with %zu events: median %.0f us, "
                "worst %.0f us; first line of the run %.0f us (last payloads %zu bytes)\n",
                missing, state_lines, times.size(), k_full_events, full.median, full.worst,
                first_line, view_bytes);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const auto games = static_cast<std::uint32_t>(argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 6);
    tavo_bench::ScratchFolder folder;
    if (!folder.ok()) return 1;
    const std::filesystem::path log = folder.path() / "Player.log";
    auto written = tavo_bench::write_generated_games(log, games, 3, k_deck_size);
    if (!written) {
        std::fprintf(stderr, "game log: %s\n", written.error().c_str());
        return 1;
    }
    std::printf("%u games, %llu lines, %.1f MB\n", written->games,
                static_cast<unsigned long long>(written->lines),
                static_cast<double>(written->bytes) / 1e6);
    if (const int failed = run(log, 0); failed != 0) return failed;
    return run(log, 5);
}
