// Deck building for the live draft: build options and the two potential builds of a 45-card,
// three-colour pool (15 cards per colour, two copies of a fixing card, a dual land, duplicates),
// with a review fact for every card. Prints the median and worst time in milliseconds.
//
//   tavo_bench_deck_build [runs]   (default 200)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/deck/build_options.hpp"
#include "app/deck/potential_builds.hpp"

namespace {

using namespace tavo_overlay_lib;

// Builds one fixed pool with matching review facts, then times option building and potential
// building as one step, over and over on that same data. The pool and the facts are filled
// together by one helper and only read by the timed calls as written here, so the runs are
// comparable. The card loop picks rules text modulo 8, so this table must keep at least eight
// entries.
constexpr const char* k_texts[] = {
    "Flying",
    "When this creature enters, destroy target creature an opponent controls.",
    "Draw a card. Landfall \u2014 whenever a land you control enters, scry 1.",
    "Target creature gets +2/+2 until end of turn.",
    "Deals 3 damage to target creature or planeswalker.",
    "Trample. Whenever this creature attacks, amass 1.",
    "Return target creature card from your graveyard to your hand.",
    "Vigilance",
};

void add(PoolCardMap& pool, ReviewFacts& facts, std::uint32_t id, std::string name,
         std::string colors, float cmc, bool creature, std::uint32_t qty, std::string text,
         bool land = false) {
    DraftDeckCard card;
    card.arena_id = id;
    card.name = name;
    card.colors = std::move(colors);
    card.cmc = cmc;
    card.qty = qty;
    // Spreads scores over 20 to 44 by id: id 1000 gives 20, id 1024 gives 44, and id 1025 starts
    // again at 20.
    card.score = 20 + static_cast<double>(id % 25);
    card.power = static_cast<std::uint8_t>(card.score);
    card.is_creature = creature;
    card.is_land = land;
    // Stores a copy, because card.colors is read again below for the mana cost; the colors
    // parameter has already been moved from.
    pool.emplace(id, card);
    CardReviewFact fact;
    fact.name = name;
    // One mana of the total is the coloured symbol and the rest is generic, so a white card of
    // value 3 costs {2}{W}.
    fact.mana_cost = land ? "" : "{" + std::to_string(static_cast<int>(cmc) - 1) + "}{" +
                                     card.colors.substr(0, 1) + "}";
    fact.mana_value = cmc;
    fact.oracle_text = std::move(text);
    facts.emplace(review_fact_key(name), std::move(fact));
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number parses as 0 and is raised to 1, so the median lookup and the
    // division by runs always have a sample.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    PoolCardMap pool;
    ReviewFacts facts;
    std::uint32_t id = 1000;
    std::uint32_t picks = 0;
    for (const char* color : {"W", "U", "B"}) {
        for (int i = 0; i < 12; ++i) {
            // Cards 0 and 6 of each colour come twice: 12 cards make 14 picks, three colours make
            // 42, and the 3 colourless picks below complete 45.
            const std::uint32_t qty = i % 6 == 0 ? 2 : 1;
            add(pool, facts, id, std::string("Card ") + color + std::to_string(i), color,
                static_cast<float>(1 + i % 6), i % 3 != 2, qty, k_texts[(id + i) % 8]);
            ++id;
            picks += qty;
        }
    }
    add(pool, facts, id++, "Prism Stone", "", 2, false, 2, "{T}: Add {W}, {U} or {B}.");
    add(pool, facts, id++, "Azorius Gate", "", 0, false, 1, "{T}: Add {W} or {U}.", true);
    picks += 3;

    std::vector<double> times;
    std::size_t builds = 0;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        // Rebuilt in each run, since the next call consumes the options by move.
        BuildOptions options = build_options_for_pool(pool, facts);
        const auto potentials = build_live_potentials(std::move(options.options), facts, pool);
        const auto end = std::chrono::steady_clock::now();
        builds += potentials.size();
        times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    std::sort(times.begin(), times.end());
    std::printf("deck build (%u picks, %zu distinct cards, %d runs, %zu builds): median %.3f ms, "
                "worst %.3f ms\n",
                picks, pool.size(), runs, builds / static_cast<std::size_t>(runs),
                times[times.size() / 2], times.back());
    return 0;
}
