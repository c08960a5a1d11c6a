/*
 * Checks the direct frame reader against the replay writer and the tree reader. A frame with its
 * fields filled in is written to JSON text, read back, and compared both with the original and
 * with what the tree reader makes of the same text. The second test starts from one accepted text
 * and changes it a little at a time, so that each refusal has a single cause. It checks the
 * refusals alone, not what the tree reader then makes of those texts.
 */
#include "log/frame_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavo_log::replay {
namespace {

constexpr FrameTextLimits k_limits{.max_list = 2000, .max_values = 65'536};

// As built, this frame is refused for its deck name, so a test that needs an accepted text must
// set another name first.
ReplayFrame full_frame() {
    ReplayFrame out;
    out.state.edit().deck_name = "Mono-Grün \"Aggro\"";  // an escape: only the tree reads it
    out.state.edit().deck = {{70001, 2}, {70002, 4}, {90000, 1}};
    out.state.edit().remaining = {{70001, 1}, {90000, 1}};
    out.state.edit().land_ids = {70002};
    // A list keeps order and repeats, unlike the card counts above, whose ids must ascend without
    // a repeat.
    out.state.edit().drawn = {70001, 90000, 70001};
    out.state.edit().opp_cards = {81000};
    out.state.edit().lands_in_play = {{70002, true}, {70002, false}};
    out.state.edit().lands_in_hand = {70002};
    out.state.edit().library_size = 33;
    // Below zero, so the text takes the sign branch that integers have for signed fields alone.
    out.state.edit().life_me = -3;
    out.state.edit().life_opp = 20;
    out.state.edit().my_seat = 1;
    out.state.edit().in_game = true;
    out.state.edit().event_id = "PremierDraft_BLB";
    out.state.edit().match_format = "Limited";
    // Covers the null and the held side of optional fields, and an empty card list beside a filled
    // one.
    out.state.edit().zones = {{"hand", {{70001, 2, false}, {std::nullopt, 1, true}}, 3, true},
                       {"graveyard", {}, std::nullopt, false}};
    out.state.edit().opp_public_zones = {{"battlefield", {{81000, 1, false}}, 1, true}};
    out.state.edit().opponent_lands_in_play = {{81001, false}};
    out.state.edit().zone_tracking_complete = true;
    out.state.edit().remaining_counts_exact = true;
    out.turn.number = 7;
    out.turn.active_player = "opponent";
    out.turn.step = "Step_Draw";
    gameplay::GameplayEvent event;
    event.seq = 12;
    event.game_epoch = 1;
    event.turn = 7;
    event.actor = "opponent";
    event.kind = "zone_transfer";
    event.detail = "Played a land";
    event.grp_id = 81001;
    event.from_zone = "hand";
    event.to_zone = "battlefield";
    event.certainty = "observed";
    out.events = {event, event};
    out.events[1].seq = 13;
    out.events[1].grp_id.reset();
    return out;
}

// A failed write is recorded but does not stop the test: the text so far is still returned.
std::string written(const ReplayFrame& frame) {
    std::string out;
    EXPECT_TRUE(append_json(frame, out).has_value());
    return out;
}

TEST(WrittenFrame, the_written_form_reads_back_to_the_same_records) {
    ReplayFrame plain = full_frame();
    plain.state.edit().deck_name = "Mono-Grün Aggro";
    ReplayFrame empty;
    ReplayFrame long_lists = full_frame();
    long_lists.state.edit().deck_name = "Long";
    // Exactly at the cap: the reader refuses an entry when the list already holds 2000, so this
    // passes and 2001 does not.
    long_lists.state.edit().drawn.assign(2000, 70001);
    // The first two events stay, the second without a grp_id, and 1998 copies of the first follow.
    long_lists.events.resize(2000, long_lists.events[0]);
    for (const ReplayFrame& frame : {plain, empty, long_lists}) {
        const std::string text = written(frame);
        const auto typed = read_written_frame(text, k_limits);
        ASSERT_TRUE(typed.has_value()) << text.substr(0, 200);
        EXPECT_EQ(*typed, frame);
        const auto tree = read_record<ReplayFrame>(text);
        ASSERT_TRUE(tree.has_value()) << tree.error();
        EXPECT_EQ(*typed, *tree);
    }
}

TEST(WrittenFrame, other_forms_and_frames_past_a_limit_are_left_to_the_tree_reader) {
    ReplayFrame plain = full_frame();
    plain.state.edit().deck_name = "Deck";
    const std::string text = written(plain);
    // Changes the first match alone. If the text is not found, the position is npos and `replace`
    // throws, ending the test.
    const auto replaced = [&](const std::string& from, const std::string& to) {
        const std::size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        std::string out = text;
        return out.replace(at, from.size(), to);
    };
    ReplayFrame many = plain;
    many.state.edit().drawn.assign(2001, 70001);
    ReplayFrame wide = plain;
    // The lists hold 1000 and 10 entries, well under 2000. It is the total that refuses this
    // frame: 10,000 cards, each counted as a record plus its member names and values, pass 65,536.
    wide.state.edit().zones.assign(1000, {"hand", std::vector<matchtrack::ZoneCard>(10, {70001, 1, false}),
                                   10, true});
    std::string state_text;
    std::string turn_text;
    ASSERT_TRUE(append_json(plain.state, state_text).has_value());
    ASSERT_TRUE(append_json(plain.turn, turn_text).has_value());
    const std::string cases[] = {
        written(full_frame()),                                    // an escaped quote
        replaced("\"deck_name\":\"Deck\"", "\"deck_name\":\"D\xff\""),  // not UTF-8
        replaced("\"life_me\":-3", "\"life_me\":-0"),
        replaced("\"library_size\":33", "\"library_size\":033"),
        replaced("\"library_size\":33", "\"library_size\":33.0"),
        replaced("\"my_seat\":1", "\"my_seat\":1e0"),
        replaced("\"library_size\":33", "\"library_size\":-33"),  // unsigned field
        replaced("\"qty\":2", "\"qty\":4294967296"),
        replaced("\"70002\":4", "\"70001\":4"),  // a card id twice
        replaced("\"70002\":4", "\"07\":4"),
        replaced("\"deck_name\":\"Deck\",", "\"note\":1,\"deck_name\":\"Deck\","),
        replaced("\"land_ids\":[70002],\"remaining\"", "\"remaining\""),  // a member left out
        "[" + state_text + "," + turn_text + ",[]]",  // the values form
        text + "x",
        written(many),  // a list past its cap
        written(wide),  // values past the cap
    };
    for (const std::string& c : cases) {
        EXPECT_FALSE(read_written_frame(c, k_limits).has_value()) << c.substr(0, 300);
    }
}

}  // namespace
}  // namespace tavo_log::replay
