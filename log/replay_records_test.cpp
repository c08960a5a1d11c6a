/*
 * Builds small sample records, writes them through the generic writers and checks the result
 * against literal text, the ordered value dump, the counted length and a ByteBudget. Most cases
 * start from `header()` or `frame()`, change a few fields and go through `text_of`, so a change to
 * either fixture reaches nearly every test. Reading is checked by round trip, by the array form
 * and by the start of the error text. The tests share no mutable state and can run in any order.
 */
#include "log/replay_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testing.hpp"

namespace tavo_log::replay {
namespace {

// Filled by position, so it relies on the declared member order: opening hand, drawn cards,
// `hand_complete`, outcome. The two lists have the same type, and swapping them in the struct
// would still compile.
GameAnalytics analytics(std::optional<GameOutcome> outcome) {
    return {{101, 102}, {103}, true, outcome};
}

// `complete` keeps its default of false and `analytics` stays absent. `k_header_text` and the
// array form in `reads_back_both_forms` spell out these same values, so all three must change
// together.
ReplayMeta header() {
    ReplayMeta meta;
    meta.id = std::string(64, 'a');
    meta.event_id = "PremierDraft_X";
    meta.game_number = 2;
    meta.recorded_at_ms = 1705349045123;
    meta.frame_count = 3;
    meta.turns = {{1, 0}, {2, 2}};
    meta.truncated = true;
    meta.source = ReplaySource::Imported;
    return meta;
}

// The event's `from_zone` and `grp_id` are left alone here; the counted-length test sets them on a
// copy to cover both cases.
ReplayFrame frame() {
    ReplayFrame out;
    out.state.edit().deck_name = "Deck";
    out.state.edit().deck = {{70001, 2}};
    out.state.edit().life_me = 20;
    out.state.edit().in_game = true;
    out.turn.number = 3;
    out.turn.active_player = "me";
    out.turn.phase = "Phase_Main1";
    gameplay::GameplayEvent event;
    event.seq = 4;
    event.game_epoch = 1;
    event.actor = "opponent";
    event.kind = "cast";
    event.detail = "cast a spell";
    event.certainty = "observed";
    out.events = {event};
    return out;
}

void expect_error_start(const auto& result, const std::string& start) {
    ASSERT_FALSE(result.has_value()) << "expected: " << start;
    EXPECT_TRUE(result.error().starts_with(start)) << result.error();
}

// EXPECT is used because a fatal gtest assertion can't stand in a function that returns a value.
// After a failed write the caller gets whatever text was appended so far.
std::string text_of(const auto& record) {
    std::string out;
    EXPECT_TRUE(append_json(record, out).has_value());
    return out;
}

// Must end with the closing brace and nothing after it: several tests add a member by inserting at
// `size() - 1`.
constexpr const char* k_header_text =
    R"({"id":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",)"
    R"("event_id":"PremierDraft_X","game_number":2,"recorded_at_ms":1705349045123,)"
    R"("frame_count":3,"turns":[{"number":1,"frame_index":0},{"number":2,"frame_index":2}],)"
    R"("complete":false,"truncated":true,"source":"imported"})";

TEST(ReplayMeta, writes_declared_order_and_leaves_out_absent_analytics) {
    EXPECT_EQ(text_of(header()), k_header_text);
    EXPECT_FALSE(to_json_value(header()).contains("analytics"));

    ReplayMeta with = header();
    with.analytics = analytics(std::nullopt);
    std::string expected = k_header_text;
    // Goes in just before the last brace, which is the right place only because `analytics` is the
    // last declared member.
    expected.insert(expected.size() - 1,
                    R"(,"analytics":{"opening_hand":[101,102],"drawn_cards":[103],)"
                    R"("hand_complete":true,"outcome":null})");
    EXPECT_EQ(text_of(with), expected);
    EXPECT_TRUE(to_json_value(with)["analytics"]["outcome"].is_null());
}

// The streamed text and the value tree written out in its own order must be the same bytes.
TEST(ReplayMeta, streamed_text_matches_the_declared_value) {
    for (const auto outcome : {std::optional<GameOutcome>(), std::optional(GameOutcome::Loss)}) {
        ReplayMeta meta = header();
        // Mixes a tab and quotes, a control byte and a two-byte UTF-8 letter, so both writers must
        // agree on escaping as well as on order.
        meta.event_id = "tab\there \"quoted\" \x01 \xc3\xa9";
        meta.analytics = analytics(outcome);
        TAVO_ASSERT_OK_AND_ASSIGN(const std::string dumped,
                                  tavo_base::json::dump(meta.to_ordered_json()));
        EXPECT_EQ(text_of(meta), dumped);
    }
    TAVO_ASSERT_OK_AND_ASSIGN(const std::string frame_dump,
                              tavo_base::json::dump(frame().to_ordered_json()));
    EXPECT_EQ(text_of(frame()), frame_dump);
}

TEST(ReplayMeta, value_form_sorts_keys) {
    ReplayMeta with = header();
    with.analytics = analytics(GameOutcome::Draw);
    TAVO_ASSERT_OK_AND_ASSIGN(const std::string dumped, tavo_base::json::dump(to_json_value(with)));
    // The 36 characters reach just past the `h` of `hand_complete`. That shows the nested keys are
    // sorted too, since the declared order would put `opening_hand` first.
    EXPECT_EQ(dumped.substr(0, 36), R"({"analytics":{"drawn_cards":[103],"h)");
    EXPECT_NE(dumped.find(R"("turns":[{"frame_index":0,"number":1})"), std::string::npos);
}

TEST(ReplayMeta, reads_back_both_forms) {
    for (const auto outcome :
         {std::optional<GameOutcome>(), std::optional(GameOutcome::Win),
          std::optional(GameOutcome::Loss), std::optional(GameOutcome::Draw)}) {
        ReplayMeta meta = header();
        meta.analytics = analytics(outcome);
        TAVO_ASSERT_OK_AND_ASSIGN(const ReplayMeta read, read_record<ReplayMeta>(text_of(meta)));
        EXPECT_EQ(read, meta);
    }
    // Nine values for ten members: the trailing analytics value may be left out and then reads as
    // absent. The turns inside use the array form as well, so `[2,2]` is turn 2 at frame index 2.
    const std::string array_form =
        R"([")" + std::string(64, 'a') +
        R"(","PremierDraft_X",2,1705349045123,3,[[1,0],[2,2]],false,true,"imported"])";
    TAVO_ASSERT_OK_AND_ASSIGN(const ReplayMeta from_array, read_record<ReplayMeta>(array_form));
    EXPECT_EQ(from_array, header());
}

TEST(ReplayMeta, absent_or_null_analytics_and_unknown_keys) {
    std::string text = k_header_text;
    // A null must read the same as a missing key, and the unknown member holds a nested object and
    // array so that the reader has to skip a whole value, not one token.
    text.insert(text.size() - 1, R"(,"analytics":null,"extra":{"x":[1]})");
    TAVO_ASSERT_OK_AND_ASSIGN(const ReplayMeta read, read_record<ReplayMeta>(text));
    EXPECT_EQ(read, header());
}

// Changes the first match only. When `from` isn't found the check names it, and `replace` then
// throws `std::out_of_range`, so a stale pattern can't pass as an unchanged text.
std::string with_member_replaced(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

TEST(ReplayMeta, refuses_bad_headers) {
    const std::string text = k_header_text;
    struct Case {
        std::string input;
        std::string error_start;
    };
    // Patterns carry their opening quote so that `"id":` doesn't match inside `"event_id":`. The
    // removed member takes its comma along, which keeps the text valid JSON, and the failure is
    // then about the field. `[1]` is taken as the array form, so its complaint is about the first
    // member, a string.
    const Case cases[] = {
        {with_member_replaced(text, R"("complete":false,)", ""), "missing field `complete`"},
        {with_member_replaced(text, R"("id":)", R"("id":"x","id":)"), "duplicate field `id`"},
        {with_member_replaced(text, R"("imported")", R"("live")"),
         "unknown variant `live`, expected `captured` or `imported`"},
        {with_member_replaced(text, R"("imported")", "1"),
         "invalid type: integer `1`, expected variant identifier"},
        {with_member_replaced(text, R"("game_number":2)", R"("game_number":"2")"),
         "invalid type: string \"2\", expected u32"},
        {"[1]", "invalid type: integer `1`, expected a string"},
        {R"("header")", "invalid type: string \"header\", expected struct ReplayMeta"},
    };
    for (const Case& c : cases) expect_error_start(read_record<ReplayMeta>(c.input), c.error_start);
}

TEST(GameAnalytics, outcome_strings) {
    expect_error_start(
        read_record<GameAnalytics>(
            R"({"opening_hand":[],"drawn_cards":[],"hand_complete":false,"outcome":"lost"})"),
        "unknown variant `lost`, expected `win`, `loss` or `draw` at line 1");
    // A missing `outcome` reads as unknown, while the case below shows that a missing
    // `opening_hand` is an error.
    TAVO_ASSERT_OK_AND_ASSIGN(const GameAnalytics missing,
                              read_record<GameAnalytics>(
                                  R"({"opening_hand":[],"drawn_cards":[7],"hand_complete":true})"));
    EXPECT_EQ(missing, (GameAnalytics{{}, {7}, true, std::nullopt}));
    expect_error_start(read_record<GameAnalytics>(R"({"drawn_cards":[],"hand_complete":true})"),
                       "missing field `opening_hand` at line 1");
}

TEST(ReplayFrame, round_trip_ignores_unknown_keys_and_needs_every_member) {
    std::string text = text_of(frame());
    EXPECT_EQ(text.substr(0, 23), R"({"state":{"deck_name":")");
    EXPECT_NE(text.find(R"(},"turn":{"number":3,"active_player":"me")"), std::string::npos);
    text.insert(text.size() - 1, R"(,"bookmark":true)");
    TAVO_ASSERT_OK_AND_ASSIGN(const ReplayFrame read, read_record<ReplayFrame>(text));
    EXPECT_EQ(read, frame());

    // Cuts from the comma before `events` to the end of the text, the added `bookmark` included,
    // and puts back one brace. What remains is a well-formed object with only `state` and `turn`.
    expect_error_start(read_record<ReplayFrame>(
                           with_member_replaced(text, text.substr(text.find(R"(,"events")")), "}")),
                       "missing field `events` at line 1");
}

// The frame size the recorder counts from the fields must be the written text's, byte for byte.
TEST(ReplayFrame, counted_length_is_the_size_of_the_text) {
    ReplayFrame busy = frame();
    using namespace std::string_literals;
    // The `s` suffix keeps the bytes after the embedded NUL; a plain literal would end the name
    // there.
    busy.state.edit().deck_name = "q\"\\ \b\f\n\r\t \x01\x1f\x7f caf\xc3\xa9 \0z"s;
    // Numbers sit where the digit count changes or ends: 9 and 10, 99 and 100, and 4294967295 with
    // ten digits. `INT64_MIN` adds a sign to 19 digits, making 20 characters.
    busy.state.edit().deck = {{0, 0}, {9, 10}, {4294967295u, 4294967295u}};
    busy.state.edit().remaining = {{99, 100}};
    busy.state.edit().library_size = UINT64_MAX;
    busy.state.edit().life_me = INT64_MIN;
    busy.state.edit().life_opp = -1;
    busy.state.edit().my_seat = 0;
    busy.state.edit().zones = {{"", {}, std::nullopt, false},
                        {"hand", {{std::nullopt, 2, true}, {70123, 1, false}}, 3, true}};
    busy.state.edit().lands_in_play = {{1, true}, {22, false}};
    busy.turn.phase.reset();
    busy.turn.step = "\x02";
    // Two events bring in the comma between elements, and the second sets the optional fields the
    // first leaves out.
    busy.events.push_back(busy.events.front());
    busy.events.back().from_zone = "\x1b[0m";
    busy.events.back().grp_id = 12345;
    ReplayFrame empty;
    empty.events.clear();
    for (const ReplayFrame& record : {empty, frame(), busy}) {
        EXPECT_EQ(compact::field_length(record), text_of(record).size()) << text_of(record);
        // The state is also measured alone, so a mismatch there can be told from one in the turn
        // or the events.
        EXPECT_EQ(compact::field_length(record.state), text_of(record.state).size());
    }
}

// The header size the recorder counts before each frame must be the written text's too.
TEST(ReplayMeta, counted_length_is_the_size_of_the_text) {
    // Six copies, the first left as it is. The others cover a default header, an unknown outcome,
    // number widths with an empty list, escapes with the largest values, and a false
    // `hand_complete`.
    std::vector<ReplayMeta> headers(6, header());
    headers[1] = ReplayMeta();
    headers[2].analytics = analytics(std::nullopt);
    headers[3].analytics = analytics(GameOutcome::Loss);
    headers[3].analytics->opening_hand = {0, 9, 10, 4294967295u};
    headers[3].analytics->drawn_cards.clear();
    headers[4].event_id = "\"\\\x01\n caf\xc3\xa9";
    headers[4].game_number = 4294967295u;
    headers[4].recorded_at_ms = UINT64_MAX;
    headers[4].frame_count = 10;
    headers[4].turns = {{0, 0}, {99, 100}, {4294967295u, UINT64_MAX}};
    headers[4].complete = true;
    headers[4].source = ReplaySource::Captured;
    headers[5].analytics = analytics(GameOutcome::Draw);
    headers[5].analytics->hand_complete = false;
    for (const ReplayMeta& meta : headers) {
        EXPECT_EQ(compact::field_length(meta), text_of(meta).size()) << text_of(meta);
    }
}

TEST(ByteBudget, counts_exactly_the_compact_text) {
    const std::string text = text_of(frame());
    {
        // A limit equal to the text's size must be enough: the last byte still fits and nothing is
        // left over.
        ByteBudget budget(text.size());
        TAVO_ASSERT_OK(write_json(frame(), budget));
        EXPECT_EQ(budget.remaining(), 0u);
        EXPECT_EQ(budget.written(), text.size());
    }
    {
        ByteBudget budget(text.size() - 1);
        TAVO_EXPECT_ERROR_TEXT(write_json(frame(), budget), "replay byte limit reached");
        EXPECT_LT(budget.written(), text.size());
        // The piece that didn't fit is not counted, so written and remaining bytes still add up to
        // the limit after a failure.
        EXPECT_EQ(budget.written() + budget.remaining(), text.size() - 1);
    }
}

TEST(ByteBudget, zero_limit_and_empty_writes) {
    ByteBudget budget(0);
    // An empty write needs no room, so it succeeds even with a limit of zero.
    TAVO_ASSERT_OK(budget.write_all(""));
    TAVO_EXPECT_ERROR_TEXT(write_json(header(), budget), "replay byte limit reached");
    EXPECT_EQ(budget.written(), 0u);

    ByteBudget room(3);
    // Four bytes don't fit in three, and none of them is taken. The refusal doesn't stick either:
    // "abc" then fills the same budget exactly.
    TAVO_EXPECT_ERROR_TEXT(room.write_all("four"), "replay byte limit reached");
    EXPECT_EQ(room.remaining(), 3u);
    TAVO_ASSERT_OK(room.write_all("abc"));
    EXPECT_EQ(room.written(), 3u);
    EXPECT_EQ(room.remaining(), 0u);
}

TEST(ByteBudget, escapes_count_as_written) {
    const auto size_with_event_id = [](const std::string& event_id) {
        ReplayMeta meta = header();
        meta.event_id = event_id;
        // 1048576 bytes, far more than this header needs, so the limit plays no part in the sizes
        // compared.
        ByteBudget budget(1 << 20);
        EXPECT_TRUE(write_json(meta, budget).has_value());
        return budget.written();
    };
    // The baseline has a two-byte id, and only the id differs between calls. For `a` and a control
    // byte the text holds 1 + 6 = 7 bytes, hence 5 more than the baseline.
    const auto plain = size_with_event_id("ab");
    EXPECT_EQ(size_with_event_id("a\tb\""), plain + 2 + 2);  // \t and \" take two bytes each
    EXPECT_EQ(size_with_event_id(std::string("a\x01", 2)), plain + 5);  // \u0001
    EXPECT_EQ(size_with_event_id("a\xc3\xa9"), plain + 1);              // UTF-8 as it is
}

}  // namespace
}  // namespace tavo_log::replay
