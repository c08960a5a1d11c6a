/*
 * Checks the practice draft from the generator up to complete 45-pick drafts, refused picks and
 * the helpers for ranking data. A made-up roster with fixed id ranges per rarity feeds the deal,
 * so a card's id tells which slot it may fill. Table bundles that roster with a matching catalog,
 * and its play method drives drafts through the same pick function that the tests examine.
 * Expected packs are worked out from the original deal and the recorded picks, which checks
 * passing and history together.
 */
#include "draft/sim/sim_draft.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <set>

#include "draft/ranking/lci_facts.hpp"

namespace tavo_draft::sim {
namespace {

using nlohmann::json;

// Indexed by id modulo 7, so id 1000 gets entry 6, the empty colour, and 1001 starts again at "W".
// One entry has two colours, so rankings meet mono-coloured, two-coloured and colourless cards.
constexpr std::string_view COLORS[] = {"W", "U", "B", "R", "G", "WU", ""};

// `rares` mythic/rare, `uncommons` and `commons` cards from id 1000 upwards, colours cycling.
RatingsMap roster(std::size_t rares, std::size_t uncommons, std::size_t commons,
                  std::size_t buckets = 0) {
    // The bucket count changes the order in which the map is walked but not its contents, which
    // lets a test show that the deal does not depend on that order.
    RatingsMap ratings(buckets);
    std::uint32_t id = 1000;
    // The id is captured by reference and runs on between calls, so the rarities fill adjoining
    // ranges. For roster(6, 20, 60) these are 1000 to 1005, 1006 to 1025 and 1026 to 1085; several
    // tests rely on these limits.
    auto add = [&](std::string rarity, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i, ++id) {
            Rating r;
            r.mtga_id = id;
            r.name = "Card " + std::to_string(id);
            r.rarity = rarity;
            r.color = std::string(COLORS[id % std::size(COLORS)]);
            // Spreads the rates from 0.45 to 0.599: id 1000 gives 37000 % 150 = 100 and so 0.55.
            // Since 37 and 150 share no factor, any 150 ids in a row get different rates, which
            // keeps roster cards from tying on this value.
            r.ever_drawn_win_rate = 0.45 + static_cast<double>((id * 37) % 150) / 1000.0;
            r.ever_drawn_game_count = 500;
            ratings.emplace(id, std::move(r));
        }
    };
    // An even count is labelled rare and an odd one mythic, so between them the tests cover both
    // rarities that may fill the first slot.
    add(rares % 2 == 0 ? "rare" : "mythic", rares);
    add("uncommon", uncommons);
    add("common", commons);
    return ratings;
}

// Power and evidence stay empty; a test that needs evidence adds it to the result.
PowerCatalog catalog_for(std::string set, std::string format, std::string revision) {
    PowerCatalog catalog;
    catalog.set = std::move(set);
    catalog.format = std::move(format);
    catalog.catalog_revision = std::move(revision);
    return catalog;
}

const Weights ONES{1.0, 1.0, 1.0, 1.0, 1.0};

// The catalog carries the same set and format as the deal, and the deal copies its revision, so an
// unedited draft passes the identity check of a pick.
struct Table {
    RatingsMap ratings = roster(6, 20, 60);
    PowerCatalog catalog = catalog_for("TST", "PremierDraft", "rev-1");
    // The optional is dereferenced directly, because this roster is well above the minimum of 1, 3
    // and 11 cards. A test that swaps in another roster has to stay at or above it.
    SimDraft deal(std::uint64_t seed = 42) const {
        return *sim_start_with_catalog("TST", "PremierDraft", seed, ratings, catalog);
    }
    tavo_base::Result<SimPickResult> pick(const SimDraft& draft, std::uint32_t chosen) const {
        return sim_pick_with_catalog(draft, chosen, ratings, {}, ONES, catalog);
    }
    // Takes the last card of the human's pack each time.
    SimDraft play(SimDraft draft, std::size_t picks) const {
        // Each result becomes the input of the next pick, so the bots' picks and the passing carry
        // over. The number of picks may not exceed those left in the draft, as the result is used
        // without a check.
        for (std::size_t i = 0; i < picks; ++i) draft = pick(draft, draft.current_pack.back())->draft;
        return draft;
    }
};

// Works on its own copy of the pack and keeps the order of the rest, which the pack comparisons
// need. The card must be present, since erasing the end iterator is not allowed.
CardList minus_first(CardList pack, std::uint32_t card) {
    pack.erase(std::find(pack.begin(), pack.end(), card));
    return pack;
}

// Pins the number sequence itself. A change to a shift, a constant or the modulo would move these
// values, and with them the packs that a given seed deals. Seed 0 is included because its state
// comes solely from the low bit that the constructor sets.
TEST(SimDealRng, first_draws_below_seven) {
    DealRng zero(0);
    EXPECT_EQ(zero.below(7), 5u);
    EXPECT_EQ(zero.below(7), 1u);
    EXPECT_EQ(zero.below(7), 4u);
    DealRng one(1);
    EXPECT_EQ(one.below(7), 3u);
    EXPECT_EQ(one.below(7), 2u);
    EXPECT_EQ(one.below(7), 0u);
}

TEST(SimDeal, deterministic_shape_and_slots) {
    const Table t;
    const SimDraft draft = t.deal();
    // Compares whole drafts through the defaulted equality, so each field has to repeat, not just
    // the packs.
    EXPECT_EQ(draft, t.deal());
    // Another bucket layout iterates the map in another order; the packs stay the same.
    const auto other = sim_start_with_catalog("TST", "PremierDraft", 42, roster(6, 20, 60, 4096),
                                              t.catalog);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->packs, draft.packs);
    EXPECT_NE(t.deal(43).packs, draft.packs);

    ASSERT_EQ(draft.packs.size(), 3u);
    for (const auto& round : draft.packs) {
        ASSERT_EQ(round.size(), 8u);
        for (const auto& pack : round) {
            ASSERT_EQ(pack.size(), 15u);
            // A set drops duplicates, so a size of 15 means that no card appears twice within a
            // pack.
            EXPECT_EQ(std::set<std::uint32_t>(pack.begin(), pack.end()).size(), 15u);
            // The slots follow the id ranges of the roster: one rare below 1006, then three
            // uncommon from 1006 to 1025, then eleven common from 1026.
            EXPECT_LT(pack[0], 1006u);
            for (std::size_t i = 1; i < 4; ++i) EXPECT_TRUE(pack[i] >= 1006 && pack[i] < 1026);
            for (std::size_t i = 4; i < 15; ++i) EXPECT_GE(pack[i], 1026u);
        }
    }
    EXPECT_EQ(draft.open_packs, draft.packs[0]);
    EXPECT_EQ(draft.current_pack, draft.packs[0][0]);
    EXPECT_EQ(draft.seen, draft.current_pack);
    EXPECT_EQ(draft.bot_pools, std::vector<CardList>(8));
    EXPECT_EQ(draft.catalog_revision, "rev-1");
    EXPECT_TRUE(draft.attrs.empty());
    EXPECT_FALSE(draft.done);

    const auto seen = seen_packs_by_seat(draft);
    ASSERT_TRUE(seen);
    // Before the first pick each seat has looked at its own pack and nothing else.
    for (std::size_t s = 0; s < 8; ++s) EXPECT_EQ((*seen)[s], draft.packs[0][s]);
}

// With exactly 1 + 3 + 11 = 15 cards each pack must use the whole roster, so only the order can
// differ, and sorting takes that away.
TEST(SimDeal, minimal_roster_fills_every_pack_with_the_same_cards) {
    const auto draft = sim_start_with_catalog("TST", "QuickDraft", 7, roster(1, 3, 11), {});
    ASSERT_TRUE(draft);
    CardList first = draft->packs[0][0];
    std::sort(first.begin(), first.end());
    for (const auto& round : draft->packs) {
        for (CardList pack : round) {
            std::sort(pack.begin(), pack.end());
            EXPECT_EQ(pack, first);
        }
    }
}

TEST(SimDeal, thin_rosters_deal_nothing) {
    // The capital letter is the whole difference: rarity is matched in exact lower case, so this
    // roster counts as having no rare card. The one labelled "special" fails in the same way.
    RatingsMap capital = roster(1, 3, 11);
    capital.at(1000).rarity = "Rare";
    RatingsMap special = roster(1, 3, 11);
    special.at(1000).rarity = "special";
    // The first three rosters each fall one card short in a single slot: common, uncommon, then
    // rare.
    for (const RatingsMap& ratings :
         {roster(1, 3, 10), roster(1, 2, 11), roster(0, 3, 11), capital, special}) {
        EXPECT_FALSE(sim_start_with_catalog("TST", "PremierDraft", 1, ratings, {}));
    }
}

TEST(SimDeal, lci_attributes_by_exact_code) {
    const RatingsMap ratings = roster(1, 3, 11);
    EXPECT_EQ(sim_start_with_catalog("LCI", "PremierDraft", 1, ratings, {})->attrs,
              lci::card_attrs());
    // The code is matched without regard to case but as a whole, so "LC" and "LCIX" below get no
    // attributes.
    EXPECT_FALSE(sim_start_with_catalog("lci", "PremierDraft", 1, ratings, {})->attrs.empty());
    EXPECT_TRUE(sim_start_with_catalog("LC", "PremierDraft", 1, ratings, {})->attrs.empty());
    EXPECT_TRUE(sim_start_with_catalog("LCIX", "PremierDraft", 1, ratings, {})->attrs.empty());
    // The attribute map reaches every ranking of a pick.
    const auto lci = *sim_start_with_catalog("LCI", "PremierDraft", 1, ratings, {});
    // The catalog names set and format in lower case while the draft has them in mixed case, so
    // the pick also shows that identity ignores case.
    const auto picked = sim_pick_with_catalog(lci, lci.current_pack[0], ratings, {}, ONES,
                                              catalog_for("lci", "premierdraft", ""));
    ASSERT_TRUE(picked) << picked.error();
    EXPECT_EQ(picked->draft.attrs, lci.attrs);
    // One name for each bot seat; seat 0 is the human and has none.
    EXPECT_EQ(picked->bot_picks.size(), 7u);
}

TEST(SimDeal, json_keys_in_order_and_maps_by_id) {
    PowerCatalog catalog = catalog_for("TST", "PremierDraft", "r");
    catalog.raw_evidence[1001] = json{{"a", 1}};
    // Covers the kinds of value that a detour through text or a double could alter: a negative
    // integer, a fraction, null, a nested object and a very large number. Its keys are out of
    // order on purpose of the comparison below.
    catalog.raw_evidence[1002] = json::parse(
        R"({"z": [1, -2, 2.5, null, "x"], "observation": {"source": "S", "proxy": true}, "b": 1e300})");
    // The largest 64-bit seed fits neither a signed integer nor a double exactly, so it shows that
    // the number is kept as unsigned.
    auto draft = *sim_start_with_catalog("TST", "PremierDraft",
                                         std::numeric_limits<std::uint64_t>::max(),
                                         roster(1, 3, 11), catalog);
    // This set gets no attributes from the deal, so one is added by hand to give the attribute map
    // something to write.
    draft.attrs[7] = {2.0, true};
    const auto out = to_json(draft);
    std::vector<std::string> keys;
    for (const auto& item : out.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"set", "format", "catalog_revision",
                                              "catalog_raw_evidence", "seed", "pack_number",
                                              "pick_number", "pool", "current_pack", "packs",
                                              "open_packs", "bot_pools", "attrs", "seen", "done"}));
    EXPECT_EQ(out["seed"].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(out["catalog_raw_evidence"]["1001"]["a"], 1);
    // Every value kept as it was, object keys in sorted order.
    EXPECT_EQ(out["catalog_raw_evidence"]["1002"].dump(), catalog.raw_evidence[1002].dump());
    EXPECT_TRUE(out["catalog_raw_evidence"]["1002"]["z"][1].is_number_integer());
    // The sorted form the commands carry holds the same values.
    EXPECT_EQ(to_plain_json(draft), json(out));
    EXPECT_EQ(out["attrs"]["7"]["mana_value"], 2.0);
    EXPECT_EQ(out["packs"][2][7].size(), 15u);
}

TEST(SimTable, passing_direction_by_round) {
    // Each pack holds its starting seat number, so the contents tell where it came from.
    std::vector<CardList> open{{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}};
    pass_packs(open, 0);
    EXPECT_EQ(open[0], CardList{7});
    EXPECT_EQ(open[1], CardList{0});
    // The first of these two passes undoes the upward pass and restores the start; the second
    // moves each pack one seat down, so seat 0 holds pack 1 and pack 0 wraps round to seat 7.
    pass_packs(open, 1);
    pass_packs(open, 1);
    EXPECT_EQ(open[0], CardList{1});
    EXPECT_EQ(open[7], CardList{0});
}

TEST(SimPick, first_pick_passes_from_seat_seven) {
    const Table t;
    const SimDraft draft = t.deal();
    // Index 4 is the first common slot.
    const std::uint32_t chosen = draft.current_pack[4];
    const auto result = t.pick(draft, chosen);
    ASSERT_TRUE(result) << result.error();
    const SimDraft& next = result->draft;
    EXPECT_EQ(next.pool, CardList{chosen});
    // The first pack of 15, the pick itself and the 14 cards of the pack that arrives make 30.
    EXPECT_EQ(next.seen.size(), 30u);
    EXPECT_EQ(next.pick_number, 1u);
    for (std::size_t s = 1; s < 8; ++s) {
        ASSERT_EQ(next.bot_pools[s].size(), 1u);
        // Bots choose from the pack they were dealt, before any pack moves.
        EXPECT_TRUE(std::ranges::count(draft.packs[0][s], next.bot_pools[s][0]) == 1);
    }
    // Round 0 passes towards higher seats, so the human gets the pack of seat 7 without that bot's
    // pick, and seat 1 gets the human's pack without the chosen card.
    EXPECT_EQ(next.current_pack, minus_first(draft.packs[0][7], next.bot_pools[7][0]));
    EXPECT_EQ(next.open_packs[0], next.current_pack);
    EXPECT_EQ(next.open_packs[1], minus_first(draft.packs[0][0], chosen));
    ASSERT_EQ(result->bot_picks.size(), 7u);
    // The names start at seat 1, so index 6 belongs to seat 7.
    EXPECT_EQ(result->bot_picks[6], t.ratings.at(next.bot_pools[7][0]).name);
    ASSERT_EQ(result->suggestions.size(), 15u);
    EXPECT_EQ(result->recommended_name, result->suggestions[0].name);
    // The rank counts from 1 and refers to the pack as it was before the pick, hence the 15
    // suggestions.
    EXPECT_EQ(result->suggestions[result->rank - 1].arena_id, chosen);
    // Bots are deterministic: the same pick gives the same table.
    EXPECT_EQ(t.pick(draft, chosen)->draft, next);
}

TEST(SimPick, rounds_turn_and_the_draft_ends) {
    const Table t;
    const SimDraft draft = t.deal();
    // Fifteen picks use up the round, so the counters move to round 1, pick 0 and the next dealt
    // packs are opened untouched.
    const SimDraft round1 = t.play(draft, 15);
    EXPECT_EQ(round1.pack_number, 1u);
    EXPECT_EQ(round1.pick_number, 0u);
    EXPECT_EQ(round1.current_pack, draft.packs[1][0]);
    EXPECT_EQ(round1.open_packs, draft.packs[1]);

    const SimDraft second = t.play(round1, 1);
    // Round 1 passes the other way, so the human now receives the pack of seat 1. Index 15 is that
    // bot's sixteenth pick, its first in this round.
    EXPECT_EQ(second.current_pack, minus_first(draft.packs[1][1], second.bot_pools[1][15]));

    // With the 15 and 1 picks above this makes 45, the whole draft.
    const SimDraft finished = t.play(second, 29);
    EXPECT_TRUE(finished.done);
    EXPECT_EQ(finished.pack_number, 3u);
    EXPECT_EQ(finished.pool.size(), 45u);
    EXPECT_TRUE(finished.current_pack.empty());
    EXPECT_EQ(finished.open_packs, std::vector<CardList>(8));
    EXPECT_TRUE(seen_packs_by_seat(finished));
    // An absent value means that the state is valid; a present one holds the error text.
    EXPECT_FALSE(validate_sim_state(finished, t.ratings));
    // Any card would do here, because the draft is refused as complete before the choice matters.
    const auto again = t.pick(finished, draft.packs[0][0][0]);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "simulator draft is already complete");
}

TEST(SimPick, a_card_taken_before_may_be_taken_again) {
    Table t;
    t.ratings = roster(1, 3, 11);  // every pack holds the same 15 cards
    SimDraft draft = t.deal(5);
    // Find a pack that holds a card the human already took from an earlier pack.
    auto again = draft.current_pack.end();
    // The iterator points into the current pack, which each pick replaces, so it is looked up
    // again right after. The loop stops at the first overlap, so the pool holds no card twice
    // before the pick below, and the expected count is exactly 2.
    for (int i = 0; i < 5 && again == draft.current_pack.end(); ++i) {
        draft = t.play(draft, 1);
        again = std::find_first_of(draft.current_pack.begin(), draft.current_pack.end(),
                                   draft.pool.begin(), draft.pool.end());
    }
    ASSERT_NE(again, draft.current_pack.end());
    const std::uint32_t card = *again;
    const auto result = t.pick(draft, card);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(std::ranges::count(result->draft.pool, card), 2);
    EXPECT_EQ(result->draft.pool.back(), card);
    EXPECT_FALSE(validate_sim_state(result->draft, t.ratings));
}

TEST(SimRank, human_ranking_uses_the_catalog_and_leaves_the_draft) {
    Table t;
    // Id 1030 is a common of this roster with a valid win rate and 500 games, so its evidence
    // meets the conditions for being annotated.
    t.catalog.raw_evidence[1030] = json{
        {"observation", {{"source", "17Lands"}, {"format", "PremierDraft"}, {"proxy", false}}}};
    SimDraft draft = t.deal();
    // Exchanges the fifth card for 1030, which makes sure that the one card with evidence is
    // ranked while the pack keeps its 15 cards.
    draft.current_pack = draft.open_packs[0] = minus_first(draft.current_pack, draft.current_pack[4]);
    draft.current_pack.push_back(1030);
    const SimDraft before = draft;
    const auto ranked = sim_rank_with_catalog(draft, t.ratings, {}, ONES, t.catalog);
    EXPECT_EQ(draft, before);
    ASSERT_EQ(ranked.size(), draft.current_pack.size());
    for (const Suggestion& s : ranked) {
        // Compares two truth values, so it fails both when 1030 lacks the source and when another
        // card has it.
        EXPECT_EQ(s.gih_source == "17Lands", s.arena_id == 1030) << s.arena_id;
    }
    // A null catalog is accepted and still ranks the whole pack.
    EXPECT_EQ(ranked.size(), sim_rank_with_sources_and_catalog(draft, t.ratings, {}, ONES,
                                                                nullptr).size());
}

TEST(SimPick, refusals_with_their_texts) {
    const Table t;
    // Two picks give the draft some history to contradict, while rounds 1 and 2 are still
    // unopened.
    const SimDraft base = t.play(t.deal(), 2);
    struct Case {
        const char* label;
        // A plain function pointer is enough, because the lambdas capture nothing and receive what
        // they may edit as arguments.
        void (*edit)(SimDraft&, RatingsMap&, PowerCatalog&, std::uint32_t&);
        const char* error;
    };
    const Case cases[] = {
        {"other revision", [](SimDraft&, RatingsMap&, PowerCatalog& c, std::uint32_t&) {
             c.catalog_revision = "rev-2";
         }, "simulator draft catalog identity mismatch"},
        {"other set", [](SimDraft&, RatingsMap&, PowerCatalog& c, std::uint32_t&) {
             c.set = "MKM";
         }, "simulator draft catalog identity mismatch"},
        {"unopened pack", [](SimDraft& d, RatingsMap&, PowerCatalog&, std::uint32_t&) {
             // Round 2 has not been opened, so the replay of the picks never reads this pack; the
             // altered card shows only against the deal itself.
             d.packs[2][3][5] = 9999;
         }, "malformed draft: deal or observed history does not match"},
        {"seen entry", [](SimDraft& d, RatingsMap&, PowerCatalog&, std::uint32_t&) {
             // The replay builds its own list of seen cards and does not read this field, so the
             // fault is reported as observed history.
             d.seen[3] = 9999;
         }, "malformed draft: deal or observed history does not match"},
        {"opened pack", [](SimDraft& d, RatingsMap&, PowerCatalog&, std::uint32_t&) {
             // Seat 3 has already passed this pack on, so the replay from the altered deal either
             // misses a picked card or ends with other open packs than those stored.
             CardList& pack = d.packs[0][3];
             pack[pack.size() - 1] = pack[pack.size() - 1] == 1000 ? 1001 : 1000;
             std::swap(pack[0], pack[1]);
         }, "malformed draft: inconsistent table or pick history"},
        {"human pool", [](SimDraft& d, RatingsMap&, PowerCatalog&, std::uint32_t&) {
             // The pool then has one card where round 0, pick 2 calls for two.
             d.pool.pop_back();
         }, "malformed draft: inconsistent table or pick history"},
        {"seat 0 bot pool", [](SimDraft& d, RatingsMap&, PowerCatalog&, std::uint32_t&) {
             // The human's picks are kept in the pool, so entry 0 of the bot pools has to stay
             // empty.
             d.bot_pools[0].push_back(1000);
         }, "malformed draft: inconsistent table or pick history"},
        {"thin rarity", [](SimDraft&, RatingsMap& r, PowerCatalog&, std::uint32_t&) {
             // Removes 18 of the 20 uncommon cards and leaves 1024 and 1025, one fewer than a pack
             // needs.
             for (std::uint32_t id = 1006; id < 1024; ++id) r.erase(id);
         }, "malformed draft: unavailable card roster"},
        {"not in pack", [](SimDraft&, RatingsMap&, PowerCatalog&, std::uint32_t& chosen) {
             chosen = 9999;
         }, "chosen card is not in the current pack"},
    };
    for (const Case& c : cases) {
        SimDraft draft = base;
        RatingsMap ratings = t.ratings;
        PowerCatalog catalog = t.catalog;
        // A card that is really in the pack, so a refusal comes from the edit alone unless the
        // edit replaces the choice.
        std::uint32_t chosen = base.current_pack[0];
        c.edit(draft, ratings, catalog, chosen);
        const auto result = sim_pick_with_catalog(draft, chosen, ratings, {}, ONES, catalog);
        ASSERT_FALSE(result) << c.label;
        EXPECT_EQ(result.error(), c.error) << c.label;
    }
}

TEST(SimTable, malformed_finished_draft) {
    const Table t;
    SimDraft draft = t.play(t.deal(), 45);
    // A finished draft must stand at pick 0, so the shape check refuses it before any replay, and
    // validation passes on the same text.
    draft.pick_number = 1;
    EXPECT_EQ(seen_packs_by_seat(draft).error(),
              "malformed draft: inconsistent table or pick history");
    EXPECT_EQ(*validate_sim_state(draft, t.ratings),
              "malformed draft: inconsistent table or pick history");
}

TEST(SimPick, limited_catalog_fits_any_draft_format_of_the_set) {
    const Table t;
    PowerCatalog limited = catalog_for("tst", "Limited", "rev-1");
    // The draft is a QuickDraft and the catalog a Limited one with a lower-case set code, so the
    // match cannot come from equal formats.
    const auto draft = *sim_start_with_catalog("TST", "QuickDraft", 3, t.ratings, limited);
    EXPECT_TRUE(sim_pick_with_catalog(draft, draft.current_pack[0], t.ratings, {}, ONES, limited));
}

TEST(SimSupplemental, merge_appends_rows_in_order) {
    const SupplementalRating a{"A", 3.0, std::nullopt, std::nullopt};
    const SupplementalRating b{"B", 4.0, "B+", std::nullopt};
    const SupplementalMap base{{"a", {{"one", a}}}};
    const SupplementalMap extra{{"a", {{"two", b}, {"one", a}}}, {"b", {{"two", b}}}};
    const SupplementalMap merged = merge_supplemental(base, extra);
    // Rows from the second map follow those of the first, and the repeated name "one" is kept as a
    // further row rather than merged or replaced.
    EXPECT_EQ(merged.at("a"), (SupplementalRows{{"one", a}, {"two", b}, {"one", a}}));
    EXPECT_EQ(merged.at("b"), (SupplementalRows{{"two", b}}));
    // The merge returns a new map and leaves its first input as it was.
    EXPECT_EQ(base.at("a").size(), 1u);
}

TEST(SimProvenance, annotates_only_complete_observations) {
    // The spaces around the source are deliberate input: a source has to hold more than blanks,
    // yet it is copied untrimmed.
    const json good = {{"observation", {{"source", " lci "}, {"format", "PremierDraft"},
                                        {"proxy", true}}}};
    struct Case {
        json evidence;
        std::optional<double> wr;
        std::optional<std::uint32_t> games;
        bool annotated;
    };
    // The first rows vary the rating: a win rate must lie above 0 and may reach 1, must be a
    // number, and needs at least one game. The later rows break the evidence instead, with a blank
    // source, a proxy that is no boolean, a missing format and evidence that is no object.
    const Case cases[] = {
        {good, 0.55, 10, true},
        {good, 1.0, 10, true},
        {good, 0.0, 10, false},
        {good, 1.2, 10, false},
        {good, std::numeric_limits<double>::quiet_NaN(), 10, false},
        {good, 0.55, 0, false},
        {good, 0.55, std::nullopt, false},
        {good, std::nullopt, 10, false},
        {{{"observation", {{"source", "  "}, {"format", "PD"}, {"proxy", true}}}}, 0.55, 10, false},
        {{{"observation", {{"source", "s"}, {"format", "PD"}, {"proxy", "yes"}}}}, 0.55, 10, false},
        {{{"observation", {{"source", "s"}, {"proxy", false}}}}, 0.55, 10, false},
        {json::array(), 0.55, 10, false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        RatingsMap ratings;
        ratings[5].ever_drawn_win_rate = c.wr;
        ratings[5].ever_drawn_game_count = c.games;
        std::vector<Suggestion> suggestions(2);
        suggestions[0].arena_id = 5;
        suggestions[1].arena_id = 6;
        // Id 6 has good evidence but no rating, so it shows in each case that evidence alone is
        // not enough.
        annotate_gih_provenance(suggestions, ratings, {{5, c.evidence}, {6, good}});
        EXPECT_EQ(suggestions[0].gih_source, c.annotated ? " lci " : "") << i;
        EXPECT_EQ(suggestions[0].gih_format, c.annotated ? "PremierDraft" : "") << i;
        EXPECT_EQ(suggestions[0].gih_proxy, c.annotated) << i;
        EXPECT_EQ(suggestions[1].gih_source, "") << i;  // unrated card
    }
    std::vector<Suggestion> untouched(1);
    untouched[0].arena_id = 5;
    // The reverse case: a rating entry without any evidence leaves the suggestion as it was.
    annotate_gih_provenance(untouched, {{5, Rating{}}}, {});
    EXPECT_EQ(untouched[0].gih_source, "");
}

}  // namespace
}  // namespace tavo_draft::sim
