// The draft tracker end to end: suggestion order and verdicts, colour signals, lane fit, curve
// and rating sources, the draft view's JSON, draft identity, recaps, parking, and the sample LCI
// draft log played through the log reader and the Engine.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>

#include "app/engine/draft_view.hpp"
#include "app/engine/engine_test_support.hpp"
#include "app/engine/lane_fit.hpp"
#include "app/engine/pick_comparison.hpp"
#include "base/files.hpp"
#include "draft/builtin/bundled_catalog.hpp"
#include "draft/test_home.hpp"
#include "log/line_parser.hpp"

namespace tavo_overlay_lib {
namespace {

using tavo_draft::Suggestion;

// Fields not set here keep their defaults, so a test that needs a colour, a role or the proxy flag
// sets it on the returned value. The defaults describe an observed card with id 0, which leaves
// most cases with just a name and a score to state.
Suggestion suggestion(std::string name, double score, bool observed = true,
                      std::uint32_t id = 0) {
    Suggestion s;
    s.name = std::move(name);
    s.score = score;
    s.evidence_observed = observed;
    s.arena_id = id;
    return s;
}

// Keeps the order of the list, so comparing the result with expected names checks the ranking
// itself.
std::vector<std::string> names(const std::vector<Suggestion>& list) {
    std::vector<std::string> out;
    for (const Suggestion& s : list) out.push_back(s.name);
    return out;
}

// The inputs isolate one sort key at a time. "Unrated" has the highest score, 9.0, yet comes last
// because it is not observed. "Ab" and "Abc" tie at 5.0 and fall back to the name. The NaN cards
// follow "Low" at 1.0 but stay ahead of the unobserved card, and are ordered between themselves by
// name.
TEST(CompareSuggestions, OrdersObservedThenScoreWithNaNLastThenName) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<Suggestion> list = {
        suggestion("Unrated", 9.0, false), suggestion("NaN b", nan), suggestion("Low", 1.0),
        suggestion("NaN a", nan),          suggestion("Abc", 5.0),   suggestion("Ab", 5.0),
    };
    // The twins differ only in arena_id, which is not a sort key. The one with id 1 is pushed
    // first and has to come out first, so this fails if the sort stops being stable or starts to
    // look at ids.
    Suggestion twin = suggestion("Twin", 2.0);
    twin.arena_id = 1;
    Suggestion twin2 = twin;
    twin2.arena_id = 2;
    list.push_back(twin);
    list.push_back(twin2);
    sort_suggestions(list);
    EXPECT_EQ(names(list), (std::vector<std::string>{"Ab", "Abc", "Twin", "Twin", "Low", "NaN a",
                                                     "NaN b", "Unrated"}));
    EXPECT_EQ(list[2].arena_id, 1u);  // equal keys keep their order
    // A strict weak ordering must say false for equal elements. NaN needs its own handling to keep
    // that promise, because built-in comparisons with it are false both ways and an inconsistent
    // comparator makes std::sort undefined.
    EXPECT_FALSE(compare_suggestions(suggestion("x", nan), suggestion("x", nan)));
    // A real score beats NaN even where the name alone would order the two the other way.
    EXPECT_TRUE(compare_suggestions(suggestion("b", 1.0), suggestion("a", nan)));
}

// Each case gives a ranked list, a lean and the exact verdict and sentence expected. Lists must
// already be in ranking order, since the first two entries are the ones named in the text.
TEST(PickComparison, VerdictsAndSentences) {
    const auto pair = [](Suggestion a, Suggestion b) { return std::vector<Suggestion>{a, b}; };
    // The proxy card leads two cases. Against the unobserved "U" the unrated verdict wins over the
    // proxy one; against the observed "B" the proxy verdict wins although the lead of 4.0 would
    // otherwise make a clear pick.
    Suggestion proxy = suggestion("P", 5.0);
    proxy.evidence_proxy = true;
    // A lead of 0.1 gives the usual close verdict, but the on-color and off-color pairing replaces
    // the usual sentence with one about keeping the colour plan. The lean is inserted into that
    // sentence as it stands.
    Suggestion on = suggestion("On", 5.0);
    on.color_fit = "on-color (B)";
    Suggestion off = suggestion("Off", 4.9);
    off.color_fit = "off-color";
    struct Case {
        std::vector<Suggestion> list;
        std::string lean, verdict, text;
    };
    // The score gaps fix the verdict bands: 6.0 - 3.0 = 3.0 is clear, 5.0 - 3.0 = 2.0 is preferred
    // and 4.25 - 3.0 = 1.25 is close. A NaN lead yields a NaN gap, which meets neither the clear
    // nor the close condition and so ends as preferred.
    const std::vector<Case> cases = {
        {{}, "", "No recommendation", "No ranked cards in this pack."},
        {{suggestion("A", 1)}, "", "Only option", "This is the only ranked card in the pack."},
        {pair(proxy, suggestion("U", 1, false)), "", "Unrated card present",
         "Power comparison unavailable for P and U: at least one card is unrated."},
        {pair(proxy, suggestion("B", 1)), "", "Proxy recommendation",
         "P leads B on Tavo Power intrinsic and pool fit. At least one observation comes from "
         "another draft environment."},
        {pair(suggestion("A", 6.0), suggestion("B", 3.0)), "", "Clear pick",
         "A has the stronger Tavo Power plus current fit than B."},
        {pair(suggestion("A", 4.25), suggestion("B", 3.0)), "", "Close pick",
         "A and B are close; this is a flexible decision based on intrinsic Power and your next "
         "picks."},
        {pair(suggestion("A", 5.0), suggestion("B", 3.0)), "", "Preferred pick",
         "A has the stronger Tavo Power plus current fit than B."},
        {pair(suggestion("A", std::nan("")), suggestion("B", 3.0)), "", "Preferred pick",
         "A has the stronger Tavo Power plus current fit than B."},
        {pair(on, off), "", "Close pick", "Keeps the  plan while Off is off-color."},
        {pair(on, off), "BR", "Close pick", "Keeps the BR plan while Off is off-color."},
    };
    for (const Case& c : cases) {
        const PickComparison result = pick_comparison(c.list, c.lean);
        // Streaming the expected text identifies the failing case, because several cases share a
        // verdict.
        EXPECT_EQ(result.verdict, c.verdict) << c.text;
        EXPECT_EQ(result.text, c.text);
    }
}

// An empty rate stands for a card with no measured win rate, which is different from a rate of
// zero.
tavo_draft::Rating rating(std::string color, std::optional<double> rate) {
    tavo_draft::Rating r;
    r.color = std::move(color);
    r.ever_drawn_win_rate = rate;
    return r;
}

// Pack and pick indexes count from zero here, so pick index 3 is the fourth pick, P1P4, and pack
// index 0 is the first pack.
TEST(DraftSignals, WeighsAboveRateCardsSeenLateInTheFirstPack) {
    const tavo_draft::RatingsMap ratings = {
        {1, rating("G", 0.60)}, {2, rating("WU", 0.60)}, {3, rating("C", 0.70)},
        {4, rating("g", 0.70)}, {5, rating("R", 0.544)}, {6, rating("R", std::nullopt)}};
    // Builds a history of one pack holding one card, so that each check below varies a single
    // condition.
    const auto seen = [](std::uint32_t id, std::uint32_t pack, std::uint32_t pick) {
        return std::vector<SeenDraftPack>{{.card_ids = {id}, .pack_index = pack, .pick_index = pick}};
    };
    std::vector<DraftSignal> g = draft_signals(seen(1, 0, 5), ratings);
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0], (DraftSignal{"G", "Open-lane evidence", "1 above-rate G card seen late in pack 1."}));

    // A two-colour card counts for both of its colours and gives two rows. Their weights are
    // equal, so the fixed colour order decides which row comes first.
    std::vector<DraftSignal> wu = draft_signals(seen(2, 0, 5), ratings);
    ASSERT_EQ(wu.size(), 2u);
    EXPECT_EQ(wu[0].color, "W");  // equal weights in W, U, B, R, G order
    EXPECT_EQ(wu[1].color, "U");

    const std::vector<DraftSignal> none = {no_signals_row()};
    // Each history breaks one condition: the third pick is too early, the next two come from the
    // second and third packs, 0.544 is not above rate, card 6 has no rate, "C" is not one of the
    // five colours, and a lowercase "g" is not taken for "G". The last four sit at pick index 8,
    // so timing cannot be what rejects them.
    for (const auto& packs : {seen(1, 0, 2), seen(1, 1, 6), seen(1, 2, 9), seen(5, 0, 8),
                              seen(6, 0, 8), seen(3, 0, 8), seen(4, 0, 8)}) {
        EXPECT_EQ(draft_signals(packs, ratings), none);
    }
    // With no ratings nothing can be above rate, and the result is the explanatory row, not an
    // empty list.
    EXPECT_EQ(draft_signals(seen(1, 0, 5), {}), none);
    EXPECT_EQ(none[0], (DraftSignal{"", "Signals",
                                    "Signals use above-rate cards still available from P1P4 onward."}));

    // Three colours: the two heaviest; a weight below 2.0 is only a possible signal.
    const tavo_draft::RatingsMap three = {{1, rating("G", 0.60)}, {2, rating("W", 0.55)},
                                          {3, rating("B", 0.546)}, {4, rating("B", 0.546)}};
    // Two B cards at 0.546 outrank one W card at 0.55, although their combined margin is the
    // smaller one. The weight therefore grows with the number of cards as well as with how far
    // each lies above the rate. W is the lightest of the three colours and is dropped.
    std::vector<DraftSignal> top =
        draft_signals({{.card_ids = {1, 2, 3, 4}, .pack_index = 0, .pick_index = 3}}, three);
    ASSERT_EQ(top.size(), 2u);
    EXPECT_EQ(top[0].color, "G");
    EXPECT_EQ(top[1], (DraftSignal{"B", "Possible signal", "2 above-rate B cards seen late in pack 1."}));
}

// The rules text and mana value are the inputs the lane-fit test varies. Which gaps a card fills
// is worked out from them together with the suggestion's own colour and role.
CardReviewFact review(std::string name, std::string oracle, float mana_value) {
    CardReviewFact f;
    f.name = std::move(name);
    f.oracle_text = std::move(oracle);
    f.mana_value = mana_value;
    return f;
}

// The missing-card counts start at their defaults, and a test raises just the gaps it wants
// filled.
LivePotentialBuild build(std::string colors) {
    LivePotentialBuild b;
    b.colors = std::move(colors);
    return b;
}

TEST(LiveLaneFit, BonusesCapsAndColourFit) {
    ReviewFacts facts;
    for (CardReviewFact f : {review("Bolt", "Bolt deals 3 damage to target creature.", 1),
                             review("Giant", "Flying. When this enters, destroy target creature. "
                                             "Draw a card.",
                                    6)}) {
        // Facts are stored under the normalised key, not the raw name. That is how the suggestion
        // "Giant // Back" below still finds the facts saved for "Giant".
        facts[review_fact_key(f.name)] = f;
    }
    // Build order matters, because the first build weighs more than the second. Both lack removal,
    // but only the first also lacks a finisher and card advantage.
    LivePotentialBuild first = build("BR");
    first.missing_removal = 2;
    first.missing_finishers = 1;
    first.missing_card_advantage = 1;
    LivePotentialBuild second = build("RG");
    second.missing_removal = 1;

    Suggestion bolt = suggestion("Bolt", 3.0);
    bolt.color = "R";
    bolt.role = "spell";
    Suggestion giant = suggestion("Giant // Back", 3.0);
    giant.color = "B";
    giant.role = "creature";
    Suggestion pair = suggestion("Bolt", 3.0);
    // Both builds contain R, but neither contains W. A two-colour card needs both of its colours
    // in the build, so sharing one is not enough for a bonus.
    pair.color = "WR";  // does not fit either build
    std::vector<Suggestion> list = {bolt, giant, pair};
    apply_live_lane_fit(list, {first, second}, facts);

    // R belongs to both builds. The first build's removal gap gives 0.45, and the second build's
    // gives half as much, 0.225, for 0.675 in total. The reason text shows this rounded to two
    // decimals as +0.68, while the score keeps the full value.
    EXPECT_NEAR(list[0].score, 3.675, 1e-9);
    EXPECT_EQ(list[0].reasons, (std::vector<std::string>{"Live lane fit +0.68: fills a removal gap."}));
    // The sentence is appended to the review with a separating space. The review was empty here,
    // so the space ends up at the front.
    EXPECT_EQ(list[0].review, " Live lane fit +0.68: fills a removal gap.");
    // Finisher 0.45 + removal 0.45 + card advantage 0.35 capped at 1.0; the second build adds none.
    EXPECT_NEAR(list[1].score, 4.0, 1e-9);
    // The gaps are listed alphabetically, not by size: card advantage comes first although it adds
    // the least.
    EXPECT_EQ(list[1].reasons,
              (std::vector<std::string>{"Live lane fit +1.00: fills a card-advantage gap, fills a "
                                        "finisher gap, fills a removal gap."}));
    // An exact comparison is right here, since a card that fits no build must keep its score
    // untouched.
    EXPECT_EQ(list[2].score, 3.0);
    EXPECT_TRUE(list[2].reasons.empty());
}

// The six counts are mana-value buckets, cheapest first. A pool of six with four cards in the last
// two buckets is top-heavy.
TEST(PoolCurveNote, NotesByCurveShape) {
    EXPECT_EQ(curve_note({0, 1, 1, 0, 2, 2}),
              "Top-heavy pool — avoid more expensive cards unless they are clearly stronger.");
    // Five cards are too few for advice. This check has to come before the shape checks, or a pool
    // made up entirely of expensive cards would be called top-heavy.
    EXPECT_EQ(curve_note({0, 0, 0, 0, 0, 5}), "Curve feedback unlocks once your deck core is clearer.");
    // The three cards in the first bucket do not count as early plays. The second and third
    // buckets together hold one card, which is what triggers the note.
    EXPECT_EQ(curve_note({3, 1, 0, 0, 1, 1}),
              "Light on early plays — close 2–3 mana cards get a small tiebreaker.");
    EXPECT_EQ(curve_note({0, 2, 2, 2, 1, 1}),
              "Developing curve is balanced; keep prioritizing card quality.");
}

// The expected list shows the order of the groups: the sources of the pack's cards, sorted and
// without repeats, then the observations, then the unrated notice, then consensus sources. Cards 1
// and 2 share a source and give one entry.
TEST(RatingSources, DeduplicatedNotesObservationsAndUnratedNotice) {
    tavo_draft::EvidenceMap evidence = {
        {1, {.source = "Tavo Power", .grade = "", .power = 0, .proxy = false, .observed = false}},
        {2, {.source = "Tavo Power", .grade = "", .power = 0, .proxy = false, .observed = false}},
        {3, {.source = "Arena", .grade = "", .power = 0, .proxy = true, .observed = true}},
    };
    Suggestion s = suggestion("A", 1);
    // "Arena (proxy)" is already listed from card 3's evidence, so only "Source X" is added.
    // Passing the same suggestion twice checks that it is still added once.
    s.consensus_sources = {"Source X", "Arena (proxy)"};
    const std::vector<std::uint32_t> pack = {1, 2, 3};
    const std::vector<std::string> sources =
        rating_sources(pack, evidence, {{"Arena", false}, {"Arena", true}}, {s, s});
    EXPECT_EQ(sources, (std::vector<std::string>{
                           "Arena (proxy)", "Tavo Power", "Observation: Arena",
                           "Observation: Arena (proxy)",
                           "Some cards are unrated; verified Power is unavailable", "Source X"}));
    const std::vector<std::uint32_t> none;
    // Evidence is looked up through the pack's ids. Without ids the filled evidence map
    // contributes nothing, not even the unrated notice.
    EXPECT_TRUE(rating_sources(none, evidence, {}, {}).empty());
}

// The test uses ordered_json because the default json type sorts its keys and would hide a change
// in their order.
TEST(DraftViewJson, AllKeysInOrderNullsAndBothFormsEqual) {
    DraftView view;
    view.signals = {no_signals_row()};
    view.cards = {suggestion("Card", 1.5)};
    const nlohmann::ordered_json value = view.to_ordered_json();
    std::vector<std::string> keys;
    for (const auto& [key, member] : value.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "pool_stats", "set", "format", "pick_label", "pool_size", "pool_colors",
                        "pool_note", "synergy_note", "rating_sources", "ratings_age_hours",
                        "signals", "color_power", "curve", "curve_note", "pick_verdict",
                        "pick_comparison", "last_pick", "pack_pending", "cards",
                        "catalog_revision", "source_revision", "catalog_source", "catalog_status",
                        "catalog_freshness", "catalog_offline", "potential_builds"}));
    // Values that are not set are written as null and not left out, so a reader finds the same
    // keys in each view.
    EXPECT_TRUE(value["ratings_age_hours"].is_null());
    EXPECT_TRUE(value["last_pick"].is_null());
    EXPECT_EQ(value["curve"], nlohmann::ordered_json::array({0, 0, 0, 0, 0, 0}));

    view.last_pick = DraftPickRecap{"A", 2, "B", "note"};
    view.ratings_age_hours = 3;
    // The text form is checked against the object form for an empty view and for a filled one,
    // which covers the optional members in both states. Comparing ordered_json objects also
    // compares the order of their keys, so a field added to one form has to go into the other at
    // the same place.
    for (const DraftView& v : {DraftView{}, view}) {
        auto text = v.to_json_text();
        ASSERT_TRUE(text) << text.error();
        EXPECT_EQ(nlohmann::ordered_json::parse(*text), v.to_ordered_json());
    }
    EXPECT_EQ(view.to_ordered_json()["last_pick"],
              nlohmann::ordered_json::parse(
                  R"({"picked_name":"A","rank":2,"recommended_name":"B","note":"note"})"));
}

// ---- The Engine ----

tavo_log::DraftEvent pack_event(std::vector<std::uint32_t> ids, std::uint32_t pack,
                                std::uint32_t pick, std::string event_name,
                                std::optional<std::string> draft_id = {}, bool proof = false) {
    // The numbers count from zero, as in the log events: pack 0 and pick 0 show as "Pack 1 Pick
    // 1". The event name may be empty, in which case the Engine has to know the event already. A
    // draft id together with `proof` makes the pack evidence of which draft is being played.
    tavo_log::Pack p;
    p.pack_number = pack;
    p.pick_number = pick;
    p.event_name = std::move(event_name);
    p.card_ids = std::move(ids);
    return {.event = p, .draft_id = std::move(draft_id), .authoritative_pack = proof};
}

tavo_log::DraftEvent pick_event(std::uint32_t id, std::uint32_t pack, std::uint32_t pick) {
    // A pick names neither its event nor its draft. The Engine matches it to a pack by the pack
    // and pick numbers and by the card.
    tavo_log::Pick p;
    p.pack_number = pack;
    p.pick_number = pick;
    p.card_ids = {id};
    return {.event = p, .draft_id = std::nullopt};
}

// Set and format are read out of this name: the views report "LCI" and "PremierDraft".
constexpr const char* k_lci = "PremierDraft_LCI_20231212";

tavo_log::DraftEvent join_event() {
    // A plain join without a draft id, unlike the join request that the identity test builds for
    // itself.
    return {.event = tavo_log::DraftJoin{k_lci}, .draft_id = std::nullopt};
}

// The Engine over a catalog service that knows no set.
class DraftEngineTest : public testing::EngineTest {};

// An Engine whose catalog service holds the built-in catalog, as offline at start-up.
class LciEngineTest : public testing::EngineTest {
  protected:
    // Runs in the constructor so that the catalog is in place before a test body makes its Engine.
    LciEngineTest() { serve_builtin_lci(); }
};

TEST_F(LciEngineTest, JoinRequestNamesTheProvenPackAndANewDraftClearsThePinnedState) {
    Engine engine = make_engine();
    // A reference, not a copy, so the checks below see the Engine's state after each event.
    auto& pinned = engine.pinned_drafts;
    // The request carries an id and an event name but is no proof of a draft. It gives no view and
    // is kept as pending until a proven pack with the same id arrives.
    tavo_log::DraftEvent join{.event = tavo_log::DraftJoin{k_lci}, .draft_id = "D",
                              .join_request = true};
    auto joined = engine.on_arena_draft(join, false);
    EXPECT_FALSE(joined.first);
    EXPECT_FALSE(joined.second);
    ASSERT_TRUE(pinned.pending_join);

    // The pack has an empty event name. Its id "D" matches the pending join, which supplies the
    // name, and the pair becomes the known identity. Matching also uses up the pending join.
    auto [view, changed] = engine.on_arena_draft(pack_event(lci_ids(14), 0, 0, "", "D", true), false);
    ASSERT_TRUE(view);
    EXPECT_EQ(engine.draft_event_name, k_lci);
    EXPECT_EQ(view->set, "LCI");
    EXPECT_EQ(view->format, "PremierDraft");
    EXPECT_EQ(pinned.known_identity, (std::pair<std::string, std::string>{"D", k_lci}));
    EXPECT_FALSE(pinned.pending_join);
    ASSERT_TRUE(pinned.live_snapshot);

    // A proven pack of another draft: what was pinned, parked or recorded for D goes first.
    pinned.recorded_draft_id = "record-1";
    pinned.parked_pack = tavo_log::Pack{};
    pinned.parked_with_proof = true;
    pinned.live_snapshot->source = "marker";
    auto next = engine.on_arena_draft(pack_event(lci_ids(13), 0, 1, k_lci, "E", true), false);
    ASSERT_TRUE(next.first);
    // The new draft may have a record of its own by now, so the check asks only that the old id is
    // gone.
    EXPECT_NE(pinned.recorded_draft_id, std::optional<std::string>("record-1"));
    EXPECT_FALSE(pinned.parked_pack);
    EXPECT_FALSE(pinned.parked_with_proof);
    ASSERT_TRUE(pinned.live_snapshot);
    EXPECT_NE(pinned.live_snapshot->source, "marker");  // looked up anew
    EXPECT_EQ(pinned.known_identity, (std::pair<std::string, std::string>{"E", k_lci}));

    // A proven pack whose name stays empty (no join, another id) passes no proof.
    pinned.pending_join = std::pair<std::string, std::string>("F", k_lci);
    engine.on_arena_draft(pack_event(lci_ids(12), 0, 2, "", "G", true), false);
    EXPECT_EQ(pinned.known_identity, (std::pair<std::string, std::string>{"E", k_lci}));
    EXPECT_FALSE(pinned.pending_join);
}

// The three positions cover the three recap notes: rank 1 matches the recommendation, rank 3 still
// counts as close and rank 4 as a different choice.
TEST_F(LciEngineTest, PicksGiveRecapsAgainstTheViewOnScreen) {
    Engine engine = make_engine();
    engine.on_arena_draft(join_event(), false);
    const std::vector<std::uint32_t> ids = lci_ids(14);
    // The position doubles as the pick number, which gives each round a label of its own and keeps
    // an earlier round's pick from matching the new pack.
    for (const std::size_t position : {0u, 2u, 3u}) {
        auto shown = engine.on_arena_draft(pack_event(ids, 1, position, ""), false);
        ASSERT_TRUE(shown.first);
        // on_arena_draft returns a pack's view without storing it. The caller has to put it here,
        // because the next pick is ranked against this view.
        engine.last_draft_view = shown.first;
        const std::vector<Suggestion>& cards = shown.first->cards;
        ASSERT_GT(cards.size(), position);
        // The name is copied and `cards` refers to the local `shown`, so both stay valid when the
        // pick replaces the Engine's last view.
        const std::string top = cards[0].name;
        auto [recap_view, changed] =
            engine.on_arena_draft(pick_event(cards[position].arena_id, 1, position), true);
        ASSERT_TRUE(recap_view);
        EXPECT_TRUE(recap_view->pack_pending);
        ASSERT_TRUE(recap_view->last_pick);
        const DraftPickRecap& recap = *recap_view->last_pick;
        // Ranks count from one while positions count from zero.
        EXPECT_EQ(recap.rank, position + 1);
        EXPECT_EQ(recap.picked_name, cards[position].name);
        EXPECT_EQ(recap.recommended_name, top);
        const std::string expected =
            position == 0   ? "Matched the top recommendation."
            : position == 2 ? "Close alternative; top recommendation was " + top + "."
                            : "Different choice; top recommendation was " + top + ".";
        EXPECT_EQ(recap.note, expected);
        ASSERT_TRUE(engine.last_draft_view);
        // After a pick the Engine stores the recap view itself, unlike a pack's view, so what it
        // holds must equal what it returned.
        EXPECT_EQ(engine.last_draft_view->to_ordered_json(), recap_view->to_ordered_json());
    }
    // A pick for another label grows the pool and gives nothing.
    const std::size_t pool = engine.pool_ids.size();
    // The view on screen is for pick index 3 and this pick is for index 4, so there is no ranking
    // to compare it with. The card is still owned, and the pool has to grow regardless.
    EXPECT_FALSE(engine.on_arena_draft(pick_event(ids[0], 1, 4), false).first);
    EXPECT_EQ(engine.pool_ids.size(), pool + 1);
    // The next pack carries the recap of the pick before it.
    auto after = engine.on_arena_draft(pack_event(ids, 1, 5, ""), false);
    ASSERT_TRUE(after.first);
    EXPECT_TRUE(after.first->last_pick);
    EXPECT_FALSE(after.first->pack_pending);
}

// A log can repeat a pack. The repeat must build a full view again but must not enter the history
// twice, because the signals are computed from the packs seen.
TEST_F(LciEngineTest, SamePackTwiceIsSeenOnceAndEveryViewIsFresh) {
    Engine engine = make_engine();
    engine.on_arena_draft(join_event(), false);
    for (int i = 0; i < 2; ++i) {
        auto [view, changed] = engine.on_arena_draft(pack_event(lci_ids(14), 0, 0, ""), false);
        ASSERT_TRUE(view);
        EXPECT_FALSE(view->pack_pending);
        EXPECT_FALSE(view->ratings_age_hours);
        EXPECT_EQ(view->cards.size(), 14u);
        EXPECT_EQ(view->pick_label, "Pack 1 Pick 1");
    }
    EXPECT_EQ(engine.seen_packs.size(), 1u);
    EXPECT_EQ(engine.activity, "draft");
}

// What the ranking derives from the pinned catalog is kept from pack to pack, never past the
// catalog: one replaced between two packs ranks the next with its own scores, in power and order.
TEST_F(LciEngineTest, ReplacedCatalogRanksTheNextPackWithItsScores) {
    Engine engine = make_engine();
    engine.on_arena_draft(join_event(), false);
    const std::vector<std::uint32_t> ids = lci_ids(14);
    const auto first = engine.on_arena_draft(pack_event(ids, 0, 0, ""), false).first;
    ASSERT_TRUE(first);
    ASSERT_TRUE(engine.pinned_drafts.live_snapshot);
    // A copy is edited and swapped in afterwards, so the first ranking cannot be affected by the
    // change.
    tavo_draft::catalog::Snapshot updated = *engine.pinned_drafts.live_snapshot;
    // The lowest-ranked card whose catalog evidence carries source scores gets the top score.
    std::optional<std::uint32_t> lifted;
    // Walks the ranking from the bottom up. Cards without source scores are passed over, since
    // raising scores they lack would change nothing.
    for (auto card = first->cards.rbegin(); card != first->cards.rend() && !lifted; ++card) {
        const auto raw = updated.catalog.raw_evidence.find(card->arena_id);
        if (raw == updated.catalog.raw_evidence.end() || !raw->second.contains("source_scores")) {
            continue;
        }
        // Each source gets the same score, so whatever weights combine them, the result is that of
        // a uniform 5.0, which the checks below expect as a power of 55.
        for (nlohmann::json& score : raw->second["source_scores"]) score["score"] = 5.0;
        lifted = card->arena_id;
    }
    ASSERT_TRUE(lifted);
    // If the lifted card were already on top, its first place in the second ranking would prove
    // nothing.
    ASSERT_NE(first->cards.front().arena_id, *lifted);
    engine.pinned_drafts.live_snapshot = std::move(updated);

    // The same ids with no pick in between: pool and cards are unchanged, which leaves the
    // replaced catalog as the cause of a new order. A ranking kept from the first pack would put
    // the old leader first again.
    const auto second = engine.on_arena_draft(pack_event(ids, 0, 1, ""), false).first;
    ASSERT_TRUE(second);
    ASSERT_FALSE(second->cards.empty());
    EXPECT_EQ(second->cards.front().arena_id, *lifted);
    EXPECT_EQ(second->cards.front().power, 55);
    EXPECT_DOUBLE_EQ(second->cards.front().base_score, 55.0);
}

TEST_F(LciEngineTest, ReplayingRanksWithoutReviewFacts) {
    // The built-in snapshot's metadata gives review facts to its cards.
    Engine live = make_engine();
    // A new Engine starts out replaying, as the second half of the test asserts, so the live case
    // has to switch it off.
    live.set_replaying(false);
    live.on_arena_draft(join_event(), false);
    auto shown = live.on_arena_draft(pack_event(lci_ids(14), 0, 0, ""), false).first;
    ASSERT_TRUE(shown);
    // One card with mechanics is enough, since not every card need have some. It shows that the
    // facts are available and that their absence below is due to replaying.
    bool any_mechanics = false;
    for (const Suggestion& s : shown->cards) any_mechanics |= !s.mechanics.empty();
    EXPECT_TRUE(any_mechanics);

    Engine replay = make_engine();
    ASSERT_TRUE(replay.replaying());
    replay.on_arena_draft(join_event(), false);
    auto replayed = replay.on_arena_draft(pack_event(lci_ids(14), 0, 0, ""), false).first;
    ASSERT_TRUE(replayed);
    for (const Suggestion& s : replayed->cards) {
        EXPECT_TRUE(s.mechanics.empty()) << s.name;
        // The review text is checked as well as the field, because the facts can reach the reader
        // through either one.
        EXPECT_EQ(s.review.find("Function:"), std::string::npos);
    }
}

TEST_F(DraftEngineTest, KnownSetWithoutSnapshotParksUnknownSetRanksAndParks) {
    Engine engine = make_engine();
    // A view is put in place beforehand so that its removal can be seen. Leaving it would keep an
    // older pack on screen while the card data loads.
    engine.last_draft_view = DraftView{};
    auto [view, changed] = engine.on_arena_draft(pack_event({87391, 87135}, 0, 0, k_lci), false);
    // No view is returned, yet the event still counts as a change. A caller must not take a
    // missing view to mean that nothing happened.
    EXPECT_FALSE(view);
    EXPECT_TRUE(changed);  // the journal recorded the pack
    EXPECT_FALSE(engine.last_draft_view);
    EXPECT_EQ(engine.draft_build_error, "Loading card data for this set…");
    ASSERT_TRUE(engine.pinned_drafts.parked_pack);
    EXPECT_FALSE(engine.pinned_drafts.parked_while_live);  // parked while replaying

    // A pick discards the parked pack.
    engine.on_arena_draft(pick_event(87391, 0, 0), false);
    // The parked pack has been picked from, so ranking it once its data arrives would show a pack
    // that has passed.
    EXPECT_FALSE(engine.pinned_drafts.parked_pack);

    // A set the Engine does not know is ranked straight away from what there is, with each card
    // kept even without ratings. The pack is parked as well, and the loading message left by the
    // previous set is cleared.
    auto unknown = engine.on_arena_draft(pack_event({1, 2, 3}, 0, 0, "PremierDraft_QQQ_20990101"), false);
    ASSERT_TRUE(unknown.first);
    EXPECT_EQ(unknown.first->set, "QQQ");
    EXPECT_EQ(unknown.first->cards.size(), 3u);
    EXPECT_TRUE(engine.pinned_drafts.parked_pack);
    EXPECT_FALSE(engine.draft_build_error);
}

// A set without built-in ratings shows the game-in-hand rates of its cached download; the
// download replaced by one of the same size and modification time between two packs shows the
// new file's rates from the next pack on.
TEST_F(DraftEngineTest, ReplacedCachedDownloadShowsItsRatesFromTheNextPack) {
    // Declared before the Engine, and therefore destroyed after it, so the folder outlasts the
    // Engine that reads from it.
    tavo_draft::testing::TempHome home;
    std::filesystem::create_directories(home.support());
    const std::filesystem::path download = home.support() / "ratings_QQQ_PremierDraft.json";
    // The rates are passed as text of equal length, such as "0.61" and "0.47", which keeps both
    // versions of the file the same size. Doubled braces are literal braces to fmt.
    const auto table = [](const char* alpha, const char* beta) {
        return fmt::format(
            R"([{{"mtga_id":1,"name":"Alpha Beast","color":"G","rarity":"common",)"
            R"("ever_drawn_win_rate":{},"ever_drawn_game_count":900}},)"
            R"({{"mtga_id":2,"name":"Beta Drake","color":"U","rarity":"common",)"
            R"("ever_drawn_win_rate":{},"ever_drawn_game_count":900}},)"
            R"({{"mtga_id":3,"name":"Gamma Wall","color":"W","rarity":"common",)"
            R"("ever_drawn_win_rate":0.55,"ever_drawn_game_count":900}}])",
            alpha, beta);
    };
    TAVO_ASSERT_OK(tavo_base::write_atomic(download, table("0.61", "0.49")));
    // Written an hour ago, so what was read from it may be kept between packs.
    const auto written = std::filesystem::last_write_time(download) - std::chrono::hours(1);
    std::filesystem::last_write_time(download, written);
    const auto rates = [](const DraftView& view) {
        std::map<std::string, double> out;
        // A missing rate becomes -1, so it shows up as a mismatch instead of disappearing from the
        // map.
        for (const Suggestion& s : view.cards) out[s.name] = s.gih_wr.value_or(-1);
        return out;
    };
    using Rates = std::map<std::string, double>;
    constexpr const char* k_qqq = "PremierDraft_QQQ_20990101";

    Engine engine = make_engine();
    const auto first = engine.on_arena_draft(pack_event({1, 2, 3}, 0, 0, k_qqq), false).first;
    ASSERT_TRUE(first);
    const Rates old_rates{{"Alpha Beast", 0.61}, {"Beta Drake", 0.49}, {"Gamma Wall", 0.55}};
    EXPECT_EQ(rates(*first), old_rates);
    // The file is unchanged for the second pack, so whatever was kept from the first read has to
    // give the same rates.
    const auto again = engine.on_arena_draft(pack_event({1, 2, 3}, 0, 1, k_qqq), false).first;
    ASSERT_TRUE(again);
    EXPECT_EQ(rates(*again), old_rates);

    TAVO_ASSERT_OK(tavo_base::write_atomic(download, table("0.47", "0.63")));
    // Writing the file gave it a new modification time. Setting the old one back means that a
    // check of size and time alone would see no change and keep showing the old rates.
    std::filesystem::last_write_time(download, written);
    const auto next = engine.on_arena_draft(pack_event({1, 2, 3}, 0, 2, k_qqq), false).first;
    ASSERT_TRUE(next);
    EXPECT_EQ(rates(*next),
              (Rates{{"Alpha Beast", 0.47}, {"Beta Drake", 0.63}, {"Gamma Wall", 0.55}}));
    // Alpha falls from 0.61 to 0.47 and Beta rises from 0.49 to 0.63, yet the order stays. These
    // rates are shown with the cards but do not drive the ranking.
    EXPECT_EQ(names(next->cards), names(first->cards));
}

// The committed sample draft: every pack of the 42 picks is ranked with the built-in ratings,
// whose measured cards are observed, and every pick gets its recap.
// ---- A catch-up's packs ranked when read ----

// What a catch-up leaves shown once it ends.
struct CatchUpRun {
    // The views are kept as JSON, so that comparing two runs covers each field a view writes out.
    // An absent view stays distinct from an empty one.
    std::optional<nlohmann::ordered_json> last, previous;
    std::vector<std::uint32_t> pool;
    std::size_t seen = 0;
    bool waited = false;  // the last view was still unranked before the catch-up ended
};

// Feeds `events` to two Engines as a catch-up does (nothing recorded), one ranking each pack at
// once, the other ranking when read, then ends both catch-ups (which ranks what waits). The two
// share the support folder, so they take each event in turn and neither saves before the end.
std::pair<CatchUpRun, CatchUpRun> catch_up_both(Engine& eager, Engine& lazy,
                                                const std::vector<tavo_log::DraftEvent>& events) {
    // Takes the event by value because the Engine consumes it, and both Engines need a copy of
    // their own.
    const auto feed = [](Engine& engine, tavo_log::DraftEvent event, Engine::PackRanking ranking) {
        auto [view, changed] =
            engine.on_arena_draft(std::move(event), false, Engine::JournalSave::Now, ranking);
        // An event that yields no view leaves the stored one alone. Overwriting it with nothing
        // would lose the view that the next pick is compared with.
        if (view) engine.last_draft_view = *view;
    };
    for (const tavo_log::DraftEvent& event : events) {
        feed(eager, event, Engine::PackRanking::Now);
        feed(lazy, event, Engine::PackRanking::WhenRead);
    }
    const auto end = [](Engine& engine) {
        CatchUpRun run;
        // Has to be read before replaying is switched off, since that step ranks the waiting pack
        // and fills in the view.
        run.waited = !engine.last_draft_view && engine.gave_deferred_view();
        engine.set_replaying(false);
        const auto json_of = [](const std::optional<DraftView>& view) {
            return view ? std::optional(view->to_ordered_json()) : std::nullopt;
        };
        run.last = json_of(engine.last_draft_view);
        run.previous = json_of(engine.previous_draft_view);
        run.pool = engine.pool_ids;
        run.seen = engine.seen_packs.size();
        return run;
    };
    // The eager Engine is ended first and its results are copied out before the lazy one ends. The
    // returned pair is in the same order: eager, then lazy.
    CatchUpRun first = end(eager);
    return {std::move(first), end(lazy)};
}

// The parameters run lazy then eager, the reverse of the pair that catch_up returns. `waited` is
// not compared, because the two runs are meant to differ in it.
void expect_same_views(const CatchUpRun& lazy, const CatchUpRun& eager) {
    EXPECT_EQ(lazy.last, eager.last);
    EXPECT_EQ(lazy.previous, eager.previous);
    EXPECT_EQ(lazy.pool, eager.pool);
    EXPECT_EQ(lazy.seen, eager.seen);
}

class CatchUpRankingTest : public LciEngineTest {
  protected:
    // The first `cut` events caught up by two new Engines: {ranked at once, ranked when read}.
    std::pair<CatchUpRun, CatchUpRun> catch_up(const std::vector<tavo_log::DraftEvent>& events,
                                               std::size_t cut) {
        // `cut` must not exceed the number of events, or the range would run past the end. The
        // callers keep to this by checking the size or by looping up to it.
        const std::vector<tavo_log::DraftEvent> part(events.begin(),
                                                     events.begin() + static_cast<long>(cut));
        // New Engines for each cut, so that no views, pool or history carry over from a shorter
        // run.
        Engine eager = make_engine();
        Engine lazy = make_engine();
        return catch_up_both(eager, lazy, part);
    }
};

std::vector<tavo_log::DraftEvent> sample_draft_events() {
    // A file that cannot be opened reads as no lines and gives an empty list. The caller's check
    // on the number of events catches that.
    std::ifstream in(std::string(TAVO_SOURCE_DIR) + "/testdata/sample-lci-draft.log");
    std::vector<tavo_log::DraftEvent> events;
    std::string line;
    while (std::getline(in, line)) {
        // Most log text is not about drafts; lines the parser does not recognise are skipped.
        if (std::optional<tavo_log::DraftEvent> event = tavo_log::parse_draft_event(line)) {
            events.push_back(std::move(*event));
        }
    }
    return events;
}

// Cut anywhere in a real draft log, a catch-up that ranks only the views read at its end shows
// the same pack, order, powers and recap as one that ranked every pack.
TEST_F(CatchUpRankingTest, RankedWhenReadShowsTheViewsOfOneThatRankedEachPack) {
    const std::vector<tavo_log::DraftEvent> all = sample_draft_events();
    // 42 packs and 42 picks make 84 events, so a lower count means the log was not fully read. It
    // also keeps the largest cut, 48, within range.
    ASSERT_GT(all.size(), 80u);
    std::size_t recaps = 0;
    for (const std::size_t cut : {3u, 4u, 5u, 48u}) {
        SCOPED_TRACE(cut);
        const auto [eager, lazy] = catch_up(all, cut);
        ASSERT_TRUE(eager.last);
        EXPECT_FALSE(eager.waited);
        // Shows that the lazy run really put its ranking off. Without this the comparison could
        // pass with both Engines ranking at once.
        EXPECT_TRUE(lazy.waited);
        expect_same_views(lazy, eager);
        // Counts the cuts whose final view carries a recap. Three of the four must, so the
        // equality above is tested on recaps and not just on null values.
        recaps += (*eager.last)["last_pick"].is_null() ? 0 : 1;
    }
    EXPECT_EQ(recaps, 3u);  // past the first pick, each view carries a recap
}

// Picks logged after the next pack's line, a pick of a card the pack lacks, a pack shown twice,
// and joins of the same event and of another: at each step the views are those of a catch-up
// that ranked every pack.
TEST_F(CatchUpRankingTest, RankedWhenReadKeepsRecapsOfPicksLoggedLate) {
    // The packs take 14, 13 and 12 separate ids and ids[39] is in none of them. With no overlap, a
    // card belongs to one pack at most and a recap cannot come from the wrong one by chance.
    const std::vector<std::uint32_t> ids = lci_ids(40);
    const std::vector<std::uint32_t> first(ids.begin(), ids.begin() + 14);
    const std::vector<std::uint32_t> second(ids.begin() + 14, ids.begin() + 27);
    const std::vector<std::uint32_t> third(ids.begin() + 27, ids.begin() + 39);
    // The checks for cuts 4 and 9 below count from the start of this list: the fourth event is the
    // late pick and the ninth is the pick of third[0]. Adding an event before those means
    // adjusting both numbers.
    const std::vector<tavo_log::DraftEvent> events = {
        join_event(),
        pack_event(first, 0, 0, k_lci),
        pack_event(second, 0, 1, k_lci),
        pick_event(first[3], 0, 0),    // the first pack's pick, after the second pack
        pick_event(ids[39], 0, 1),     // a card the second pack lacks: no recap
        pick_event(second[5], 0, 1),
        pack_event(third, 0, 2, k_lci),
        pack_event(third, 0, 2, k_lci),  // shown again
        pick_event(third[0], 0, 2),
        pack_event(first, 0, 3, k_lci),
        join_event(),  // the same event joined again keeps the views
        pack_event(second, 0, 0, k_lci),
        pick_event(second[1], 0, 0),
        {.event = tavo_log::DraftJoin{"PremierDraft_MKM_20240206"}, .draft_id = std::nullopt},
    };
    // Ends the catch-up after each event in turn, beginning with the join and its first pack. The
    // trace names the cut, which points to the event where the two runs first part.
    for (std::size_t cut = 2; cut <= events.size(); ++cut) {
        SCOPED_TRACE(cut);
        const auto [eager, lazy] = catch_up(events, cut);
        expect_same_views(lazy, eager);
        if (cut == 4) {
            // The late pick's recap is shown on the second pack.
            ASSERT_TRUE(eager.last);
            ASSERT_FALSE((*eager.last)["last_pick"].is_null());
            // The second pack stays on screen, so the label is that of pick 2 while the recap
            // names a card taken from the first pack.
            EXPECT_EQ((*eager.last)["pick_label"], "Pack 1 Pick 2");
            EXPECT_EQ((*eager.last)["last_pick"]["picked_name"], m_lci.ratings.at(first[3]).name);
        }
        if (cut == 9) {
            // A pick of the pack on screen: its recap, the next pack awaited.
            ASSERT_TRUE(eager.last);
            EXPECT_EQ((*eager.last)["pack_pending"], true);
            EXPECT_EQ((*eager.last)["last_pick"]["picked_name"], m_lci.ratings.at(third[0]).name);
        }
    }
}

TEST_F(LciEngineTest, SampleDraftLogGivesAViewPerPackAndARecapPerPick) {
    std::ifstream in(std::string(TAVO_SOURCE_DIR) + "/testdata/sample-lci-draft.log");
    ASSERT_TRUE(in) << "testdata/sample-lci-draft.log";
    Engine engine = make_engine();
    // The log is played as live events here, so each pack is ranked with everything a live draft
    // uses.
    engine.set_replaying(false);
    std::size_t views = 0, recaps = 0, picks = 0, compared = 0;
    std::string line;
    while (std::getline(in, line)) {
        std::optional<tavo_log::DraftEvent> event = tavo_log::parse_draft_event(line);
        if (!event) continue;
        // The kind of event is read now because the event is moved into the Engine below.
        const bool is_pack = std::holds_alternative<tavo_log::Pack>(event->event);
        const bool is_pick = std::holds_alternative<tavo_log::Pick>(event->event);
        // Counted before the Engine sees the event, so a pick that gives no view still counts and
        // would leave the recaps short of the picks.
        picks += is_pick ? 1 : 0;
        auto [view, changed] = engine.on_arena_draft(std::move(*event), true);
        if (!view) continue;
        // Stored by the caller so that the following pick finds the ranking it is to be compared
        // with.
        engine.last_draft_view = view;
        if (is_pack) {
            ++views;
            EXPECT_EQ(view->set, "LCI");
            EXPECT_EQ(view->format, "PremierDraft");
            EXPECT_EQ(view->catalog_source, "bundled") << view->pick_label;
            ASSERT_FALSE(view->cards.empty());
            EXPECT_FALSE(view->rating_sources.empty());
            // The built-in ratings name every card.
            for (const Suggestion& card : view->cards) {
                // A name starting with "#" marks a card the ratings could not name. Searching
                // backwards from position 0 tests the start of the string alone.
                EXPECT_NE(card.name.rfind("#", 0), 0u) << card.arena_id;
            }
            // The built-in powers rest on measured win rates: the cards are observed, the
            // verdict compares them and the colours of the seen cards carry power.
            const auto source = std::find(view->rating_sources.begin(), view->rating_sources.end(),
                                          "17Lands GIH WR LCI PremierDraft");
            // A pack of a lone basic land (never rated) names no measured source.
            const bool rated = std::any_of(view->cards.begin(), view->cards.end(),
                                           [](const Suggestion& c) { return c.intrinsic_power.has_value(); });
            // The check works both ways: a pack with a rated card must name the measured source,
            // and a pack without one must not.
            EXPECT_EQ(source != view->rating_sources.end(), rated) << view->pick_label;
            if (view->cards.size() >= 2 && view->cards[0].evidence_observed &&
                view->cards[1].evidence_observed) {
                // Counts how often the verdict check really ran. The minimum of 30 at the end
                // keeps it from passing merely because the condition was seldom met.
                ++compared;
                EXPECT_NE(view->pick_verdict, "Unrated card present") << view->pick_label;
            }
            // The sums run over all the colour rows, since a single colour may well have no cards.
            // They hold even for a lone basic land because the rows cover the cards seen so far,
            // not just this pack.
            double weighted = 0, total = 0;
            for (const tavo_draft::ColorPower& row : view->color_power) {
                weighted += row.card_count;
                total += row.total_power;
            }
            EXPECT_GT(weighted, 0.0) << view->pick_label;
            EXPECT_GT(total, 0.0) << view->pick_label;
        }
        if (is_pick && view->last_pick) ++recaps;
    }
    // Three packs of 14 picks make 42, with one view for each pack and one recap for each pick.
    EXPECT_EQ(views, 42u);
    EXPECT_GE(compared, 30u);
    EXPECT_EQ(picks, 42u);
    EXPECT_EQ(recaps, 42u);
    EXPECT_EQ(engine.pool_ids.size(), 42u);
    ASSERT_TRUE(engine.last_draft_view);
    EXPECT_EQ(engine.last_draft_view->pick_label, "Pack 3 Pick 14");
    // The last view is the recap of the final pick. It keeps the pool size from when its pack was
    // ranked, 41, while the Engine's own pool already holds the 42nd card.
    EXPECT_EQ(engine.last_draft_view->pool_size, 41u);
}

}  // namespace
}  // namespace tavo_overlay_lib
