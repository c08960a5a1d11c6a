// Ranks one 15-card LCI pack for a 42-card pool with full ratings, evidence, supplemental
// sources and the built-in facts, 10,000 times, and prints the median and worst time per pack.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "draft/ratings/consensus.hpp"
#include "draft/ranking/lci_facts.hpp"
#include "draft/ranking/rank_pack.hpp"

namespace {

constexpr int k_rounds = 10'000;
constexpr std::size_t k_pool = 42;
constexpr std::size_t k_pack = 15;

}  // namespace

int main() {
    using namespace tavo_draft;
    std::vector<std::uint32_t> ids;
    for (const auto& [id, fact] : lci::FACTS()) ids.push_back(id);
    // Sorting makes the index-based choices below independent of the order in which the facts are
    // iterated, so runs over the same facts rank the same cards.
    std::sort(ids.begin(), ids.end());

    RatingsMap ratings;
    EvidenceMap evidence;
    SupplementalMap supplemental;
    const char* const colors[] = {"W", "U", "B", "R", "G", "WU", "BR", ""};
    const char* const rarities[] = {"common", "uncommon", "rare", "mythic"};
    // Values cycle with different periods so that cards vary without randomness. Card 10 gets
    // color "B", rarity "rare", a creature type, average seen 3, average pick 6, win rate 0.50,
    // 420 games and an improvement of 0.05.
    for (std::size_t i = 0; i < ids.size(); ++i) {
        Rating r;
        r.mtga_id = ids[i];
        r.name = "LCI card " + std::to_string(ids[i]);
        r.color = colors[i % 8];
        r.rarity = rarities[i % 4];
        r.types = {i % 3 ? "Creature - Dinosaur" : "Instant"};
        r.avg_seen = 2.0 + static_cast<double>(i % 9);
        r.avg_pick = 3.0 + static_cast<double>(i % 7);
        r.ever_drawn_win_rate = 0.5 + static_cast<double>(i % 10) / 100.0;
        r.ever_drawn_game_count = static_cast<std::uint32_t>(50 + 37 * i);
        r.drawn_improvement_win_rate = static_cast<double>(i % 11) / 100.0 - 0.05;
        evidence[ids[i]] = {"Tavo Power v2", "B", 20.0 + static_cast<double>(i % 30), false, true};
        const std::string key = normalize_card_name(r.name);
        // One source gives a number from 2.5 to 4.5 in half steps, the other only a letter, so
        // both forms are present for each card.
        supplemental[key].push_back({"Site A", {r.name, 2.5 + static_cast<double>(i % 5) / 2, {}, "note"}});
        supplemental[key].push_back({"Site B", {r.name, {}, "B+", {}}});
        // The move comes last because the lines above still read the name.
        ratings.emplace(ids[i], std::move(r));
    }
    const auto attrs = lci_card_attrs();
    std::vector<std::uint32_t> pool;
    // Strides of 7 and 13 spread the picks over the set, and the modulo wraps them, which needs at
    // least one id. Pool and pack may share cards: index 70 is pool pick 10 and pack pick 5 if the
    // set is that large.
    for (std::size_t i = 0; i < k_pool; ++i) pool.push_back(ids[(i * 7) % ids.size()]);
    std::vector<std::uint32_t> pack;
    for (std::size_t i = 0; i < k_pack; ++i) pack.push_back(ids[(i * 13 + 5) % ids.size()]);
    std::vector<std::string> history;
    // Only the first five entries are used, so the history holds each single color six times.
    for (std::size_t i = 0; i < 30; ++i) history.push_back(colors[i % 5]);
    const RankOptions options{evidence, "LCI", attrs, history, {1, 1, 1, 1, 1}};

    std::vector<double> micros;
    micros.reserve(k_rounds);
    std::size_t sink = 0;
    for (int round = 0; round < k_rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        const auto list = rank_pack_full(pack, pool, ratings, supplemental, options);
        const auto end = std::chrono::steady_clock::now();
        // Using the result, and printing the sum at the end, keeps the ranking call from being
        // optimized away. It runs after the second clock reading, so it is not timed; front()
        // needs a non-empty list.
        sink += list.front().reasons.size();
        micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    // There is no warm-up round, so the first call counts too and may well be the worst.
    std::sort(micros.begin(), micros.end());
    std::printf("rank_pack_full, %zu-card pack, %zu-card pool, %d rounds: median %.1f us, worst %.1f us (%zu)\n",
                k_pack, k_pool, k_rounds, micros[micros.size() / 2], micros.back(), sink);
    return 0;
}
