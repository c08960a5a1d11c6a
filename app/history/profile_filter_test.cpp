/*
 * Checks the filter rules mostly through tables of cases, where each row pairs an input with its
 * expected result. The scope tests go from event names to queue keys and set codes, and then to
 * the records a filter keeps. The reading test covers the object and array forms, the refused
 * values and the exact error texts. The last test feeds one table of recorded games to three
 * selection rules and derives the expected list of each from flags in the rows, so a change to one
 * rule shows up beside the other two.
 */
#include "app/history/profile_filter.hpp"

#include <gtest/gtest.h>

#include "app/history/history_test_support.hpp"
#include "app/history/limited_performance.hpp"
#include "base/testing.hpp"

namespace tavo_overlay_lib::personal_profile {
namespace {

using history_testing::match;

TEST(ProfileScope, EventNamesMapToQueueKeyLabelAndSetCode) {
    struct Case {
        std::string name;
        Scope scope;
    };
    const auto queue = [](std::string key, std::string label, std::optional<std::string> set) {
        return Scope{.queue_key = std::move(key), .label = std::move(label), .set_code = std::move(set)};
    };
    // The rows sit on the edges of the rules. "ABCDEF" is one character too long for a set code,
    // "12345" has no letter and "AB" is too short. "draftx" lacks the "_" after the alias, and
    // "Traditional_Draft" is not in the table though "traditionaldraft" and "trad_draft" are.
    const std::vector<Case> cases{
        {"PremierDraft_ABC_20250101", queue("queue:premier-draft", "Premier Draft", "ABC")},
        {"premierdraft_abc_20250101", queue("queue:premier-draft", "Premier Draft", "ABC")},
        {"PremierDraft_ABCDEF_1", queue("queue:premier-draft", "Premier Draft", std::nullopt)},
        {"PremierDraft_12345_1", queue("queue:premier-draft", "Premier Draft", std::nullopt)},
        {"PremierDraft_A1B_1", queue("queue:premier-draft", "Premier Draft", "A1B")},
        {"premierdraft", queue("queue:premier-draft", "Premier Draft", std::nullopt)},
        {"draft_abc", queue("queue:premier-draft", "Premier Draft", "ABC")},
        {"QuickDraft", queue("queue:quick-draft", "Quick Draft", std::nullopt)},
        {"Quick_Draft_LCI_1", queue("queue:quick-draft", "Quick Draft", "LCI")},
        {"trad_draft_abc", queue("queue:traditional-draft", "Traditional Draft", "ABC")},
        {"TradSealed_MKM", queue("queue:traditional-sealed", "Traditional Sealed", "MKM")},
        {"Sealed_AB_1", queue("queue:sealed", "Sealed", std::nullopt)},
        {"PickTwoDraft_OTJ_2024", queue("queue:pick-two-draft", "Pick-Two Draft", "OTJ")},
        {"draftx", queue("event:draftx", "draftx", std::nullopt)},
        {"Traditional_Draft_ABC", queue("event:Traditional_Draft_ABC", "Traditional_Draft_ABC", std::nullopt)},
        {"", queue("event:", "", std::nullopt)},
    };
    for (const Case& c : cases) EXPECT_EQ(event_scope(c.name), c.scope) << c.name;

    // Two spaces count as blank, so the Limited record gets the unclassified queue.
    MatchRecord blank_limited = match("a", "  ", 1, true);
    EXPECT_EQ(record_scope(blank_limited).queue_key, "unclassified-limited");
    EXPECT_EQ(record_scope(blank_limited).label, "Unclassified Limited");
    MatchRecord blank_play = match("b", "", 1, true);
    // Changing the kind makes the record not Limited, and its empty event id then goes through
    // `event_scope` and gives a bare "event:".
    blank_play.match_kind = "Match";
    EXPECT_EQ(record_scope(blank_play).queue_key, "event:");
}

TEST(ProfileScope, FilterKeepsRecordsBySetQueueAndHalfOpenWindow) {
    const MatchRecord abc = match("a", "PremierDraft_ABC_1", 1000, true);
    const MatchRecord late = match("b", "PremierDraft_ABC_1", 1999, true);
    // Completed exactly at the end of the window 1000 to 2000 used below, so it must be left out,
    // while the record at 1000 is kept.
    const MatchRecord end = match("c", "PremierDraft_ABC_1", 2000, true);
    // "AB" is no set code, so this record answers to the set "unknown".
    const MatchRecord no_set = match("d", "Sealed_AB_1", 1500, true);
    struct Case {
        ProfileFilter filter;
        std::vector<std::string> kept;
    };
    // The window from 1500 to 1500 keeps nothing, although one record was completed at exactly
    // 1500. The queue filter takes either a queue key or the raw event id, and set and queue must
    // both fit.
    const std::vector<Case> cases{
        {ProfileFilter{}, {"a", "b", "c", "d"}},
        {ProfileFilter{.from_ms = 1000, .to_ms = 2000}, {"a", "b", "d"}},
        {ProfileFilter{.from_ms = 1500, .to_ms = 1500}, {}},
        {ProfileFilter{.set = "ABC"}, {"a", "b", "c"}},
        {ProfileFilter{.set = "abc"}, {}},
        {ProfileFilter{.set = "unknown"}, {"d"}},
        {ProfileFilter{.queue = "queue:sealed"}, {"d"}},
        {ProfileFilter{.queue = "PremierDraft_ABC_1"}, {"a", "b", "c"}},
        {ProfileFilter{.set = "ABC", .queue = "queue:sealed"}, {}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::vector<std::string> kept;
        for (const MatchRecord* r : {&abc, &late, &end, &no_set}) {
            if (record_matches_filter(*r, cases[i].filter)) kept.push_back(r->id);
        }
        EXPECT_EQ(kept, cases[i].kept) << "case " << i;
    }
}

TEST(ProfileScope, UniqueLimitedRecordsTakeTheFirstLimitedRecordOfAnId) {
    // Shares the id "x" with a Limited record but is not Limited itself, so it must not use up the
    // id.
    MatchRecord ladder = match("x", "Ladder", 3, true);
    ladder.match_kind = "Ranked";
    const std::vector<MatchRecord> records{ladder, match("x", "PremierDraft_LCI_1", 2, true),
                                           match("y", "PremierDraft_LCI_1", 2, true),
                                           match("y", "QuickDraft_LCI_1", 1, false)};
    const auto unique = unique_limited_records(records);
    ASSERT_EQ(unique.size(), 2u);
    // Addresses are compared because the function returns pointers to the input records and not
    // copies. For "y" the first record wins, although both are Limited.
    EXPECT_EQ(unique[0], &records[1]);
    EXPECT_EQ(unique[1], &records[2]);
}

TEST(ProfileFilterReading, ObjectArrayAndRefusals) {
    struct Case {
        std::string text;
        std::optional<ProfileFilter> filter;  // none: refused
    };
    // 18446744073709551615 is the largest 64-bit unsigned value and must survive without loss. A
    // short array leaves the remaining fields at their defaults, while a sixth value is refused.
    // The key "page" is unknown and ignored.
    const std::vector<Case> cases{
        {"{}", ProfileFilter{}},
        {R"({"set":"LCI","queue":null,"from_ms":1,"to_ms":18446744073709551615,"include_lands":true,"page":[1]})",
         ProfileFilter{.set = "LCI", .from_ms = 1, .to_ms = UINT64_MAX, .include_lands = true}},
        {"[null,null,5]", ProfileFilter{.from_ms = 5}},
        {R"(["LCI","queue:sealed",null,9,false])",
         ProfileFilter{.set = "LCI", .queue = "queue:sealed", .to_ms = 9}},
        {R"({"include_lands":null})", std::nullopt},
        {R"({"include_lands":"yes"})", std::nullopt},
        {R"({"from_ms":-1})", std::nullopt},
        {R"({"from_ms":1.5})", std::nullopt},
        {R"({"set":5})", std::nullopt},
        {R"({"set":"A","set":"B"})", std::nullopt},
        {"[null,null,null,null,false,null]", std::nullopt},
        {R"("LCI")", std::nullopt},
    };
    for (const Case& c : cases) {
        // Every text must parse, the refused ones included, so that each refusal is known to come
        // from `read_json` and not from the parser.
        const auto node = tavo_base::json::parse_record_node(c.text);
        ASSERT_TRUE(node) << c.text;
        const auto filter = ProfileFilter::read_json(*node);
        if (c.filter) {
            ASSERT_TRUE(filter) << c.text << ": " << filter.error();
            EXPECT_EQ(*filter, *c.filter) << c.text;
        } else {
            EXPECT_FALSE(filter) << c.text;
        }
    }
    const auto repeated = ProfileFilter::read_json(*tavo_base::json::parse_record_node(
        R"({"to_ms":1,"to_ms":2})"));
    // The position is the end of the second key: in {"to_ms":1,"to_ms":2} its closing quote is
    // character 18.
    EXPECT_EQ(repeated.error(), "duplicate field `to_ms` at line 1 column 18");
    const auto wrong = ProfileFilter::read_json(*tavo_base::json::parse_record_node("7"));
    EXPECT_EQ(wrong.error(), "invalid type: integer `7`, expected struct ProfileFilter at line 1 column 1");

    EXPECT_EQ(*read_filter_argument(std::nullopt), ProfileFilter{});
    EXPECT_EQ(*read_filter_argument(nlohmann::json(nullptr)), ProfileFilter{});
    // In the dumped text {"include_lands":"no"} the closing quote of the value is character 21.
    EXPECT_EQ(read_filter_argument(nlohmann::json::parse(R"({"include_lands":"no"})")).error(),
              "invalid type: string \"no\", expected a boolean at line 1 column 21");
    // Absent values are written as null rather than left out, and the keys keep the field order.
    EXPECT_EQ(tavo_base::json::dump(ProfileFilter{.queue = "q"}.to_json()).value(),
              R"({"set":null,"queue":"q","from_ms":null,"to_ms":null,"include_lands":false})");
}

// One table of recorded games, read by the three exact-games rules, which differ on purpose:
// the replay listing looks only at ids, Limited performance at every entry's recorded games,
// the profile at the first entry's complete ones, each replay once.
TEST(ExactGames, OneTableThroughTheThreeRules) {
    // The first flags shape the recorded game, and the last three say which rule is expected to
    // return it.
    struct Row {
        const char* name;
        std::uint32_t game_number;
        bool own_id;
        bool complete;
        bool truncated;
        bool recorded;
        std::size_t entry;  // which recorded-match-decks entry of the match holds it
        bool in_replays, in_performance, in_profile;
    };
    // Game two stands before game one so that the sorting by game number is tested too. Each later
    // row breaks one condition at a time.
    const std::vector<Row> rows{
        {"plain game two", 2, true, true, false, true, 0, true, true, true},
        {"plain game one", 1, true, true, false, true, 0, true, true, true},
        {"incomplete", 3, true, false, false, true, 0, true, true, false},
        {"truncated", 4, true, true, true, true, 0, true, true, false},
        {"unavailable", 5, true, true, false, false, 0, true, false, false},
        {"another match's id", 6, false, true, false, true, 0, false, false, false},
        {"in the second entry", 7, true, true, false, true, 1, true, true, false},
    };
    const std::string id = "m1";
    std::vector<tavo_log::replay::ReplayMeta> listing;
    // Two entries for the same match, since the rules differ in whether they read past the first.
    std::vector<history_decks::RecordedMatchDecks> decks{history_testing::match_decks(id, {}),
                                                         history_testing::match_decks(id, {})};
    for (const Row& row : rows) {
        auto game = history_testing::game_deck(row.own_id ? id : "m2", row.game_number, {});
        game.complete = row.complete;
        game.truncated = row.truncated;
        if (!row.recorded) game.status = std::string(history_decks::k_status_unavailable);
        decks[row.entry].games.push_back(game);
        // Each row is listed once. The duplicate added after the loop goes only into the decks, so
        // the replay rule does not see it.
        listing.push_back(history_testing::meta(game.replay_id, row.game_number));
    }
    // The same replay listed twice in the first entry counts once for the profile.
    decks[0].games.push_back(decks[0].games[0]);

    const auto numbers = [](const auto& games) {
        std::vector<std::uint32_t> out;
        for (const auto& g : games) {
            // `decltype(g)` is a reference here, so it has to be decayed before the pointer test
            // can succeed. The profile rule returns pointers, which need the other access.
            if constexpr (std::is_pointer_v<std::decay_t<decltype(g)>>) {
                out.push_back(g->game_number);
            } else {
                out.push_back(g.game_number);
            }
        }
        return out;
    };
    // From the flags, the sorted lists become 1, 2, 3, 4, 5, 7 for the replays, 1, 2, 3, 4, 7 for
    // the performance and 1, 2 for the profile.
    std::vector<std::uint32_t> replays, performance, profile;
    for (const Row& row : rows) {
        if (row.in_replays) replays.push_back(row.game_number);
        if (row.in_performance) performance.push_back(row.game_number);
        if (row.in_profile) profile.push_back(row.game_number);
    }
    std::sort(replays.begin(), replays.end());
    std::sort(performance.begin(), performance.end());
    std::sort(profile.begin(), profile.end());
    // Inserting at index 1 gives 1, 2, 2, 3, 4, 7, which is still sorted.
    performance.insert(performance.begin() + 1, 2);  // the duplicate, once per entry listing it

    EXPECT_EQ(numbers(history_decks::exact_replays(id, listing)), replays);
    EXPECT_EQ(numbers(limited_performance::exact_games(match(id, "PremierDraft_LCI_1", 1, true), decks)),
              performance);
    EXPECT_EQ(numbers(exact_recorded_games(id, decks)), profile);
}

}  // namespace
}  // namespace tavo_overlay_lib::personal_profile
