#include "log/line_json.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "log/json_keys.hpp"
#include "log/line_dom.hpp"
#include "log/plain_json.hpp"

namespace tavo_log {
namespace {

using nlohmann::json;

TEST(FirstJsonObject, finds_the_balanced_object_and_ignores_braces_in_strings) {
    struct Case {
        std::string_view text;
        std::optional<std::string_view> object;
    };
    const Case cases[] = {
        {R"(pre {"a":"}\"{"} post)", R"({"a":"}\"{"})"},
        {R"(x {"a":{"b":[1,{"c":2}]}} {"z":1})", R"({"a":{"b":[1,{"c":2}]}})"},
        {R"({"a":"x\\"} tail)", R"({"a":"x\\"})"},
        {R"(say "hi {"a":1})", R"({"a":1})"},
        {R"(pre {"a":{"b":1})", std::nullopt},
        {R"(pre {"a":"}")", std::nullopt},
        {"no object here", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(first_json_object(c.text), c.object) << c.text;
    }
}

// Whether the line ends with its object or more follows it, the value is that of the first
// balanced object, with either reader.
TEST(FirstJsonObject, parse_first_object_reads_the_first_balanced_object) {
    struct Case {
        std::string_view line;
        std::optional<std::string_view> value;  // compact JSON of the value
    };
    const Case cases[] = {
        {R"(pre {"a":1}  )", R"({"a":1})"},
        {R"(x {"a":{"b":[1,{"c":2}]}} {"z":1})", R"({"a":{"b":[1,{"c":2}]}})"},
        {R"(pre {"a":"}"} tail })", R"({"a":"}"})"},
        {R"({"a":1} and {"a":)", R"({"a":1})"},
        {R"({"a":1,} {"b":2})", std::nullopt},
        {R"({"a":tru} })", std::nullopt},
        {R"(} {"a":1)", std::nullopt},
        {R"(no object })", std::nullopt},
        {R"({"a":"x\\"} {"b":"\"}"})", R"({"a":"x\\"})"},
    };
    for (const bool reference : {false, true}) {
        std::optional<ReferenceJsonScope> scope;
        if (reference) scope.emplace();
        for (const auto& c : cases) {
            const auto value = parse_first_object(c.line);
            ASSERT_EQ(value.has_value(), c.value.has_value()) << c.line;
            if (value) {
                EXPECT_EQ(value->dump(), *c.value) << c.line;
            }
        }
    }
}

TEST(FindField, direct_key_wins_then_members_in_key_order) {
    const json value = json::parse(R"({"b":{"k":1},"a":{"k":2},"list":[{"q":3},{"q":4}]})");
    ASSERT_NE(find_field(value, "k"), nullptr);
    EXPECT_EQ(*find_field(value, "k"), 2);
    EXPECT_EQ(*find_field(value, "q"), 3);
    const json outer = json::parse(R"({"a":{"k":2},"k":"top"})");
    EXPECT_EQ(*find_field(outer, "k"), "top");
    EXPECT_EQ(find_field(value, "K"), nullptr);
    EXPECT_EQ(find_field(json(5), "k"), nullptr);
}

// The line trim settles ASCII ends itself and must equal the general Unicode trim everywhere.
// Every member of an object whose names share long beginnings, differ past the eighth byte or
// only in length, hold bytes past ASCII or are empty is found with its own value; names next to
// them are not.
TEST(DirectMember, finds_each_member_among_names_that_share_their_start) {
    const std::vector<std::string> names = {"",
                                            "g",
                                            "game",
                                            "gameState",
                                            "gameStateId",
                                            "gameStateMessage",
                                            "gameStateMessagf",
                                            "gameObjects",
                                            "greToClientEvent",
                                            "zoneId",
                                            "zones",
                                            "\xc3\xa9t\xc3\xa9",
                                            "a\x7f",
                                            "a\x80",
                                            "abcdefgh",
                                            "abcdefghi",
                                            "abcdefgz"};
    json object = json::object();
    for (std::size_t i = 0; i < names.size(); ++i) object[names[i]] = i;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const json* found = direct_member(object, names[i]);
        ASSERT_NE(found, nullptr) << names[i];
        EXPECT_EQ(*found, i) << names[i];
    }
    for (const std::string_view absent :
         {"gam", "gameStat", "gameStateI", "gameStateMessage_", "zone", "zonesX", "a", "a\x81",
          "abcdefg", "abcdefgi", "abcdefghij", "h", "\xff"}) {
        EXPECT_EQ(direct_member(object, absent), nullptr) << absent;
    }
    EXPECT_EQ(direct_member(json::array({1}), "g"), nullptr);
}

// The key order of the fast member search is std::string's order: names of every length up to
// two words, equal or differing in one byte at each place (to a lower, higher, or past-ASCII
// byte), or in length only, compare as `std::string_view::compare` does.
TEST(JsonKeys, compare_orders_names_as_the_standard_compare) {
    const auto sign = [](int order) { return (order > 0) - (order < 0); };
    const std::string base = "gameStateMessages";
    std::vector<std::string> names;
    for (std::size_t size = 0; size <= base.size(); ++size) {
        const std::string name = base.substr(0, size);
        names.push_back(name);
        for (std::size_t at = 0; at < size; ++at) {
            for (const char byte : {'A', 'z', '\x01', '\x7f', '\x80', '\xff'}) {
                std::string changed = name;
                changed[at] = byte;
                names.push_back(changed);
            }
        }
    }
    for (const std::string& a : names) {
        for (const std::string& b : names) {
            ASSERT_EQ(sign(json_keys::compare(a, b)), sign(std::string_view(a).compare(b)))
                << '"' << a << "\" against \"" << b << '"';
        }
    }
}

TEST(TrimLine, equals_the_unicode_trim) {
    const std::string texts[] = {
        "", " ", "\t\r\n", "abc", "  abc \r\n", "\xc2\xa0" "abc\xe3\x80\x80", " \xc2\x85 abc \xc2\xa0",
        "\xc3\xa9 ", " x\xe2\x80\xa8", "\xff abc", "abc \xc2", "\xe2\x80\x8a\n",
    };
    for (const std::string& text : texts) {
        const std::string_view expected = tavo_base::text::trim(text);
        EXPECT_EQ(trim_line(text), expected) << text;
    }
}

TEST(ParseIds, reads_numbers_strings_and_arrays) {
    struct Case {
        const char* value;
        std::vector<std::uint32_t> ids;
    };
    const Case cases[] = {
        {"4294967297", {1}},
        {R"("4294967297")", {}},
        {R"("+5, 6")", {5, 6}},
        {R"("101, 102,x,103")", {101, 102, 103}},
        {R"(" 7 ,,-8,++9,4294967295")", {7, 4294967295U}},
        {R"("")", {}},
        {R"("00000000001,9999999999,0,12a")", {1, 0}},
        {R"(["5","6"])", {5, 6}},
        {R"([1, -1, 1.5, true, " 2 ", "x", 4294967298, null])", {1, 2, 2}},
        {"-3", {}},
        {"2.0", {}},
        {R"({"a":1})", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_ids(json::parse(c.value)), c.ids) << c.value;
    }
}

// Comma lists read piece by piece (white space trimmed, an optional '+', digits fitting 32 bits)
// whatever the pieces' lengths and the bytes around them, as the word-at-a-time reading sees
// them in every place.
TEST(ParseIds, comma_lists_equal_the_piece_by_piece_reading) {
    const std::vector<std::string> pieces = {
        "7", "0", "00", "1234567", "12345678", "123456789", "4294967295", "4294967296",
        "0000001", " 5", "5 ", "+5", "-5", "5x", "x", "", "12/4", "9:", "1\xff", "99999999999"};
    const auto expected = [](std::string_view text) {
        std::vector<std::uint32_t> ids;
        while (true) {
            const std::size_t comma = text.find(',');
            if (const auto id =
                    parse_decimal(tavo_base::text::trim(text.substr(0, comma)), 0xffffffffU)) {
                ids.push_back(static_cast<std::uint32_t>(*id));
            }
            if (comma == std::string_view::npos) return ids;
            text.remove_prefix(comma + 1);
        }
    };
    std::uint32_t state = 1;
    for (int list = 0; list < 3000; ++list) {
        std::string text;
        const int count = 1 + list % 6;
        for (int i = 0; i < count; ++i) {
            state = state * 1103515245U + 12345U;
            if (i > 0) text += ',';
            text += pieces[(state >> 16) % pieces.size()];
        }
        ASSERT_EQ(parse_ids_from_csv(text), expected(text)) << text;
    }
}

TEST(RequestPayload, unwraps_a_request_held_as_json_text) {
    EXPECT_EQ(request_payload(json::parse(R"({"request":"{\"a\":1}"})")), json::parse(R"({"a":1})"));
    const json not_json = json::parse(R"({"request":"{broken"})");
    EXPECT_EQ(request_payload(not_json), not_json);
    const json object_request = json::parse(R"({"request":{"a":1}})");
    EXPECT_EQ(request_payload(object_request), object_request);
    // Older logs: the payload is JSON text inside the request's JSON text.
    EXPECT_EQ(request_payload(json::parse(R"({"request":"{\"Type\":1,\"Payload\":\"{\\\"GrpId\\\":5}\"}"})")),
              json::parse(R"({"Type":1,"Payload":{"GrpId":5}})"));
    const json broken_payload = json::parse(R"({"request":"{\"Payload\":\"{x\"}"})");
    EXPECT_EQ(request_payload(broken_payload), json::parse(R"({"Payload":"{x"})"));
}

TEST(DraftIdInJson, matches_key_spellings_and_searches_json_text) {
    struct Case {
        const char* value;
        std::optional<std::string> id;
    };
    const Case cases[] = {
        {R"({"draftId":"d1"})", "d1"},
        {R"({"Draft_ID":" d2 "})", " d2 "},
        {R"({"draft_id":"   ","other":{"DRAFTID":"d3"}})", "d3"},
        {R"({"request":"{\"Payload\":\"{\\\"draftId\\\":\\\"deep\\\"}\"}"})", "deep"},
        {R"({"b":{"draftId":"second"},"a":[{"draftId":"first"}]})", "first"},
        {R"({"draftId":7,"draftIdentity":"no"})", std::nullopt},
        {R"({"request":"not json"})", std::nullopt},
        // No brace in the text, only an escape that reads as one: still searched.
        {R"({"request":"\"\\u007b\\\"draftId\\\":\\\"esc\\\"}\""})", "esc"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(draft_id_in_json(json::parse(c.value)), c.id) << c.value;
    }
}

TEST(Contains, finds_needles_at_every_position_of_the_wide_scan) {
    const std::string needle = "Draft.Notify";
    for (std::size_t size = 0; size < 70; ++size) {
        for (std::size_t at = 0; at + needle.size() <= size; ++at) {
            std::string text(size, 'D');  // many first-byte candidates that fail
            text.replace(at, needle.size(), needle);
            ASSERT_TRUE(contains(text, needle)) << size << " " << at;
        }
        const std::string near_miss = std::string(size, 'D') + "Draft.Notif";
        ASSERT_FALSE(contains(near_miss, needle)) << size;
    }
    EXPECT_TRUE(contains("ab", "ab"));
    EXPECT_FALSE(contains("a", "ab"));
    EXPECT_TRUE(contains("xyz", "z"));
    EXPECT_TRUE(contains("xyz", ""));
}

// Every flag of the one-pass scan must be the substring test of its keyword (of any of its texts,
// for a flag that several set), wherever the keyword sits against the 16-byte blocks, and near
// misses that share its anchor bytes count not.
TEST(ScanLineKeys, each_flag_is_the_substring_test_at_every_position) {
    const std::vector<std::pair<std::string, bool LineKeys::*>> keywords = {
        {R"("PackCards")", &LineKeys::pack_cards},
        {R"("constructedSeasonOrdinal")", &LineKeys::constructed_ordinal},
        {R"("Courses")", &LineKeys::courses},
        {R"("CourseId")", &LineKeys::course_id},
        {R"("CourseDeck")", &LineKeys::course_deck},
        {R"("MainDeck")", &LineKeys::main_deck},
        {R"("deckCards")", &LineKeys::deck_cards},
        {"MatchGameRoomStateType_", &LineKeys::room_state},
        {"greToClientEvent", &LineKeys::gre_event},
        {"gameStateMessage", &LineKeys::game_state},
        {"DraftPack", &LineKeys::draft_pack},
        {"BotDraftDraftPick", &LineKeys::bot_pick},
        {"EventPlayerDraftMakePick", &LineKeys::player_pick},
        {"Event_PlayerDraftMakePick", &LineKeys::player_pick_},
        {"Draft.Notify", &LineKeys::notify},
        {"EventJoin", &LineKeys::event_join},
        {"Event_Join", &LineKeys::event_join_},
        {"MatchGameRoomStateType_Playing", &LineKeys::room_playing},
        {"MatchGameRoomStateType_MatchCompleted", &LineKeys::room_completed},
        {"MatchGameRoomStateType_Concluded", &LineKeys::room_concluded},
        {R"("limitedSeasonOrdinal")", &LineKeys::limited_ordinal},
        {R"(\u)", &LineKeys::backslash_u},
        {"Retrieving asset manifest", &LineKeys::client_loading},
        {"AssetBundleProvisioner:GetAvailableManifests", &LineKeys::client_loading},
        {"[Manifest]GET manifest pointer", &LineKeys::client_loading},
        {"Manifest download complete", &LineKeys::client_loading},
        {R"("DraftStatus":"Completed")", &LineKeys::draft_completion},
        {R"(DraftStatus\":\"Completed\")", &LineKeys::draft_completion},
        {"==> DraftCompleteDraft", &LineKeys::draft_completion},
        {"==> Draft_CompleteDraft", &LineKeys::draft_completion}};
    const auto expected = [&](const std::string& line) {
        LineKeys keys;
        for (const auto& [keyword, flag] : keywords) {
            keys.*flag = keys.*flag || line.find(keyword) != std::string::npos;
        }
        return keys;
    };
    // Every anchor, and pairs that share a bucket of the wide scan with one, but no keyword.
    const std::string filler = R"("C"CoDrJokCdSnDmSoCeMrDtDt.tPt \otS=>evtB]Gdo)";
    for (const auto& [keyword, flag] : keywords) {
        // Past 64 bytes the scan takes 32 positions at a time where the processor can.
        for (std::size_t size = keyword.size(); size < 110; ++size) {
            for (std::size_t at = 0; at + keyword.size() <= size; ++at) {
                std::string line;
                while (line.size() < size) line += filler;
                line.resize(size);
                line.replace(at, keyword.size(), keyword);
                ASSERT_EQ(scan_line_keys(line), expected(line)) << line;
                // One byte short at the end: no longer there.
                const std::string cut = line.substr(0, at + keyword.size() - 1);
                ASSERT_EQ(scan_line_keys(cut), expected(cut)) << cut;
            }
        }
    }
    // Any one byte of a keyword changed: no longer there.
    for (const auto& [keyword, flag] : keywords) {
        for (std::size_t at = 0; at < keyword.size(); ++at) {
            std::string near = keyword;
            near[at] = near[at] == '#' ? '%' : '#';
            const std::string line = filler + near + filler;
            ASSERT_EQ(scan_line_keys(line), expected(line)) << line;
        }
    }
    EXPECT_EQ(scan_line_keys(""), LineKeys{});
    EXPECT_EQ(scan_line_keys(filler + filler + filler), LineKeys{});
    std::string every;
    for (const auto& [keyword, flag] : keywords) every += filler + keyword;
    const LineKeys all = scan_line_keys(every);
    for (const auto& [keyword, flag] : keywords) EXPECT_TRUE(all.*flag) << keyword;
}

TEST(ContainsUnicodeEscape, sees_escapes_but_not_escaped_backslashes) {
    EXPECT_TRUE(contains_unicode_escape(R"({"\u0043ourseId":1})"));
    EXPECT_TRUE(contains_unicode_escape(R"({"a\\\u0043":1})"));
    EXPECT_FALSE(contains_unicode_escape(R"({"a\\u0043":1})"));
    EXPECT_FALSE(contains_unicode_escape(R"({"a":"\n"} \)"));
}

TEST(ParseLogJson, refuses_nesting_deeper_than_the_limit) {
    const auto nested = [](int depth) {
        return std::string(depth, '[') + std::string(depth, ']');
    };
    EXPECT_TRUE(parse_log_json(nested(128)).has_value());
    EXPECT_FALSE(parse_log_json(nested(129)).has_value());
    EXPECT_FALSE(parse_log_json("{\"a\":1} trailing").has_value());
}

// The value's text with each number's kind: u (unsigned), i (signed) or f (fraction).
std::string with_kinds(const json& value) {
    switch (value.type()) {
    case json::value_t::number_unsigned: return "u" + value.dump();
    case json::value_t::number_integer: return "i" + value.dump();
    case json::value_t::number_float: return "f" + value.dump();
    case json::value_t::array: {
        std::string out = "[";
        for (const json& item : value) out += with_kinds(item) + ",";
        return out + "]";
    }
    case json::value_t::object: {
        std::string out = "{";
        for (const auto& [key, item] : value.items()) out += key + ":" + with_kinds(item) + ",";
        return out + "}";
    }
    default: return value.dump();
    }
}

// The fast reader and the tree reader give the same value, or both refuse, on the texts where
// the two engines differ most: number kinds and ranges, repeated keys, escapes, bytes, depth.
TEST(ParseLogJson, fast_and_tree_readers_agree) {
    const auto nested = [](int depth) {
        return std::string(depth, '[') + std::string(depth, ']');
    };
    const std::string texts[] = {
        "[0,-0,-0.0,-0e0,1.0,1E2,-1,0.1e1,1e-400]",
        "[-0]",
        R"({"a":-0})",
        R"({"d":"2026-03-02 -0","n":[-0 ,1]})",
        // Past the first blocks of 16 bytes, and across a block's end.
        R"({"id":"6f1a3c2e-7b4d-4e5f-9a8b-0c1d2e3f4a5b","n":[1,2,3,4,5,6,7,8,-0]})",
        R"({"a":"123456789","n":-0,"b":"x-0y-0.5,-01"})",
        R"(["12345678901",-0,1,2,3,4,5,6])",
        "[9223372036854775807,9223372036854775808,18446744073709551615]",
        "[18446744073709551616]",
        "[-9223372036854775808,-9223372036854775809]",
        "[99999999999999999999999999]",
        "[1e400]",
        "[1.5x]",
        "6f1a3c2e-7b4d-4e5f-9a8b-0c1d2e3f4a5b",
        "[1234567890123456789012.5]",
        "[-1234567890123456789,12345678901234567890,123456789012345678901]",
        R"({"a":1,"b":{"x":1},"a":{"c":2},"b":3})",
        R"({"k":[1],"k":[2,3]})",
        R"({"id":"kept","request":"x","request":"y","z":{"a":0,"k":1,"k":2}})",
        R"(["\ud83d\ude00","\u00e9","\/","\u0000x"])",
        R"(["\ud800"])",
        R"(["\udc00"])",
        R"(["\ud800\u0041"])",
        "[\"\xc3\xa9\"]",
        "[\"\xff\"]",
        "[\"\xed\xa0\x80\"]",
        "[\"\xc0\x80\"]",
        std::string("[1]\0", 4),
        std::string("[\"a\0b\"]", 7),
        "[1,]",
        "{\"a\":1} trailing",
        "  {\"a\" : [ true , false , null ] }  ",
        "",
        "[01]",
        nested(128),
        nested(129),
        "{\"a\":" + nested(127) + "}",
        "{\"a\":" + nested(128) + "}",
    };
    for (const std::string& text : texts) {
        const auto fast = parse_log_json(text);
        std::optional<json> tree;
        {
            const ReferenceJsonScope reference;
            tree = parse_log_json(text);
        }
        ASSERT_EQ(fast.has_value(), tree.has_value()) << text;
        if (!fast) continue;
        // Numbers compare equal across kinds, so the kinds are compared as well.
        EXPECT_EQ(*fast, *tree) << text;
        EXPECT_EQ(with_kinds(*fast), with_kinds(*tree)) << text;
    }
    // A repeated key: the last one stays, with its whole value.
    EXPECT_EQ(*parse_log_json(R"({"a":1,"b":{"x":1},"a":{"c":2},"b":3})"),
              json::parse(R"({"a":{"c":2},"b":3})"));
    // Members before the first repeated one stay whole.
    EXPECT_EQ(*parse_log_json(R"({"id":"kept","request":"x","request":"y"})"),
              json::parse(R"({"id":"kept","request":"y"})"));
    const auto zeros = parse_log_json("[0,-0]");
    ASSERT_TRUE(zeros);
    EXPECT_TRUE((*zeros)[0].is_number_unsigned());
    EXPECT_TRUE((*zeros)[1].is_number_float());
}

// A shallow key beside a deeper one of the same name: the shallow one wins wherever it stands in
// key order, and among deeper ones the first member in key order wins.
TEST(FindField, a_shallow_key_wins_over_a_deeper_one_in_a_parsed_line) {
    const auto value = parse_first_object(
        R"(x {"a":{"EventName":"deep_a"},"z":{"y":{"EventName":"deeper"}},"EventName":"top"})");
    ASSERT_TRUE(value);
    EXPECT_EQ(*find_field(*value, "EventName"), "top");
    const auto nested = parse_first_object(
        R"({"b":{"EventName":"deep_b"},"a":{"x":{"EventName":"deep_a"}}})");
    ASSERT_TRUE(nested);
    EXPECT_EQ(*find_field(*nested, "EventName"), "deep_a");
}

// Seven-byte keys are settled from two words; every spelling of the word in any case reads, and
// no other byte stands in for a letter or an underscore.
TEST(DraftIdInJson, seven_byte_keys_are_the_word_in_any_case) {
    const std::pair<const char*, bool> keys[] = {
        {"draftId", true},  {"DRAFTID", true},  {"dRaFtId", true},  {"draftid", true},
        {"draf_id", false}, {"draftix", false}, {"xraftid", false}, {"DRAFTI\x7f", false},
        {"draft@d", false}, {"drafti", false},  {"_draftid", true}, {"draftid_", true},
    };
    for (const auto& [key, is_id] : keys) {
        const json value = json::object({{key, "v"}});
        EXPECT_EQ(draft_id_in_json(value), is_id ? std::optional<std::string>("v") : std::nullopt)
            << key;
    }
}

// Lines built from the scan's anchor pairs, pairs that share a bucket of the wide scan with one,
// cut and whole keywords, in every mix and length up to several blocks: each flag must be the
// substring test of its keyword.
TEST(ScanLineKeys, flags_are_substring_tests_among_anchor_pairs_and_cut_keywords) {
    const std::vector<std::string> keywords = {
        R"("PackCards")", R"("constructedSeasonOrdinal")", R"("Courses")", R"("CourseId")",
        R"("CourseDeck")", R"("MainDeck")", R"("deckCards")", "MatchGameRoomStateType_",
        "greToClientEvent", "gameStateMessage", "DraftPack", "BotDraftDraftPick",
        "EventPlayerDraftMakePick", "Event_PlayerDraftMakePick", "Draft.Notify", "EventJoin",
        "Event_Join", "MatchGameRoomStateType_Playing", "MatchGameRoomStateType_MatchCompleted",
        "MatchGameRoomStateType_Concluded", R"("limitedSeasonOrdinal")", R"(\u)"};
    std::vector<std::string> pieces = {"kC", "nO", "rs", "nD", "hG", "tE", "eM", "tP", "rD",
                                       "t.", "Jo", "\\", "u", "hM", "eG", "ks", "rC", "tU",
                                       "rO", "~D", "t@", "x", " ", "\xC3\xA9", "\n"};
    for (const std::string& keyword : keywords) {
        pieces.push_back(keyword);
        pieces.push_back(keyword.substr(0, keyword.size() - 1));
        pieces.push_back(keyword.substr(1));
    }
    std::uint32_t state = 12345;
    const auto next = [&](std::uint32_t bound) {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % bound;
    };
    for (int round = 0; round < 4000; ++round) {
        std::string line;
        const std::size_t size = next(300);
        while (line.size() < size) line += pieces[next(static_cast<std::uint32_t>(pieces.size()))];
        const LineKeys keys = scan_line_keys(line);
        const auto flags = std::bit_cast<std::array<bool, sizeof(LineKeys)>>(keys);
        for (std::size_t k = 0; k < keywords.size(); ++k) {
            ASSERT_EQ(flags[k], line.find(keywords[k]) != std::string::npos)
                << keywords[k] << " in " << line;
        }
    }
}

// The nodes of a plain reading as a tree, to compare with the tree reader's value.
json plain_tree(const plain_json::Node* node) {
    switch (node->type) {
    case plain_json::Type::String: return std::string(plain_json::string_of(node));
    case plain_json::Type::Integer:
        if (node->number >= 0) return static_cast<std::uint64_t>(node->number);
        return node->number;
    case plain_json::Type::Literal: return json::parse(plain_json::string_of(node));
    case plain_json::Type::Array: {
        json array = json::array();
        for (auto at = node + 1; at < plain_json::next(node); at = plain_json::next(at)) {
            array.push_back(plain_tree(at));
        }
        return array;
    }
    case plain_json::Type::Object: {
        json object = json::object();
        for (auto at = node + 1; at < plain_json::next(node); at = plain_json::next(at + 1)) {
            object[std::string(plain_json::string_of(at))] = plain_tree(at + 1);
        }
        return object;
    }
    }
    return nullptr;
}

// Plainly written text reads to the tree reader's value, kinds of number included; anything
// else (escapes, bytes past ASCII, -0, 19 digits, fractions, deep nesting, bad syntax) is left to
// the general readers, whatever they make of it.
TEST(PlainJson, reads_plain_text_as_the_tree_does_and_leaves_the_rest) {
    const auto nested = [](int depth) {
        return std::string(static_cast<std::size_t>(depth), '[') +
               std::string(static_cast<std::size_t>(depth), ']');
    };
    const std::pair<std::string, bool> cases[] = {
        {R"({"a":"x","b":[1,-2,0,{"c":null}],"d":{},"e":[],"f":true,"g":false})", true},
        {" \t{ \"a\" : [ 1 , 2 ] ,\r\n\"b\":\"\" } \n", true},
        {R"({"a":1,"b":2,"a":{"c":3}})", true},
        {R"({"n":999999999999999999,"m":-999999999999999999})", true},
        {R"("text")", true},
        {"17", true},
        {nested(64), true},
        {nested(65), false},
        {R"({"n":1000000000000000000})", false},
        {R"({"n":-0})", false},
        {R"({"n":01})", false},
        {R"({"n":1.5})", false},
        {R"({"n":1e5})", false},
        {R"({"n":1E5})", false},
        {R"({"n":-})", false},
        {R"({"s":"a\"b"})", false},
        {R"({"s":"\u0041"})", false},
        {"{\"s\":\"caf\xc3\xa9\"}", false},
        {"{\"s\":\"a\tb\"}", false},
        {R"({"a":1,})", false},
        {R"([1,])", false},
        {R"({"a" 1})", false},
        {R"({a:1})", false},
        {R"({"a":1} x)", false},
        {R"({"a":1)", false},
        {R"({"a":tru})", false},
        {R"({"a":truex})", false},
        {R"({"a":nul})", false},
        {"", false},
    };
    for (const auto& [text, plain] : cases) {
        const plain_json::Node* const node = plain_json::read(text);
        ASSERT_EQ(node != nullptr, plain) << text;
        if (node == nullptr) continue;
        const ReferenceJsonScope reference;
        const auto tree = parse_log_json(text);
        ASSERT_TRUE(tree.has_value()) << text;
        const json read = plain_tree(node);
        EXPECT_EQ(read, *tree) << text;
        EXPECT_EQ(read.dump(), tree->dump()) << text;
    }
}

// The member pre-check: only strings at the first object's top level count, an escaped one may
// be any key, and an object that never closes is left to the reading.
TEST(MayHaveMember, sees_only_the_first_objects_own_keys) {
    const std::pair<std::string_view, bool> cases[] = {
        {R"(<== Event_Join(1) {"Course":{"CourseId":"x","InternalEventName":"E"}})", false},
        {R"(x {"Course":1,"CourseId":"x"})", true},
        {R"({"a":["CourseId"],"b":[{"CourseId":1}]})", false},
        {R"({"a":"}{\"CourseId\"","b":2})", true},
        {R"({"a":"}{ CourseId ","b":{"CourseId":2}})", false},
        {R"({"a":{"b":1}} {"CourseId":1})", false},
        {R"({"Cours\u0065Id":1})", true},
        {R"({"a":"CourseId"})", true},
        {R"({"a":{"b":1})", true},
        {R"({"a":"open)", true},
        {R"(no object "CourseId")", false},
        {R"({"courseid":1,"CourseIdx":2})", false},
    };
    for (const auto& [line, may] : cases) {
        EXPECT_EQ(line_dom::may_have_member(line, {"CourseId"}), may) << line;
    }
    EXPECT_TRUE(line_dom::may_have_member(R"({"a":1,"Courses":[]})", {"CourseId", "Courses"}));
}

}  // namespace
}  // namespace tavo_log
