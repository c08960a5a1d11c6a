/*
 * Pins the JSON forms of DeckState and the behaviour of the two helpers beneath them, CardCounts
 * and replay::ByteBudget. The text tests build a record, write it through append_json or
 * write_json, and compare the bytes with literal text, with the general JSON writer, or with the
 * record that read_record gives back. busy_state and k_minimal are the shared inputs: one full
 * record, and one text with just the members a read needs. The CardCounts tests run the same steps
 * on a std::map or compare against literal entry lists. The tests share no mutable state, so their
 * order does not matter.
 */
#include "log/deck_state.hpp"

#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

#include "base/testing.hpp"

namespace tavo_log::matchtrack {
namespace {

// Starts from an empty string because append_json adds to what it is given. The check is EXPECT
// rather than ASSERT because a fatal assertion cannot be used in a function that returns a value;
// after a failed write the caller goes on with whatever text was produced.
std::string text_of(const DeckState& state) {
    std::string out;
    EXPECT_TRUE(append_json(state, out).has_value());
    return out;
}

// A record with no member left at its default, so a member dropped or swapped by a writer or
// reader shows up in the comparisons. Tests spell out parts of its text, so changing a value here
// means changing those literals too.
DeckState busy_state() {
    DeckState state;
    state.deck_name = "Tab\there \"quoted\" \\ \x01 caf\xc3\xa9";
    state.deck = {{70123, 4}, {70124, 1}};
    state.land_ids = {70123};
    // The entry with zero copies must survive a round trip as an entry; it is not the same as an
    // absent id.
    state.remaining = {{70123, 2}, {70124, 0}};
    state.drawn = {70124, 70123};
    state.opp_cards = {80001};
    // The same id twice, differing just in the flag, so a form that merged lands by id would fail
    // the round trip.
    state.lands_in_play = {{70123, false}, {70123, true}};
    state.lands_in_hand = {70123};
    state.library_size = 40;
    state.life_me = 20;
    state.life_opp = -3;
    state.my_seat = 1;
    state.in_game = true;
    state.event_id = "QuickDraft_FDN";
    state.match_format = "SuperFormat_Limited";
    // The hand mixes two hidden cards, which have no id, with one known token, and its count of 3
    // is 2 + 1. The library has no count and is not complete, which covers the null and false
    // forms of the same members.
    state.zones = {{"hand", {{std::nullopt, 2, false}, {70123, 1, true}}, 3, true},
                   {"library", {{std::nullopt, 40, false}}, std::nullopt, false}};
    state.opp_public_zones = {{"battlefield", {{80001, 1, false}}, 1, true}};
    state.opponent_lands_in_play = {{80002, false}};
    state.zone_tracking_complete = true;
    state.remaining_counts_exact = true;
    return state;
}

// Fixes the member order as well as the values: unset optionals are written as null rather than
// left out, and empty lists and maps still appear.
TEST(DeckStateText, default_record_has_the_declared_compact_form) {
    const std::string text = text_of(DeckState{});
    EXPECT_EQ(text,
              R"({"deck_name":"","deck":{},"land_ids":[],"remaining":{},"drawn":[],"opp_cards":[],)"
              R"("lands_in_play":[],"lands_in_hand":[],"library_size":null,"life_me":null,)"
              R"("life_opp":null,"my_seat":null,"in_game":false,"event_id":"","match_format":"",)"
              R"("zones":[],"opp_public_zones":[],"opponent_lands_in_play":[],)"
              R"("zone_tracking_complete":false,"remaining_counts_exact":false})");
}

TEST(DeckStateText, escapes_and_nested_records) {
    const std::string text = text_of(busy_state());
    EXPECT_TRUE(text.starts_with(R"({"deck_name":"Tab\there \"quoted\" \\ \u0001 caf)"
                                 "\xc3\xa9"
                                 R"(","deck":{"70123":4,"70124":1},)"));
    EXPECT_NE(
        text.find(R"("zones":[{"zone":"hand","cards":[{"grp_id":null,"qty":2,"is_token":false},)"
                  R"({"grp_id":70123,"qty":1,"is_token":true}],"count":3,"complete":true},)"),
        std::string::npos);
    // The search starts at the deck key because the deck name before it does hold spaces; no value
    // after that point has one, so a space found there would be formatting.
    EXPECT_EQ(text.find(' ', text.find("\"deck\"")), std::string::npos);
    // The compact text is exactly what the general JSON writer makes of the value form.
    TAVO_ASSERT_OK_AND_ASSIGN(const std::string dumped,
                              tavo_base::json::dump(busy_state().to_ordered_json()));
    EXPECT_EQ(text, dumped);
}

TEST(DeckStateText, hidden_zone_card) {
    std::string out;
    TAVO_ASSERT_OK(append_json(ZoneCard{std::nullopt, 1, false}, out));
    EXPECT_EQ(out, R"({"grp_id":null,"qty":1,"is_token":false})");
    // The text leaves out grp_id, while the writer above gives it as null; a missing id must read
    // as the same hidden card.
    TAVO_ASSERT_OK_AND_ASSIGN(const ZoneCard read,
                              read_record<ZoneCard>(R"({"qty":1,"is_token":false})"));
    EXPECT_EQ(read, (ZoneCard{std::nullopt, 1, false}));
}

TEST(DeckStateText, round_trip) {
    for (const DeckState& state : {DeckState{}, busy_state()}) {
        TAVO_ASSERT_OK_AND_ASSIGN(const DeckState read, read_record<DeckState>(text_of(state)));
        EXPECT_EQ(read, state);
    }
}

TEST(DeckStateText, byte_budget_counts_the_exact_compact_text) {
    for (const DeckState& state : {DeckState{}, busy_state()}) {
        const std::string text = text_of(state);
        // A limit equal to the text's length must be enough, which shows that write_json counts
        // the same bytes that append_json stores.
        replay::ByteBudget exact(text.size());
        TAVO_ASSERT_OK(write_json(state, exact));
        EXPECT_EQ(exact.written(), text.size());
        EXPECT_EQ(exact.remaining(), 0u);

        replay::ByteBudget short_by_one(text.size() - 1);
        TAVO_EXPECT_ERROR_TEXT(write_json(state, short_by_one), "replay byte limit reached");
        // The refused piece is not counted; what was accepted before it stays counted.
        EXPECT_LT(short_by_one.written(), text.size());
        // Holds wherever the write stopped: bytes accepted and bytes left add up to the limit, so
        // a refusal loses no room.
        EXPECT_EQ(short_by_one.written() + short_by_one.remaining(), text.size() - 1);
    }
}

// A record known only by its JSON value, nested `depth` arrays deep.
struct Nested {
    int depth = 0;
    nlohmann::ordered_json to_ordered_json() const {
        nlohmann::ordered_json value = 1.5;
        // Wraps the value once per turn: depth 2 takes 1.5 to [1.5] and then to [[1.5]]. Calling
        // array() makes the braces mean a list of one element rather than leaving the choice to
        // the constructor.
        for (int i = 0; i < depth; ++i) value = nlohmann::ordered_json::array({value});
        return value;
    }
};

TEST(DeckStateText, records_known_by_their_value_are_streamed_too) {
    std::string out;
    TAVO_ASSERT_OK(append_json(Nested{2}, out));
    EXPECT_EQ(out, "[[1.5]]");
    // The budget is the seven bytes of [[1.5]], so the counting path must not spend more on such a
    // record than the storing path does.
    replay::ByteBudget budget(out.size());
    TAVO_ASSERT_OK(write_json(Nested{2}, budget));
    std::string deep;
    // 129 nested arrays go past the depth the writer accepts; it has to report that as an error
    // instead of writing on.
    TAVO_EXPECT_ERROR_TEXT(append_json(Nested{129}, deep), compact::k_too_deep);
}

TEST(ByteBudget, counts_without_storing) {
    replay::ByteBudget budget(3);
    TAVO_ASSERT_OK(budget.write_all(""));
    TAVO_ASSERT_OK(budget.write_all("ab"));
    // With 2 of 3 bytes used, "cd" would need 4. It is refused whole, not cut to its first byte,
    // and the refusal does not close the budget: the single "c" below still fits.
    TAVO_EXPECT_ERROR_TEXT(budget.write_all("cd"), "replay byte limit reached");
    EXPECT_EQ(budget.written(), 2u);
    EXPECT_EQ(budget.remaining(), 1u);
    TAVO_ASSERT_OK(budget.write_all("c"));
    replay::ByteBudget none(0);
    TAVO_EXPECT_ERROR_TEXT(none.write_all("x"), "replay byte limit reached");
    // An empty write needs no room, so it succeeds even with a limit of zero.
    TAVO_ASSERT_OK(none.write_all(""));
}

TEST(DeckStateValue, members_sorted_by_name) {
    const nlohmann::json value = to_json_value(busy_state());
    // Has to be fatal, since key() on an iterator of a value that is not an object throws.
    ASSERT_TRUE(value.is_object());
    // nlohmann::json keeps its members in a map ordered by key, unlike the declared order of the
    // text form. "deck" sorts before "deck_name" because it is a prefix of it.
    EXPECT_EQ(value.begin().key(), "deck");
    EXPECT_EQ(std::next(value.begin()).key(), "deck_name");
    EXPECT_EQ(value["deck"].begin().key(), "70123");
}

// Leaves out the optional numbers, the zone lists and the two tracking flags, which a read must
// fill with defaults. Tests edit this text by position: offset 1 is just past the opening brace,
// and deck_name comes first.
constexpr const char* k_minimal =
    R"({"deck_name":"D","deck":{"5":1},"land_ids":[],"remaining":{},"drawn":[],"opp_cards":[],)"
    R"("lands_in_play":[],"lands_in_hand":[],"in_game":true,"event_id":"","match_format":""})";

TEST(DeckStateRead, defaults_and_unknown_members) {
    TAVO_ASSERT_OK_AND_ASSIGN(const DeckState read, read_record<DeckState>(k_minimal));
    EXPECT_EQ(read.deck, (CardCounts{{5, 1}}));
    EXPECT_FALSE(read.library_size);
    EXPECT_TRUE(read.zones.empty() && read.opp_public_zones.empty() &&
                read.opponent_lands_in_play.empty());
    EXPECT_FALSE(read.zone_tracking_complete || read.remaining_counts_exact);

    std::string extra = k_minimal;
    extra.insert(1, R"("foo":{"x":[1,2]},)");
    TAVO_ASSERT_OK_AND_ASSIGN(const DeckState with_extra, read_record<DeckState>(extra));
    EXPECT_EQ(with_extra, read);

    // A member the record does not read is skipped whatever it holds, repeated keys included.
    std::string repeated = k_minimal;
    repeated.insert(1, R"("foo":{"x":1,"x":{"y":2,"y":3}},"foo":4,)");
    TAVO_ASSERT_OK_AND_ASSIGN(const DeckState with_repeats, read_record<DeckState>(repeated));
    EXPECT_EQ(with_repeats, read);
}

TEST(DeckStateRead, errors_name_the_field_and_position) {
    struct Case {
        std::string text;
        std::string error;
    };
    std::string no_name = k_minimal;
    // Cuts the whole first member with its comma, so what remains is still valid JSON and the
    // missing name is the sole error. It is reported at the closing brace, hence the column equal
    // to the text's length.
    no_name.erase(1, std::string(R"("deck_name":"D",)").size());
    std::string twice = k_minimal;
    twice.insert(1, R"("deck":{},)");
    // Columns count from 1 and point at the last byte of the offending token. In the repeated "5"
    // case, the brace and the name member take columns 1 to 17, "deck":{ runs to 25, "5":1, to 31,
    // and the second "5" covers 32 to 34. In the case with 9 and 3, the second 9 ends at 40, ahead
    // of the second 3.
    const Case cases[] = {
        {no_name, "missing field `deck_name` at line 1 column " + std::to_string(no_name.size())},
        {twice, "duplicate field `deck` at line 1 column 33"},
        {R"({"deck_name":"D","deck":{"5":1,"5":2}})", "duplicate field `5` at line 1 column 34"},
        // Of ids repeated out of order, the earliest repeat in the text; the first failing
        // member in the text decides between a repeat and a bad member.
        {R"({"deck_name":"D","deck":{"9":1,"3":2,"9":4,"3":5}})",
         "duplicate field `9` at line 1 column 40"},
        {R"({"deck_name":"D","deck":{"5":1,"5":2,"x":1}})",
         "duplicate field `5` at line 1 column 34"},
        {R"({"deck_name":"D","deck":{"x":1,"5":1,"5":2}})",
         "invalid value: string \"x\", expected a card id at line 1 column 28"},
        {"[1]", "invalid type: sequence, expected struct DeckState at line 1 column 3"},
        {R"({"deck_name":"D","deck":{"x":1}})",
         "invalid value: string \"x\", expected a card id"
         " at line 1 column 28"},
        {std::string(k_minimal).replace(std::string(k_minimal).find("\"lands_in_play\":[]"), 18,
                                        R"("lands_in_play":[{"grp_id":1}])"),
         "missing field `tapped` at line 1 column "},
    };
    for (const Case& c : cases) {
        const auto read = read_record<DeckState>(c.text);
        // Fatal because error() may be asked for just when the read failed.
        ASSERT_FALSE(read.has_value()) << c.text;
        // Compares a prefix because the last case leaves its column number open.
        EXPECT_TRUE(read.error().starts_with(c.error)) << read.error();
    }
}

// The card counts answer every call as a map of ids would, over runs of makes, finds, writes
// and erasures in any id order (repeats and the extremes included).
TEST(CardCounts, behaves_as_a_map_of_ids) {
    enum class Op { Emplace, Index, Erase, Find };
    // For Erase and Find steps copies is unused and given as 0.
    struct Step {
        Op op;
        std::uint32_t id;
        std::uint32_t copies;
    };
    // The first run makes id 7 twice, and the second emplace must leave 1 copy, not 9. The second
    // run adds 3 and then 8 to the largest id, giving 11. The third erases 20 twice, which must
    // report one removal and then none. The last shows that indexing with 0 copies still makes an
    // entry.
    const std::vector<std::vector<Step>> runs = {
        {{Op::Emplace, 7, 1}, {Op::Emplace, 3, 2}, {Op::Emplace, 7, 9}, {Op::Emplace, 5, 4}},
        {{Op::Index, 4294967295u, 3}, {Op::Index, 0, 1}, {Op::Index, 4294967295u, 8},
         {Op::Find, 0, 0}, {Op::Find, 1, 0}, {Op::Find, 4294967295u, 0}},
        {{Op::Emplace, 20, 1}, {Op::Emplace, 10, 1}, {Op::Emplace, 30, 1}, {Op::Erase, 20, 0},
         {Op::Erase, 20, 0}, {Op::Find, 20, 0}, {Op::Index, 15, 6}, {Op::Erase, 10, 0},
         {Op::Emplace, 10, 2}, {Op::Find, 30, 0}, {Op::Erase, 99, 0}},
        {{Op::Find, 1, 0}, {Op::Erase, 1, 0}, {Op::Index, 2, 0}, {Op::Find, 2, 0}},
    };
    for (std::size_t r = 0; r < runs.size(); ++r) {
        std::map<std::uint32_t, std::uint32_t> expected;
        CardCounts counts;
        for (const Step& step : runs[r]) {
            switch (step.op) {
                case Op::Emplace: {
                    const auto [want, want_made] = expected.emplace(step.id, step.copies);
                    const auto [got, made] = counts.emplace(step.id, step.copies);
                    EXPECT_EQ(made, want_made) << r;
                    EXPECT_EQ(got->first, want->first) << r;
                    EXPECT_EQ(got->second, want->second) << r;
                    break;
                }
                case Op::Index:
                    // Indexing a missing id makes an entry of zero first, so the same += serves
                    // for new and existing ids.
                    counts[step.id] += step.copies;
                    expected[step.id] += step.copies;
                    break;
                case Op::Erase:
                    EXPECT_EQ(counts.erase(step.id), expected.erase(step.id)) << r;
                    break;
                case Op::Find: {
                    const auto want = expected.find(step.id);
                    const auto got = std::as_const(counts).find(step.id);
                    // Must be fatal: once both sides agree on whether the id was found, a found
                    // want guarantees that got can be dereferenced below.
                    ASSERT_EQ(got == counts.end(), want == expected.end()) << r;
                    if (want != expected.end()) {
                        EXPECT_EQ(got->second, want->second) << r;
                    }
                    EXPECT_EQ(counts.contains(step.id), expected.contains(step.id)) << r;
                    break;
                }
            }
            // std::map iterates by ascending id, so this list also demands that order of
            // CardCounts. The pairs have a plain id instead of the map's const one, to match the
            // entry type that CardCounts iterates over.
            const std::vector<std::pair<std::uint32_t, std::uint32_t>> entries(expected.begin(),
                                                                               expected.end());
            EXPECT_EQ(std::vector(counts.begin(), counts.end()), entries) << r;
            EXPECT_EQ(counts.size(), expected.size()) << r;
        }
    }
}

// A copy shares the counts' list until one side changes; every way of changing an entry leaves
// the other side's counts as they were.
TEST(CardCounts, copies_change_apart) {
    using Entries = std::vector<CardCounts::value_type>;
    const Entries original = {{3, 1}, {7, 4}, {9, 2}};
    // change is a plain function pointer, so the lambdas in the table cannot capture anything.
    struct Case {
        const char* name;
        void (*change)(CardCounts&);
        Entries changed;
    };
    const std::vector<Case> cases = {
        {"index", [](CardCounts& c) { c[7] = 1; }, {{3, 1}, {7, 1}, {9, 2}}},
        {"index makes", [](CardCounts& c) { c[5] += 2; }, {{3, 1}, {5, 2}, {7, 4}, {9, 2}}},
        {"emplace", [](CardCounts& c) { c.emplace(1, 6); }, {{1, 6}, {3, 1}, {7, 4}, {9, 2}}},
        {"erase", [](CardCounts& c) { c.erase(3); }, {{7, 4}, {9, 2}}},
        {"at", [](CardCounts& c) { c.at(9) = 0; }, {{3, 1}, {7, 4}, {9, 0}}},
        {"find", [](CardCounts& c) { ++c.find(3)->second; }, {{3, 2}, {7, 4}, {9, 2}}},
        {"iteration", [](CardCounts& c) { for (auto& entry : c) entry.second = 0; },
         {{3, 0}, {7, 0}, {9, 0}}},
        {"clear", [](CardCounts& c) { c.clear(); }, {}},
    };
    for (const Case& c : cases) {
        CardCounts counts;
        for (const auto& [id, copies] : original) counts.emplace(id, copies);
        CardCounts copy = counts;
        // Confirms that the copy starts on the shared list; without it the checks below would also
        // pass for a copy that duplicates its entries at once.
        EXPECT_TRUE(copy.shares_with(counts)) << c.name;
        c.change(copy);
        EXPECT_EQ(Entries(copy.begin(), copy.end()), c.changed) << c.name;
        // Reads the unchanged side through const because the non-const iterators hand out writable
        // entries, which is itself one of the ways of changing listed above.
        EXPECT_EQ(Entries(std::as_const(counts).begin(), std::as_const(counts).end()), original)
            << c.name;
        // And the other way round: the original changed, the copy kept.
        CardCounts kept = counts;
        // counts still holds the original entries here, as just checked, so the same change can be
        // applied to it.
        c.change(counts);
        EXPECT_EQ(Entries(kept.begin(), kept.end()), original) << c.name;
        EXPECT_EQ(Entries(counts.begin(), counts.end()), c.changed) << c.name;
        // The listed changes each alter the entries, so both sides are false; writing it this way
        // stays right if a change without effect is added.
        EXPECT_EQ(counts == kept, c.changed == original) << c.name;
    }
    // Counts never given an entry compare and iterate as one empty list.
    CardCounts none;
    const CardCounts also_none;
    EXPECT_TRUE(none.begin() == none.end());
    EXPECT_TRUE(std::as_const(none).find(4) == none.end());
    EXPECT_EQ(none, also_none);
    // Equal but not shared: with no entries there is no list to have in common, so shares_with
    // cannot stand in for equality.
    EXPECT_FALSE(none.shares_with(also_none));
}

// Entries given out of id order are kept in id order, so every text form lists ids ascending
// by number, as the stored frames always have.
TEST(CardCounts, forms_follow_the_ids_in_order) {
    DeckState state;
    // Id 9 is given twice, and the first entry wins: the expected text has 2 copies, not 7.
    state.deck = {{70124, 1}, {9, 2}, {70123, 4}, {9, 7}};
    state.remaining[100] = 3;
    state.remaining[20] = 1;
    const std::string text = text_of(state);
    EXPECT_NE(text.find(R"("deck":{"9":2,"70123":4,"70124":1},)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("remaining":{"20":1,"100":3},)"), std::string::npos) << text;
    // The value form sorts its keys as strings, so "100" comes before "20", the reverse of the
    // numeric order in the text.
    EXPECT_EQ(to_json_value(state)["remaining"].dump(), R"({"100":3,"20":1})");
    TAVO_ASSERT_OK_AND_ASSIGN(const DeckState read, read_record<DeckState>(text));
    EXPECT_EQ(read, state);
    // field_length has to give the length of the compact text exactly, not an estimate.
    EXPECT_EQ(compact::field_length(state), text.size());

    // A stored map read in any member order comes back in id order.
    std::string shuffled = text;
    const std::string deck_text = R"("deck":{"9":2,"70123":4,"70124":1})";
    // If the expected deck text were not found, replace would throw on the npos position, so the
    // test cannot go on with an unshuffled text.
    shuffled.replace(shuffled.find(deck_text), deck_text.size(),
                     R"("deck":{"70124":1,"9":2,"70123":4})");
    TAVO_ASSERT_OK_AND_ASSIGN(const DeckState reread, read_record<DeckState>(shuffled));
    EXPECT_EQ(reread, state);
    EXPECT_EQ(text_of(reread), text);
}

// Copies summed from entries in any order come out in id order, each sum stopping at the
// largest count.
TEST(CardCounts, summed_from_entries_in_any_order) {
    constexpr std::uint32_t most = 4294967295u;
    struct Case {
        std::vector<CardCounts::value_type> entries;
        std::vector<CardCounts::value_type> expected;
    };
    // In the last case 5 reaches the largest count with most - 1 + 1, and one more leaves it there
    // instead of wrapping to 0. The case before it keeps id 0 with zero copies and sums the
    // largest id to 3.
    const std::vector<Case> cases = {
        {{}, {}},
        {{{9, 1}, {3, 1}, {9, 1}, {1, 2}, {3, 4}}, {{1, 2}, {3, 5}, {9, 2}}},
        {{{most, 1}, {0, 0}, {most, 2}}, {{0, 0}, {most, 3}}},
        {{{5, most - 1}, {5, 1}, {6, most}, {6, most}, {5, 1}}, {{5, most}, {6, most}}},
    };
    for (const Case& c : cases) {
        const CardCounts counts = CardCounts::summed(c.entries);
        EXPECT_EQ(std::vector(counts.begin(), counts.end()), c.expected);
    }
    // A long list given in falling order.
    std::vector<CardCounts::value_type> falling;
    // Counting down while id > 0 ends at 1 without wrapping the unsigned id. Every fourth id gets
    // zero copies, so the size of 100000 checked below also shows that zero sums are kept.
    for (std::uint32_t id = 100000; id > 0; --id) falling.emplace_back(id, id % 4);
    const CardCounts counts = CardCounts::summed(falling);
    ASSERT_EQ(counts.size(), 100000u);
    EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end()));
    // 7 % 4 is 3, so the copies stayed with their id through the reordering.
    EXPECT_EQ(counts.at(7), 3u);
}

}  // namespace
}  // namespace tavo_log::matchtrack
