// The live game views: card and zone rows, the deck tracker with its odds and curve, the
// overlay's game activity, the gameplay panel, and the import of the cards the panel shows.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "app/deck/deck_testing.hpp"
#include "app/engine/deck_view.hpp"
#include "app/engine/engine_test_support.hpp"
#include "app/engine/game_card_view.hpp"
#include "app/engine/gameplay_view.hpp"
#include "base/json.hpp"
#include "cards/card_testing.hpp"

namespace tavo_overlay_lib {
namespace {

using nlohmann::json;
using testing::sql_text;
using testing::TestCardStore;
using tavo_log::matchtrack::CardZoneState;
using tavo_log::matchtrack::ZoneCard;

tavo_draft::RatingsMap one_rating(std::uint32_t id, std::string name, std::string url) {
    tavo_draft::Rating rating;
    rating.name = std::move(name);
    rating.color = "R";
    rating.url = std::move(url);
    return {{id, rating}};
}

// ---- Card and zone rows ----

TEST(GameCardView, rows_from_store_ratings_and_placeholders) {
    // Each stored row lacks something different: the Forest has no colours, card 2 bears the
    // placeholder name, card 3 has a type line of spaces, and card 4 no image. Ids 5 and 99 are
    // not stored.
    TestCardStore store;
    store.add(1, "Forest", "", 0, "", "Basic Land — Forest");
    store.add(2, "Unknown card", "{1}{G}", 2, "G", "Creature", "https://img/2");
    store.add(3, "Blank Type", "{W}", 1, "W", "   ", "https://img/3");
    store.add(4, "No Image", "{R}", 1, "R", "Instant");

    // Without a row or rating the view shows "Unknown card", while resolve_card() names the same
    // id "#99". The land question stays empty, not false, since nothing is known about the card.
    const GameCardView unknown = game_card_view(store.db(), 99, 1, false, {});
    EXPECT_EQ(unknown.name, "Unknown card");
    EXPECT_FALSE(unknown.metadata_available);
    EXPECT_EQ(unknown.mana_cost, "");
    EXPECT_EQ(unknown.is_land, std::nullopt);
    EXPECT_EQ(unknown.arena_id, 99u);
    EXPECT_EQ(resolve_card(store.db(), 99, {}).name, "#99");

    const GameCardView hidden = game_card_view(store.db(), std::nullopt, 3, true, {});
    // A hidden card has no id to look up. Comparing the whole view shows that only the placeholder
    // name, the count 3 and the hidden flag are filled in.
    EXPECT_EQ(hidden, (GameCardView{std::nullopt, "Unknown card", "", "", std::nullopt,
                                    std::nullopt, {}, std::nullopt, 3, true, false}));

    const GameCardView forest = game_card_view(store.db(), 1, 1, false, {});
    EXPECT_EQ(forest.colors, "G");
    EXPECT_EQ(forest.is_land, true);

    // A stored row named "Unknown card" counts as having no data, even though this one has a type
    // and an image: both are withheld. The mana cost still passes through.
    const GameCardView placeholder = game_card_view(store.db(), 2, 1, false, {});
    EXPECT_FALSE(placeholder.metadata_available);
    EXPECT_EQ(placeholder.image, std::nullopt);
    EXPECT_EQ(placeholder.is_land, std::nullopt);
    EXPECT_EQ(placeholder.mana_cost, "{1}{G}");

    const GameCardView blank = game_card_view(store.db(), 3, 1, false, {});
    EXPECT_TRUE(blank.metadata_available);
    EXPECT_EQ(blank.is_land, std::nullopt);
    EXPECT_EQ(blank.image, "https://img/3");

    // The rating's address fills in for a missing stored image. An empty address is treated as
    // none, so the view gets no image instead of an empty string.
    EXPECT_EQ(game_card_view(store.db(), 4, 1, false, one_rating(4, "x", "https://r/4")).image,
              "https://r/4");
    EXPECT_EQ(game_card_view(store.db(), 4, 1, false, one_rating(4, "x", "")).image, std::nullopt);
    // Card 5 exists only as a rating, and that is enough to count as known; the mana cost stays
    // empty because the rating here gives none.
    const GameCardView rated = game_card_view(store.db(), 5, 1, false, one_rating(5, "Rated", ""));
    EXPECT_EQ(rated.name, "Rated");
    EXPECT_TRUE(rated.metadata_available);
    EXPECT_EQ(rated.colors, "R");
    EXPECT_EQ(rated.mana_cost, "");
}

// The zones come back in the order given, with quantities kept and a null count left null instead
// of 0. The compact writer emits the fields in their own order, whereas converting to plain json
// sorts the keys, which is why the two expected texts differ.
TEST(GameCardView, zones_keep_order_count_and_key_order) {
    TestCardStore store;
    store.add(1, "Forest", "", 0, "G", "Basic Land — Forest");
    const std::vector<CardZoneState> zones{
        {"battlefield", {{1, 2, false}, {std::nullopt, 1, true}}, 3, true},
        {"exile", {}, std::nullopt, false}};
    const std::vector<GameZoneView> views = game_zone_views(store.db(), zones, {});
    ASSERT_EQ(views.size(), 2u);
    EXPECT_EQ(views[0].cards[0].qty, 2u);
    EXPECT_EQ(views[0].cards[1].name, "Unknown card");
    EXPECT_EQ(views[1].count, std::nullopt);
    std::string text;
    tavo_log::compact::AppendSink sink(text);
    tavo_log::compact::Writer writer(sink);
    views[1].write_compact(writer);
    EXPECT_EQ(text, R"({"zone":"exile","count":null,"complete":false,"cards":[]})");
    EXPECT_EQ(json(views[1].to_ordered_json()).dump(),
              R"({"cards":[],"complete":false,"count":null,"zone":"exile"})");
}

// ---- Deck view pieces ----

TEST(DeckView, land_odds_table) {
    // Chance in percent of at least one land in the next one, two and three draws. For 40 cards
    // with 17 lands, two draws give 1 - (23 * 22) / (40 * 39) = 67.5641. The other rows are edges:
    // draws beyond the library size do not push past 100, an empty library gives 0 and not a
    // division by zero, and more lands than cards stop at 100.
    struct Case {
        std::uint64_t library;
        std::uint32_t lands;
        std::array<std::string, 3> texts;
    };
    const Case cases[] = {
        {40, 17, {"42.5", "67.5641", "82.0749"}},
        {2, 1, {"50.0", "100.0", "100.0"}},
        {1, 1, {"100.0", "100.0", "100.0"}},
        {3, 0, {"0.0", "0.0", "0.0"}},
        {0, 5, {"0.0", "0.0", "0.0"}},
        {3, 7, {"100.0", "100.0", "100.0"}},
    };
    for (const Case& c : cases) {
        const std::array<float, 3> odds = land_odds(c.library, c.lands);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(tavo_base::json::format_f32(odds[i]), c.texts[i])
                << c.library << "/" << c.lands << " draw " << i + 1;
        }
    }
}

TEST(DeckView, rows_sort_stably_with_nan_last) {
    const auto row = [](std::uint32_t id, const char* name, float cmc, bool land) {
        DeckCard card;
        card.arena_id = id;
        card.name = name;
        card.cmc = cmc;
        card.is_land = land;
        return card;
    };
    // Lands go last whatever their mana value, the rest by mana value and then name. Bears 2 and 5
    // tie fully and keep their input order, which needs a stable sort. NaN compares false with
    // every number, so a plain less-than would break the ordering rule a sort relies on; such rows
    // are placed after the numbers but before the lands.
    std::vector<DeckCard> rows{row(1, "Forest", 0, true),  row(2, "Bear", 2, false),
                               row(3, "Odd", NAN, false),  row(4, "Ant", 2, false),
                               row(5, "Bear", 2, false),   row(6, "Zap", 1, false),
                               row(7, "Odd", NAN, false)};
    sort_deck_rows(rows);
    std::vector<std::uint32_t> ids;
    for (const DeckCard& card : rows) ids.push_back(card.arena_id);
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{6, 4, 2, 5, 3, 7, 1}));
    // Buckets run from 0 to 6: 2.5 is rounded up to 3, values below 0 go to the first and values
    // above 6 to the last.
    EXPECT_EQ(curve_bucket(2.5f), 3u);
    EXPECT_EQ(curve_bucket(-1.0f), 0u);
    EXPECT_EQ(curve_bucket(9.0f), 6u);
}

// ---- Engine views ----

class LiveViews : public testing::EngineTest {
  protected:
    // Writes the row straight into the database file, so the cards table must already exist; the
    // tests here make their engine before adding cards. Rarity and set are fixed, and the image
    // address ends in the id.
    void add_card(std::uint32_t id, const std::string& name, const std::string& cost, float cmc,
                  const std::string& colors, const std::string& type) {
        tavo_cards::testing::RawDb raw(file("cards.sqlite"));
        raw.exec("INSERT INTO cards (arena_id,name,mana_cost,cmc,colors,type_line,rarity,set_code,"
                 "image) VALUES (" + std::to_string(id) + "," + sql_text(name) + "," +
                 sql_text(cost) + "," + std::to_string(cmc) + "," + sql_text(colors) + "," +
                 sql_text(type) + ",'common','BLB','https://img/" + std::to_string(id) + "')");
    }
    // The sample game's cards.
    void add_sample_cards() {
        add_card(91540, "Bramble Bear", "{1}{G}", 2, "G", "Creature — Bear");
        add_card(91541, "Quick Spark", "{R}", 1, "R", "Instant");
        add_card(91600, "Forest", "", 0, "", "Basic Land — Forest");
        add_card(91601, "Mountain", "", 0, "", "Basic Land — Mountain");
    }
    // Feeds the sample game to the Engine's tracker, up to (not including) the first line that
    // contains `stop`; all of it when `stop` is empty.
    void feed_sample(Engine& engine, std::string_view stop = "") {
        // Each call opens the log afresh and starts at its first line, so a second call on the
        // same engine feeds the earlier lines again.
        std::ifstream in(TAVO_SOURCE_DIR "/testdata/sample-game.log");
        std::string line;
        while (std::getline(in, line)) {
            if (!stop.empty() && line.find(stop) != std::string::npos) return;
            engine.match_tracker.ingest_line(line);
        }
    }
    Engine live_engine() {
        Engine engine = make_engine();
        // While replaying, the gameplay view reports "syncing", so tests of the live states have
        // to switch it off.
        engine.set_replaying(false);
        return engine;
    }
};

TEST_F(LiveViews, sample_game_deck_and_gameplay_views) {
    Engine engine = live_engine();
    add_sample_cards();
    engine.match_tracker.enable_recording(tavo_log::replay::ReplaySource::Captured);
    // At this point the library holds two cards, one Forest and one Bramble Bear. From that follow
    // the land chance 1 / 2 = 50, the odds 50, 100, 100 and a curve with a single card at mana
    // value 2: Quick Spark has none left and lands are not counted.
    feed_sample(engine, "\"gameStateId\":7");
    const auto [changed, view] = engine.reconcile_game_overlay();
    EXPECT_TRUE(changed);
    EXPECT_EQ(engine.activity, "deck");
    ASSERT_TRUE(view);
    EXPECT_EQ(engine.last_deck_view, view);
    EXPECT_TRUE(view->remaining_counts_exact);
    EXPECT_EQ(view->library_size, 2u);
    EXPECT_EQ(view->lands_remaining, 1u);
    EXPECT_EQ(view->draw_land_pct, 50.0f);
    EXPECT_EQ(view->land_odds, (std::array<float, 3>{50, 100, 100}));
    EXPECT_EQ(view->curve, (ManaCurve{0, 0, 1, 0, 0, 0, 0}));
    EXPECT_EQ(view->match_kind, "Limited");
    std::vector<std::string> names;
    for (const DeckCard& card : view->cards) names.push_back(card.name);
    // Spark at 1, Bear at 2, the land last. A card with no copies left keeps its row with
    // remaining 0.
    EXPECT_EQ(names, (std::vector<std::string>{"Quick Spark", "Bramble Bear", "Forest"}));
    EXPECT_EQ(view->cards[0].remaining, 0u);
    EXPECT_EQ(view->cards[1].draw_pct, 50.0f);
    ASSERT_EQ(view->opp_cards.size(), 1u);
    EXPECT_EQ(view->opp_cards[0].name, "Mountain");
    EXPECT_EQ(view->opp_cards[0].is_land, true);
    EXPECT_EQ(view->opp_seen, 1u);
    EXPECT_EQ(view->lands_in_play.size(), 1u);
    EXPECT_EQ(view->lands_untapped, 1u);
    EXPECT_EQ(view->lands_in_hand, 3u);
    EXPECT_EQ(view->drawn_last.size(), 8u);

    const nlohmann::ordered_json ordered = view->to_ordered_json();
    std::vector<std::string> keys;
    for (const auto& item : ordered.items()) keys.push_back(item.key());
    // The order of keys is part of the check, as ordered_json keeps insertion order. A new field
    // has to be added at its place in this list.
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "deck_name", "match_kind", "life_me", "life_opp", "library_size",
                        "lands_remaining", "draw_land_pct", "drawn_last", "cards", "opp_cards",
                        "curve", "land_odds", "opp_colors", "opp_curve", "opp_seen",
                        "lands_in_play", "lands_in_hand", "lands_untapped", "zones",
                        "zone_tracking_complete", "remaining_counts_exact",
                        "partial_counts_verified"}));
    TAVO_ASSERT_OK_AND_ASSIGN(const std::string text, view->to_json_text());
    EXPECT_EQ(nlohmann::ordered_json::parse(text), ordered);

    const json gameplay = engine.gameplay_view();
    EXPECT_EQ(gameplay["state"], "game");
    std::vector<std::string> gameplay_keys;
    for (const auto& item : gameplay.items()) gameplay_keys.push_back(item.key());
    EXPECT_EQ(gameplay_keys, (std::vector<std::string>{
                                 "deck", "draft_status", "event_seq", "events", "game_epoch",
                                 "in_game", "kept_top_supported", "opponent_public_zones", "schema",
                                 "signals", "state", "tracking_error", "turn",
                                 "zone_tracking_complete", "zones"}));
    EXPECT_EQ(gameplay["deck"], json(ordered));
    // An event without a card id has a null card. The flag makes sure that at least one event
    // named the Forest; with no events the loop would otherwise pass unchecked.
    bool named_card = false;
    for (const json& event : gameplay["events"]) {
        if (event["grp_id"].is_null()) {
            EXPECT_TRUE(event["card"].is_null());
        } else {
            EXPECT_TRUE(event["card"]["metadata_available"].get<bool>());
            named_card = named_card || event["card"]["name"] == "Forest";
        }
    }
    EXPECT_TRUE(named_card);
    EXPECT_EQ(gameplay["draft_status"], json({{"detected", false}, {"error", nullptr}, {"journal_unsaved", nullptr}}));

    feed_sample(engine);  // the game ends
    EXPECT_FALSE(engine.live_game_active());
    // The end of the game is reported once: the first call clears activity and view and returns
    // true, the second finds nothing to change and returns false. The gameplay view then says
    // "post_game", not "idle".
    EXPECT_EQ(engine.reconcile_game_overlay(), std::make_pair(true, std::optional<DeckView>()));
    EXPECT_EQ(engine.activity, "");
    EXPECT_FALSE(engine.last_deck_view);
    EXPECT_EQ(engine.gameplay_view()["state"], "post_game");
    EXPECT_EQ(engine.reconcile_game_overlay(), std::make_pair(false, std::optional<DeckView>()));
}

// After a tracking error the deck is still returned, but the figures that depend on tracking
// become null or false, since an old count would look like a current one. The view stored earlier
// in last_deck_view is left as it was.
TEST_F(LiveViews, tracking_error_withdraws_counts) {
    Engine engine = live_engine();
    add_sample_cards();
    feed_sample(engine, "\"gameStateId\":7");
    engine.reconcile_game_overlay();
    const DeckView cached = *engine.last_deck_view;
    engine.tracking_error = "Log tracking broke";

    const std::optional<DeckView> view = engine.deck_view();
    ASSERT_TRUE(view);
    EXPECT_FALSE(view->remaining_counts_exact);
    EXPECT_FALSE(view->partial_counts_verified);
    EXPECT_EQ(view->curve, std::nullopt);
    EXPECT_EQ(view->library_size, 2u);  // the snapshot's own size stays
    for (const DeckCard& card : view->cards) EXPECT_EQ(card.remaining, std::nullopt);

    // The gameplay view goes further than deck_view(): it nulls the library size as well and marks
    // the zones incomplete and the signals inactive.
    const json gameplay = engine.gameplay_view();
    EXPECT_EQ(gameplay["state"], "syncing");
    EXPECT_EQ(gameplay["tracking_error"], "Log tracking broke");
    EXPECT_EQ(gameplay["zone_tracking_complete"], false);
    for (const char* key : {"zones", "opponent_public_zones"}) {
        for (const json& zone : gameplay[key]) EXPECT_EQ(zone["complete"], false);
    }
    for (const json& signal : gameplay["signals"]) {
        EXPECT_EQ(signal["active"], false);
        EXPECT_TRUE(signal["count"].is_null());
    }
    const json& deck = gameplay["deck"];
    for (const char* key : {"library_size", "lands_remaining", "draw_land_pct", "curve", "land_odds"})
        EXPECT_TRUE(deck[key].is_null()) << key;
    EXPECT_EQ(deck["remaining_counts_exact"], false);
    for (const json& card : deck["cards"]) EXPECT_TRUE(card["remaining"].is_null());
    for (const json& zone : deck["zones"]) EXPECT_TRUE(zone["count"].is_null());
    EXPECT_EQ(engine.last_deck_view, cached);
    EXPECT_TRUE(cached.remaining_counts_exact);

    engine.tracking_error.reset();
    engine.set_replaying(true);
    EXPECT_EQ(engine.gameplay_view()["state"], "syncing");
}

TEST_F(LiveViews, unknown_cards_formats_and_no_library) {
    Engine engine = live_engine();
    add_card(10, "Known Opp", "{2}{U}{U}", 4, "U", "Creature — Merfolk");
    auto& tracker = engine.match_tracker;
    // The tracker fields are set by hand and no log is fed, so there is a game and a deck but no
    // library information. The figures based on the library must then be null, because 0 would
    // claim an empty library.
    tracker.in_game = true;
    tracker.deck = {{10, 2}, {11, 1}};
    tracker.opp_cards = {500, 10, 501};
    tracker.event_id = "Ladder";

    // The prefix "SuperFormat_" is removed even when repeated. If the rest is blank or "unknown"
    // in whatever letter case, the name falls back to "Ranked"; otherwise underscores become
    // spaces and words are capitalised, as in "Traditional Standard".
    const std::pair<std::string, std::string> formats[] = {
        {"SuperFormat_unknown", "Ranked"},
        {"  ", "Ranked"},
        {"SuperFormat_SuperFormat_UnKnOwN", "Ranked"},
        {"SuperFormat_TRADITIONAL_STANDARD", "Traditional Standard"},
    };
    for (const auto& [format, kind] : formats) {
        tracker.match_format = format;
        const std::optional<DeckView> view = engine.deck_view();
        ASSERT_TRUE(view);
        EXPECT_EQ(view->match_kind, kind) << format;
    }
    const DeckView view = *engine.deck_view();
    EXPECT_EQ(view.library_size, std::nullopt);
    EXPECT_EQ(view.curve, std::nullopt);
    EXPECT_EQ(view.land_odds, std::nullopt);
    EXPECT_EQ(view.draw_land_pct, std::nullopt);
    for (const DeckCard& card : view.cards) EXPECT_EQ(card.draw_pct, std::nullopt);
    // Cards 500 and 501 have no data and share one row with count 2, placed before the known card.
    // opp_seen, the colours and the curve count card 10 alone: one card, U, mana value 4.
    ASSERT_EQ(view.opp_cards.size(), 2u);
    EXPECT_EQ(view.opp_cards[0].name, "Unknown public card");
    EXPECT_EQ(view.opp_cards[0].count, 2u);
    EXPECT_FALSE(view.opp_cards[0].metadata_available);
    EXPECT_EQ(view.opp_seen, 1u);
    EXPECT_EQ(view.opp_colors, "U");
    EXPECT_EQ(view.opp_curve, (ManaCurve{0, 0, 0, 0, 1, 0, 0}));
    EXPECT_EQ(view.cards.front().name, "#11");  // no data: mana value 0, first
    EXPECT_FALSE(view.cards.front().metadata_available);

    // In a game with an empty deck: activity "deck" but no view.
    tracker.deck.clear();
    // Leftovers from before the game. Entering the "deck" activity must clear the error and the
    // hidden flag even when there is no view to show.
    engine.activity = "draft";
    engine.draft_build_error = "old notice";
    engine.user_hidden = true;
    EXPECT_EQ(engine.reconcile_game_overlay(), std::make_pair(true, std::optional<DeckView>()));
    EXPECT_EQ(engine.activity, "deck");
    EXPECT_FALSE(engine.last_deck_view || engine.draft_build_error || engine.user_hidden);

    tracker.in_game = false;
    engine.force_show = true;
    EXPECT_TRUE(engine.reconcile_game_overlay().first);
    EXPECT_EQ(engine.activity, "");
    EXPECT_FALSE(engine.force_show);
}

TEST_F(LiveViews, gameplay_view_idle_draft_status_and_unknown_event_card) {
    Engine engine = live_engine();
    json view = engine.gameplay_view();
    EXPECT_EQ(view["state"], "idle");
    EXPECT_EQ(view["in_game"], false);
    EXPECT_TRUE(view["deck"].is_null());
    EXPECT_EQ(view["game_epoch"], 0);

    const std::pair<std::string, bool> activities[] = {
        {"draft", true}, {"draft-summary", false}, {"deck", false}, {"", false}};
    for (const auto& [activity, detected] : activities) {
        engine.activity = activity;
        EXPECT_EQ(engine.gameplay_view()["draft_status"]["detected"], detected) << activity;
    }
    engine.draft_build_error = "Ratings are missing";
    // The activity is "" by now, from the last loop round: the error is reported even when no
    // draft is detected.
    EXPECT_EQ(engine.gameplay_view()["draft_status"]["error"], "Ratings are missing");

    // The sample game without any card data: event cards are unknown placeholders.
    feed_sample(engine, "\"gameStateId\":7");
    view = engine.gameplay_view();
    bool saw_card = false;
    for (const json& event : view["events"]) {
        if (event["card"].is_null()) continue;
        saw_card = true;
        EXPECT_EQ(event["card"]["name"], "Unknown card");
        EXPECT_EQ(event["card"]["metadata_available"], false);
    }
    EXPECT_TRUE(saw_card);
}

// The epoch numbers the games of one tracker and must not start over after a reload, or events of
// two games would carry the same number. It stays at 1 while idle and becomes 2 with the next
// game, although the same log is fed.
TEST_F(LiveViews, epochs_rise_across_a_client_reload) {
    Engine engine = live_engine();
    auto& tracker = engine.match_tracker;
    tracker.enable_recording(tavo_log::replay::ReplaySource::Captured);
    feed_sample(engine, "\"gameStateId\":7");
    EXPECT_EQ(tracker.gameplay_snapshot().game_epoch, 1u);
    tracker.reset_for_client_loading();
    std::size_t frames = 0;
    // The frames recorded before the reset must still be there to take; their count is checked at
    // the end.
    for (const auto& game : tracker.take_recorded_games()) frames += game.frames.size();

    const json idle = engine.gameplay_view();
    EXPECT_EQ(idle["state"], "idle");
    EXPECT_EQ(idle["game_epoch"], 1);
    tracker.capture_recording(false);  // nothing to capture before the next game
    EXPECT_FALSE(tracker.current_recording_snapshot().value_or(std::nullopt));

    feed_sample(engine, "\"gameStateId\":7");
    EXPECT_EQ(tracker.gameplay_snapshot().game_epoch, 2u);
    EXPECT_EQ(engine.gameplay_view()["state"], "game");
    for (const auto& event : tracker.gameplay_snapshot().events) EXPECT_EQ(event.game_epoch, 2u);
    EXPECT_GT(frames, 0u);
}

// ---- Card import for the gameplay view ----

TEST(GameplayCards, ids_gathered_and_failed_batch_retried_one_by_one) {
    // Ids come from the zones, the opponent's public zones, the opponent's cards and the events.
    // The result is sorted and free of repeats: 3 occurs twice and is returned once, and entries
    // without an id are skipped.
    tavo_log::matchtrack::DeckState state;
    state.zones = {{"battlefield", {{7, 1, false}, {std::nullopt, 1, false}}, 2, false}};
    state.opp_public_zones = {{"graveyard", {{3, 1, false}}, 1, true}};
    state.opp_cards = {9, 3};
    tavo_log::gameplay::GameplaySnapshot gameplay;
    gameplay.events.resize(2);
    gameplay.events[0].grp_id = 8;
    EXPECT_EQ(gameplay_card_ids(state, gameplay), (std::vector<std::uint32_t>{3, 7, 8, 9}));

    tavo_base::testing::TempDir dir;
    tavo_cards::CardDb store = tavo_cards::testing::open_card_db(dir.path() / "cards.sqlite");
    tavo_cards::testing::RawDb raw(dir.path() / "cards.sqlite");
    // Card 3 is complete and needs no import. Card 7 has a row but an empty type line, which
    // counts as missing, like 8 and 9 that have no row.
    raw.exec("INSERT INTO cards (arena_id,name,mana_cost,cmc,colors,type_line,rarity,set_code) "
             "VALUES (3,'Described','{1}',1,'','Creature','common','TST'),"
             "(7,'No Type','',0,'','','common','TST')");
    std::vector<std::vector<std::uint32_t>> calls;
    // Fails for more than one id and claims success for a single one without writing a row, which
    // separates the reported result from what the store holds afterwards.
    const GameCardImport failing_batch = [&](tavo_cards::CardDb&, const std::filesystem::path&,
                                             std::span<const std::uint32_t> ids)
        -> tavo_base::Result<std::uint64_t> {
        calls.emplace_back(ids.begin(), ids.end());
        if (ids.size() > 1) return tavo_base::fail("batch failed");
        return 1;
    };
    std::unordered_set<std::uint32_t> lacking;
    const std::vector<std::uint32_t> ids{3, 7, 8, 9};
    import_missing_game_cards(store, ids, "game.mtga",
                              failing_batch, lacking);
    // The batch {7, 8, 9} fails as a whole, so each id is tried alone; one bad id thus cannot keep
    // the others from being imported.
    EXPECT_EQ(calls, (std::vector<std::vector<std::uint32_t>>{{7, 8, 9}, {7}, {8}, {9}}));
    // An id is listed when the store still has no data for it after the import, even though the
    // fake reported success.
    EXPECT_EQ(lacking, (std::unordered_set<std::uint32_t>{7, 8, 9}));

    // The ids the game database lacked are not imported again.
    calls.clear();
    import_missing_game_cards(store, ids, "game.mtga",
                              failing_batch, lacking);
    EXPECT_TRUE(calls.empty());
}

}  // namespace
}  // namespace tavo_overlay_lib
