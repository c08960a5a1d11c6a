/*
 * Checks the LCI adjustment on fixed card ids, by the value returned and by the exact note texts.
 * A Fixture holds the ratings, evidence, attributes and set of one scenario, and its run method
 * rates the candidate and the pool before it calls apply. The pools are joined from small groups
 * of ids whose traits (artifact, Pirate, Dinosaur, permanent, mana value) the expected numbers
 * rest on, so moving an id between groups changes the expectations.
 */
#include "draft/ranking/lci_mechanics.hpp"

#include <gtest/gtest.h>

namespace tavo_draft::lci {
namespace {

// Card ids of the built-in set used as fixtures.
constexpr std::uint32_t k_captain_storm = 87387;  // pays off artifacts entering; targets a Pirate
constexpr std::uint32_t k_yearling = 87281;       // "another Dinosaur"
constexpr std::uint32_t k_zoetic_glyph = 87229;   // discover 3
constexpr std::uint32_t k_hurl = 87198;           // discover X
constexpr std::uint32_t k_curator = 87290;        // discover again
constexpr std::uint32_t k_cave_wurm = 87196;      // descend 4
const std::vector<std::uint32_t> k_artifacts = {87136, 87140, 87141, 87143};  // not Pirates
const std::vector<std::uint32_t> k_pirates = {87201, 87204, 87217};           // not artifacts
const std::vector<std::uint32_t> k_dinosaurs = {87168, 87205, 87218, 87261, 87282};
const std::vector<std::uint32_t> k_cheap_spells = {87132, 87138};  // instants of mana value 1, 2
const std::vector<std::uint32_t> k_self_mill = {87225, 87244};     // permanents
// The first is the seventh permanent in Descend; the first two also serve as hits for discover 3.
const std::vector<std::uint32_t> k_plain_creatures = {87146, 87150, 87151};
constexpr std::uint32_t k_sorcery = 87131;

// Evidence and attributes start empty, so the set name alone admits a card until a test adds an
// entry.
struct Fixture {
    RatingsMap ratings;
    EvidenceMap evidence;
    strategy::CardAttrMap attrs;
    std::string set = "LCI";

    // Rates every id with the given colour (colourless is always on-colour).
    void rate(const std::vector<std::uint32_t>& ids, const std::string& color = "") {
        for (const std::uint32_t id : ids) {
            Rating r;
            r.mtga_id = id;
            r.name = "card " + std::to_string(id);
            r.color = color;
            ratings.insert_or_assign(id, r);
        }
    }
    // Rates the candidate as colourless on every call, replacing an earlier rating, so a test that
    // needs a coloured candidate calls apply itself.
    std::pair<double, std::vector<std::string>> run(std::uint32_t card,
                                                    const std::vector<std::uint32_t>& pool,
                                                    std::string_view lean = "") {
        rate({card});
        rate_missing(pool);
        const RankOptions options{evidence, set, attrs, {}, {}};
        return apply(ratings.at(card), pool, ratings, options, lean);
    }
    void rate_missing(const std::vector<std::uint32_t>& ids) {
        for (const std::uint32_t id : ids) {
            // Ids from 90000 up stay unrated unless the test rates them, as 95001 needs. Ratings
            // made earlier keep their colour.
            if (!ratings.contains(id) && id < 90000) rate({id});
        }
    }
};

// Keeps order and repeats. In a call, a braced pair of iterators becomes a run of cards and a
// braced id a single card.
std::vector<std::uint32_t> concat(std::initializer_list<std::vector<std::uint32_t>> parts) {
    std::vector<std::uint32_t> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

TEST(LciMechanics, ArtifactsAndPiratesInOrder) {
    Fixture f;
    const auto pool =
        concat({{k_artifacts.begin(), k_artifacts.begin() + 3}, {k_pirates[0]}, {k_sorcery}});
    const auto [value, notes] = f.run(k_captain_storm, pool);
    // Three artifacts give +1.0 and a lone Pirate -0.3. The sum is inexact in floating point,
    // hence the tolerant comparison.
    EXPECT_DOUBLE_EQ(value, 0.7);
    EXPECT_EQ(notes,
              (std::vector<std::string>{
                  "LCI artifacts: 3 on-color artifact sources drafted; support heuristic +1.0",
                  "LCI pirates: 1 on-color tribe members drafted (-0.3)"}));
}

TEST(LciMechanics, GatesGiveNothing) {
    Fixture f;
    const auto pool = concat({k_artifacts, {k_sorcery}});
    // The same artifacts with one sorcery added make five cards and pass, so the pool size alone
    // decides here.
    EXPECT_EQ(f.run(k_captain_storm, {k_artifacts}).second.size(), 0u);  // a pool of 4
    f.set = "lci";
    EXPECT_EQ(f.run(k_captain_storm, pool).second.size(), 2u);
    f.set = "WOE";
    EXPECT_EQ(f.run(k_captain_storm, pool).second.size(), 0u);
    f.evidence[k_captain_storm] = provisional_rating_evidence();  // evidence admits the card
    EXPECT_EQ(f.run(k_captain_storm, pool).second.size(), 2u);

    Fixture colours;
    // Rated by hand because run would make the card colourless. Lean UB covers only its U and
    // gives nothing; RU covers both letters, whatever their order.
    colours.rate({k_captain_storm}, "UR");
    const RankOptions options{colours.evidence, colours.set, colours.attrs, {}, {}};
    colours.rate(pool);
    const Rating& card = colours.ratings.at(k_captain_storm);
    EXPECT_TRUE(apply(card, pool, colours.ratings, options, "UB").second.empty());
    EXPECT_EQ(apply(card, pool, colours.ratings, options, "RU").second.size(), 2u);
    EXPECT_TRUE(f.run(99999, pool).second.empty());  // no facts for the card
}

TEST(LciMechanics, PoolCardsWithoutFacts) {
    const std::string incomplete =
        "LCI support facts incomplete for this mixed pool; no set-mechanic adjustment applied";
    const auto pool = concat({k_artifacts, {95001}});
    struct Case {
        const char* color;  // rating colour of card 95001; null: unrated
        bool complete;
    };
    // With lean UB, an unrated, colourless or blue 95001 could belong to the deck, so its missing
    // facts stop the whole adjustment. W and UW fall outside the lean, so the card is ignored and
    // the artifacts are judged as usual.
    for (const Case c : {Case{nullptr, false}, Case{"", false}, Case{"U", false}, Case{"W", true},
                         Case{"UW", true}}) {
        Fixture f;
        if (c.color != nullptr) f.rate({95001}, c.color);
        const auto [value, notes] = f.run(k_captain_storm, pool, "UB");
        EXPECT_EQ(value == 0 && notes == std::vector<std::string>{incomplete}, !c.complete)
            << (c.color ? c.color : "unrated");
    }
}

TEST(LciMechanics, TribeValueGrowsToItsCap) {
    // Five sorceries keep the pool at the minimum size even with one Dinosaur. The parentheses
    // matter: braces would make a list of two numbers.
    const auto filler = std::vector<std::uint32_t>(5, k_sorcery);
    // From two members on, the value is 0.2 for each: 2 give 0.4 and 3 give 0.6, while 5 would
    // give 1.0 but stop at 0.8. A single member costs 0.3.
    const std::pair<std::size_t, const char*> cases[] = {
        {5, "LCI dinosaurs: 5 on-color tribe members drafted (+0.8)"},
        {3, "LCI dinosaurs: 3 on-color tribe members drafted (+0.6)"},
        {2, "LCI dinosaurs: 2 on-color tribe members drafted (+0.4)"},
        {1, "LCI dinosaurs: 1 on-color tribe members drafted (-0.3)"},
    };
    for (const auto& [members, note] : cases) {
        Fixture f;
        auto pool = filler;
        pool.insert(pool.end(), k_dinosaurs.begin(),
                    k_dinosaurs.begin() + static_cast<long>(members));
        const auto [value, notes] = f.run(k_yearling, pool);
        EXPECT_EQ(notes, std::vector<std::string>{note});
    }
}

TEST(LciMechanics, TotalIsClampedToTheBound) {
    Fixture f;
    // Artifacts +1.0 and four Pirates +0.8 sum to 1.8.
    const auto pool = concat({{k_artifacts.begin(), k_artifacts.begin() + 3}, k_pirates, {87207}});
    const auto [value, notes] = f.run(k_captain_storm, pool);
    EXPECT_EQ(value, 1.5);
    EXPECT_EQ(notes.size(), 2u);
}

TEST(LciMechanics, Descend) {
    const std::string permanents_7 =
        "LCI descend (4): 7 permanent cards and 2 self-mill sources "
        "drafted; tokens do not count as permanent cards, thresholds "
        "are not guaranteed (+0.9)";
    Fixture f;
    // Two self-mill cards, four artifacts and one creature make 7 permanents of 10; the two
    // instants and the sorcery do not count.
    const auto pool =
        concat({k_self_mill, k_artifacts, {k_plain_creatures[0]}, k_cheap_spells, {k_sorcery}});
    ASSERT_EQ(pool.size(), 10u);
    EXPECT_EQ(f.run(k_cave_wurm, pool).second, std::vector<std::string>{permanents_7});
    auto fewer = pool;
    // Index 6 is the creature, after two self-mill cards and four artifacts.
    fewer[6] = k_sorcery;  // 6 permanents of 10: share 0.6
    const auto [value, notes] = f.run(k_cave_wurm, fewer);
    EXPECT_EQ(value, -0.5);
    EXPECT_NE(notes.at(0).find("6 permanent cards"), std::string::npos);
}

TEST(LciMechanics, Discover) {
    // Not eligible for discover 3; they only bring the pool up to five cards.
    const auto expensive = std::vector<std::uint32_t>{87168, 87205, 87218};
    {
        Fixture f;
        const auto [value, notes] = f.run(k_zoetic_glyph, concat({k_cheap_spells, expensive}));
        EXPECT_EQ(value, 0);
        EXPECT_EQ(notes, std::vector<std::string>{
                             "LCI discover 3: only 2 eligible nonland cards drafted; too early to "
                             "assess hit quality"});
    }
    const auto hits = std::vector<std::uint32_t>{87132, 87138, 87146, 87150};
    const auto pool = concat({hits, expensive});
    {
        Fixture f;
        // The fourth hit gets no evidence, and one gap is enough to withhold the adjustment.
        for (std::size_t i = 0; i < 3; ++i) f.evidence[hits[i]] = {"s", "B", 40, false, true};
        const auto [value, notes] = f.run(k_zoetic_glyph, pool);
        EXPECT_EQ(value, 0);
        EXPECT_EQ(notes, std::vector<std::string>{
                             "LCI discover 3: canonical intrinsic quality unavailable for 1 of 4 "
                             "eligible hits; no quality adjustment applied"});
    }
    {
        Fixture f;
        for (const auto id : hits) f.evidence[id] = {"s", "B", 40, false, true};
        for (const auto id : expensive) f.evidence[id] = {"s", "C", 20, true, false};
        // The average over all eight entries is (4 × 40 + 3 × 20 + 20) / 8 = 30, so hits at 40
        // stand 10 above it. This id is not in the pool and still counts.
        f.evidence[87999] = {"s", "C", 20, false, false};  // baseline 30: every entry counts
        const auto [value, notes] = f.run(k_zoetic_glyph, pool);
        EXPECT_EQ(value, 0.6);  // 0.12 × 10 = 1.2, clamped
        EXPECT_EQ(notes, std::vector<std::string>{
                             "LCI discover 3: 4 eligible nonland cards, average canonical Tavo "
                             "Power 40.0 (+0.6); hit-quality heuristic, not a guaranteed cast"});
    }
    Fixture f;
    // Neither card names a fixed number to hold mana values against, so the pool that earned the
    // glyph a note gives none here.
    EXPECT_TRUE(f.run(k_hurl, pool).second.empty());
    EXPECT_TRUE(f.run(k_curator, pool).second.empty());
}

TEST(LciMechanics, RepeatedPoolCardsCountTwice) {
    Fixture f;
    // One id three times must give a count of 3; counting distinct ids would give 1.
    const std::vector<std::uint32_t> pool = {87136, 87136, 87136, k_sorcery, k_sorcery};
    EXPECT_EQ(f.run(k_captain_storm, pool).second.at(0),
              "LCI artifacts: 3 on-color artifact sources drafted; support heuristic +1.0");
}

}  // namespace
}  // namespace tavo_draft::lci
