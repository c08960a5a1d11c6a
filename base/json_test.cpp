/*
 * Pins down the JSON layer from text to tree, from tree to typed values, and back to text. Most
 * tests are tables that reduce an outcome to one string, a fixed word for success or the full
 * error message, so wording and position are both part of the contract. The sample record `Entry`
 * is read under each strictness to show which faults a mode forgives. The writing tests then check
 * that output is stable, limited in depth and readable by the same parser.
 */
#include "base/json.hpp"

#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

namespace tavo_base::json {
namespace {

// Folds success into the word "accepted", so that good and bad texts can share one comparison.
std::string parse_error_of(std::string_view text, const ParseOptions& options = {}) {
    const auto node = parse_node(text, options);
    return node ? std::string("accepted") : node.error();
}

// Repeats `open` and `close` around `middle`: nested(2, "[", "]") gives [[]]. A container passed
// as `middle` adds one more level to the depth.
std::string nested(std::size_t depth, std::string_view open, std::string_view close,
                   std::string_view middle = "") {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += open;
    text += middle;
    for (std::size_t i = 0; i < depth; ++i) text += close;
    return text;
}

TEST(JsonParse, RefusesBadTextWithPosition) {
    struct Case {
        std::string text;
        std::string error;
    };
    // Columns start at 1 and count bytes, not characters. A repeated key is reported at its
    // closing quote: in {"a":1,"a":2} the second `a` ends in column 10. Empty text gives column 0,
    // as no byte was read. In the surrogate case the first byte is a legal lead byte, so the error
    // stands at the second one, column 3. The texts with a NUL pass their length explicitly (7 + 1
    // + 7 = 15), since a plain literal would be cut at the NUL.
    const std::vector<Case> cases = {
        {R"({"a":1,"a":2})", "duplicate field `a` at line 1 column 10"},
        {R"({"x":{"deck":1,"b":2,"deck":3}})", "duplicate field `deck` at line 1 column 27"},
        {"[1] x", "trailing characters at line 1 column 5"},
        {"{} {}", "trailing characters at line 1 column 4"},
        {"1e400", "number out of range at line 1 column 5"},
        {"[-1e400]", "number out of range at line 1 column 7"},
        {"\"a\xff\"", "invalid UTF-8 at line 1 column 3"},
        {"\"\xc0\xaf\"", "invalid UTF-8 at line 1 column 2"},  // overlong '/'
        {"\"\xed\xa0\x80\"", "invalid UTF-8 at line 1 column 3"},  // surrogate
        {"\xff", "expected value at line 1 column 1"},
        {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"[1,]", "expected value at line 1 column 4"},
        {"{\n  \"a\": x}", "expected value at line 2 column 8"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1 \"b\"}", "expected `,` or `}` at line 1 column 10"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {nested(129, "[", "]"), "recursion limit exceeded at line 1 column 129"},
        // The parser underneath stops at a NUL byte; what follows must not pass unseen.
        {std::string("{\"a\":1}\0{\"b\":2}", 15), "trailing characters at line 1 column 8"},
        {std::string("[1]\n \0", 6), "trailing characters at line 2 column 2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_error_of(c.text), c.error) << c.text;
    }
}

TEST(JsonParse, DepthLimit) {
    EXPECT_EQ(parse_error_of(nested(128, "[", "]")), "accepted");
    // 127 objects around an empty one make 128 levels, exactly the limit.
    EXPECT_EQ(parse_error_of(nested(127, "{\"a\":", "}", "{}")), "accepted");
    // Each opening piece takes 5 bytes, so 128 of them fill 640 columns and the brace of level 129
    // stands in column 641.
    EXPECT_EQ(parse_error_of(nested(128, "{\"a\":", "}", "{}")),
              "recursion limit exceeded at line 1 column 641");
    // Deep input is refused long before the end, without recursion in the parser.
    EXPECT_EQ(parse_error_of(nested(100000, "[", "]")),
              "recursion limit exceeded at line 1 column 129");
    // None of these brackets is closed, yet the depth error comes first because the limit is met
    // before the end of the text.
    EXPECT_EQ(parse_error_of(std::string(100000, '[')),
              "recursion limit exceeded at line 1 column 129");
    EXPECT_EQ(parse_error_of(nested(3, "[", "]"), ParseOptions{.max_depth = 2}),
              "recursion limit exceeded at line 1 column 3");
}

TEST(JsonParse, ValueLimitBoundsAWideTextBeforeItIsBuilt) {
    // Scalars, arrays and objects each count; the limit holds wherever the value stands.
    EXPECT_EQ(parse_error_of("[1,2,3]", ParseOptions{.max_values = 4}), "accepted");
    // The array itself is the first value, so the number 4 is the fifth. It stands in column 8,
    // and the error is reported one column after it.
    EXPECT_EQ(parse_error_of("[1,2,3,4]", ParseOptions{.max_values = 4}),
              "too many values (more than 4) at line 1 column 9");
    // The outer object and `{}` use up the limit of 2; the array is the third value and is refused
    // at its opening bracket, column 13.
    EXPECT_EQ(parse_error_of("{\"a\":{},\"b\":[]}", ParseOptions{.max_values = 2}),
              "too many values (more than 2) at line 1 column 13");
    // With a limit of 1000 the array and 999 zeros fit. The thousandth zero stands in column 2000,
    // so the error at 2001 shows that parsing stopped there and not after two million values.
    std::string wide = "[";
    for (int i = 0; i < 2'000'000; ++i) wide += "0,";
    wide += "0]";
    EXPECT_EQ(parse_error_of(wide, ParseOptions{.max_values = 1000}),
              "too many values (more than 1000) at line 1 column 2001");
}

TEST(JsonParse, KeepsIntegersApartFromFractions) {
    const auto node = parse_node(" [12.0, 12, -1, 18446744073709551615, -0, \"\\u00e9\"]\n");
    ASSERT_TRUE(node) << node.error();
    const auto& items = node->items;
    ASSERT_EQ(items.size(), 6u);
    EXPECT_EQ(items[0].kind, Kind::Float);
    // A non-negative integer is UInt and a negative one Int, so the whole u64 range fits without
    // loss.
    EXPECT_EQ(items[1].kind, Kind::UInt);
    EXPECT_EQ(items[2].kind, Kind::Int);
    EXPECT_EQ(items[3].unsigned_, std::numeric_limits<std::uint64_t>::max());
    // An integer has no negative zero, so -0 is kept as a Float to preserve its sign. Reading it
    // as an integer therefore fails, as the table in ValueTypes shows.
    EXPECT_EQ(items[4].kind, Kind::Float);
    EXPECT_TRUE(std::signbit(items[4].number));
    // The escape is decoded while parsing; the node holds the two UTF-8 bytes of the character.
    EXPECT_EQ(items[5].string, "\xc3\xa9");
    // A node's position is its last byte, for a scalar as for a container. The leading space
    // counts as column 1, and the newline after the array does not move the position.
    EXPECT_EQ(items[1].pos.column, 10u);  // the last digit
    EXPECT_EQ(node->pos.column, 51u);     // the closing bracket

    const auto value = parse("{\"b\":[12.0,-2],\"a\":null}");
    ASSERT_TRUE(value) << value.error();
    EXPECT_TRUE((*value)["b"][0].is_number_float());
    // The fraction survives the conversion to nlohmann::json, so 12.0 is not shortened to 12. Keys
    // come out sorted because that type stores objects in a sorted map.
    EXPECT_EQ(value->dump(), "{\"a\":null,\"b\":[12.0,-2]}");
}

TEST(JsonParse, LenientDuplicatesKeepTheLast) {
    const auto node = parse_node(R"({"a":1,"b":2,"a":3})", ParseOptions{.allow_duplicate_keys = true});
    ASSERT_TRUE(node) << node.error();
    // The later `a` replaces the earlier one instead of being added, which leaves two members from
    // three.
    ASSERT_EQ(node->members.size(), 2u);
    EXPECT_EQ(node->find("a")->unsigned_, 3u);
    EXPECT_EQ(node->find("b")->unsigned_, 2u);
}

// Each instantiation has the same signature whatever T is, so a table row can name its target type
// as a plain function. The value read is dropped, and only success or the error remains.
template <class T>
std::string read_outcome(const Node& node) {
    const auto value = read<T>(node);
    return value ? std::string("ok") : value.error();
}

TEST(JsonRead, ValueTypes) {
    struct Case {
        std::string text;
        std::function<std::string(const Node&)> read;
        std::string outcome;
    };
    // "Invalid type" means the wrong kind of value, "invalid value" the right kind outside the
    // target's range. A fraction is never an integer, not even 12.0, while the integer 4 is
    // accepted as a floating point number. Several rows sit right at a bound: 4294967296 is one
    // above the largest u32, and -9223372036854775808 is the smallest i64 and passes, while the
    // same digits without the sign are one too many. An optional adds nothing to the message: a
    // string in it fails with "expected u32".
    const std::vector<Case> cases = {
        {"12.0", read_outcome<std::uint32_t>,
         "invalid type: floating point `12.0`, expected u32 at line 1 column 4"},
        {"4", read_outcome<double>, "ok"},
        {"4", read_outcome<float>, "ok"},
        {"-1", read_outcome<std::uint32_t>,
         "invalid value: integer `-1`, expected u32 at line 1 column 2"},
        {"4294967296", read_outcome<std::uint32_t>,
         "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
        {"256", read_outcome<std::uint8_t>, "invalid value: integer `256`, expected u8 at line 1 column 3"},
        {"18446744073709551615", read_outcome<std::uint64_t>, "ok"},
        {"-0", read_outcome<std::uint32_t>,
         "invalid type: floating point `-0.0`, expected u32 at line 1 column 2"},
        {"-9223372036854775808", read_outcome<std::int64_t>, "ok"},
        {"9223372036854775808", read_outcome<std::int64_t>,
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"},
        {"-2147483649", read_outcome<std::int32_t>,
         "invalid value: integer `-2147483649`, expected i32 at line 1 column 11"},
        {"\"4\"", read_outcome<double>, "invalid type: string \"4\", expected f64 at line 1 column 3"},
        {"1e300", read_outcome<float>,
         "invalid value: floating point `1e+300`, expected f32 at line 1 column 5"},
        {"true", read_outcome<std::int64_t>,
         "invalid type: boolean `true`, expected i64 at line 1 column 4"},
        {"null", read_outcome<std::string>, "invalid type: null, expected a string at line 1 column 4"},
        {"1.5", read_outcome<std::string>,
         "invalid type: floating point `1.5`, expected a string at line 1 column 3"},
        {"[1]", read_outcome<bool>, "invalid type: sequence, expected a boolean at line 1 column 3"},
        {"{}", read_outcome<std::vector<std::uint32_t>>,
         "invalid type: map, expected a sequence at line 1 column 2"},
        {"[1,\"x\"]", read_outcome<std::vector<std::uint32_t>>,
         "invalid type: string \"x\", expected u32 at line 1 column 6"},
        {"5", read_outcome<std::map<std::string, bool>>,
         "invalid type: integer `5`, expected a map at line 1 column 1"},
        {"{\"k\":[true,false]}", read_outcome<std::map<std::string, std::vector<bool>>>, "ok"},
        {"null", read_outcome<std::optional<std::uint32_t>>, "ok"},
        {"\"a\\\"\\n\"", read_outcome<std::optional<std::uint32_t>>,
         "invalid type: string \"a\\\"\\n\", expected u32 at line 1 column 7"},
    };
    for (const auto& c : cases) {
        const auto node = parse_node(c.text);
        ASSERT_TRUE(node) << c.text << ": " << node.error();
        EXPECT_EQ(c.read(*node), c.outcome) << c.text;
    }
    // The table sees only success, so the converted values are checked here: an integer widened to
    // double, and the largest u64, which a detour through double would round.
    EXPECT_EQ(*read<double>(*parse_node("4")), 4.0);
    EXPECT_EQ(*read<std::uint64_t>(*parse_node("18446744073709551615")),
              std::numeric_limits<std::uint64_t>::max());
}

// A strict record in the manner of every record reader.
struct Entry {
    std::string card_key;
    std::vector<std::uint32_t> arena_ids;

    // Takes the strictness as a parameter so that one set of field rules can be tried in every
    // mode.
    static Result<Entry> read_with(const Node& node, Strictness strictness) {
        // The order of the names matters in the array form: ["abc",[1,2]] gives its first element
        // to `card_key` and its second to `arena_ids`.
        const auto in = TAVO_TRY(ObjectReader::open(node, "Entry", {"card_key", "arena_ids"},
                                                    strictness, AllowArrayForm::Yes));
        Entry entry;
        entry.card_key = TAVO_TRY(in.get<std::string>("card_key"));
        // An absent list reads as empty, but in strict mode a null one is an error.
        entry.arena_ids = TAVO_TRY(in.get_or<std::vector<std::uint32_t>>("arena_ids", {}));
        TAVO_TRY(in.finish());
        return entry;
    }
    // This is the function the generic reader looks for, which lets `Entry` be read alone or as
    // the element of a vector.
    static Result<Entry> read_json(const Node& node) { return read_with(node, Strictness::Strict); }
};

TEST(JsonRead, StrictRecordMessages) {
    struct Case {
        std::string text;
        std::string outcome;
    };
    // A missing field has no place of its own, so it is reported at the record's last byte: column
    // 22 for the object without `card_key`, column 2 for []. An unknown field is reported at the
    // closing quote of its key. An array shorter than the field list leaves the rest absent, so
    // ["abc"] passes thanks to the default of `arena_ids`, while an array of 3 is refused for its
    // length.
    const std::vector<Case> cases = {
        {R"({"card_key":"abc","arena_ids":[1,2]})", "ok"},
        {R"({"card_key":"abc"})", "ok"},
        {R"(["abc",[1,2]])", "ok"},
        {R"({"arena_ids":[1,2,34]})", "missing field `card_key` at line 1 column 22"},
        {R"({"card_key":5,"arena_ids":[]})",
         "invalid type: integer `5`, expected a string at line 1 column 13"},
        {R"({"card_key":"a","arena_ids":null})",
         "invalid type: null, expected a sequence at line 1 column 32"},
        {R"({"card_key":"a","notes":1})",
         "unknown field `notes`, expected one of `card_key`, `arena_ids` at line 1 column 23"},
        {"\"abc\"", "invalid type: string \"abc\", expected struct Entry at line 1 column 5"},
        {R"(["abc"])", "ok"},
        {R"([])", "missing field `card_key` at line 1 column 2"},
        {R"(["abc",[],3])", "invalid length 3, expected struct Entry with 2 elements at line 1 column 12"},
    };
    for (const auto& c : cases) {
        const auto node = parse_node(c.text);
        ASSERT_TRUE(node) << c.text << ": " << node.error();
        EXPECT_EQ(read_outcome<Entry>(*node), c.outcome) << c.text;
    }
    // Each element chooses its own form, so arrays and objects may be mixed in one list.
    const auto list = read<std::vector<Entry>>(*parse_node(R"([["a",[7]],{"card_key":"b"}])"));
    ASSERT_TRUE(list) << list.error();
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].arena_ids, std::vector<std::uint32_t>{7});
    EXPECT_EQ((*list)[1].card_key, "b");
}

// `parse_record_node` leaves repeated keys in the tree, so each reader decides what they mean. A
// record reader objects only when it looks up a repeated field. That is why `skip` may occur
// twice, and may hold repeats inside, while a second `card_key` is an error.
TEST(JsonRead, RecordDuplicateKeysPerValue) {
    struct Case {
        std::string text;
        std::string outcome;
    };
    // Entry (lenient) reads `card_key` and `arena_ids`; `skip` is a member it does not read.
    const std::vector<Case> cases = {
        {R"({"card_key":"a","skip":{"x":1,"x":[{"y":1,"y":2}]},"skip":3})", "ok"},
        {R"({"card_key":"a","card_key":"b"})", "duplicate field `card_key` at line 1 column 26"},
        {R"({"arena_ids":[],"card_key":"a","arena_ids":[1]})",
         "duplicate field `arena_ids` at line 1 column 42"},
    };
    for (const auto& c : cases) {
        const auto node = parse_record_node(c.text);
        ASSERT_TRUE(node) << c.text << ": " << node.error();
        // Lenient mode forgives types, not repeats: the duplicate error comes from the lookup and
        // is not turned into an absent field.
        const auto entry = Entry::read_with(*node, Strictness::Lenient);
        EXPECT_EQ(entry ? std::string("ok") : entry.error(), c.outcome) << c.text;
        // Without the record rule the whole text is refused at its first repeated key.
        EXPECT_NE(parse_error_of(c.text), "accepted") << c.text;
    }

    // A map refuses a repeated key; a value read whole keeps the last.
    const auto map_node = parse_record_node(R"({"a":1,"b":2,"a":3})");
    ASSERT_TRUE(map_node);
    using Counts = std::map<std::string, int>;
    // The same node is read twice with different results: here the second `a` is refused at its
    // closing quote, column 16, while the whole-value read below yields 3 for it.
    EXPECT_EQ(read_outcome<Counts>(*map_node), "duplicate field `a` at line 1 column 16");
    const auto value = read<nlohmann::json>(*map_node);
    ASSERT_TRUE(value);
    EXPECT_EQ(*dump(*value), R"({"a":3,"b":2})");
    // Repeats are folded at every level. The second `k` replaces the number 1 with an object, and
    // within that object the second `z` wins.
    const auto nested = parse(R"({"v":{"k":1,"k":{"z":2,"z":3}}})",
                              ParseOptions{.keep_duplicate_keys = true});
    ASSERT_TRUE(nested) << nested.error();
    EXPECT_EQ(*dump(*nested), R"({"v":{"k":{"z":3}}})");
}

TEST(JsonRead, UnknownFieldWithOneOrNoFields) {
    const auto node = parse_node(R"({"b":1})");
    ASSERT_TRUE(node);
    // The unknown member already fails `open`, before any field is asked for. The wording depends
    // on how many fields are declared: one is named directly, none has its own sentence, and two
    // or more are listed after "one of".
    const auto one = ObjectReader::open(*node, "One", {"a"});
    EXPECT_EQ(one.error(), "unknown field `b`, expected `a` at line 1 column 4");
    const auto none = ObjectReader::open(*node, "None", {});
    EXPECT_EQ(none.error(), "unknown field `b`, there are no fields at line 1 column 4");
    // The array form has to be allowed explicitly; by default an array is simply the wrong type.
    // The parsed node is a temporary that ends with this statement, so only the error is used
    // afterwards.
    const auto array = ObjectReader::open(*parse_node("[1]"), "One", {"a"});
    EXPECT_EQ(array.error(), "invalid type: sequence, expected struct One at line 1 column 3");
}

TEST(JsonRead, IgnoreUnknownSkipsUndeclaredMembersButKeepsTypesStrict) {
    struct Case {
        std::string text;
        std::string outcome;
    };
    const std::vector<Case> cases = {
        {R"({"card_key":"a","notes":{"deep":[1]},"arena_ids":[3]})", "ok"},
        {R"({"card_key":"a","arena_ids":"many"})",
         "invalid type: string \"many\", expected a sequence at line 1 column 34"},
        {R"({"card_key":"a","card_key":"b"})", "duplicate field `card_key` at line 1 column 26"},
        {R"(["abc",[],3])",
         "invalid length 3, expected struct Entry with 2 elements at line 1 column 12"},
    };
    for (const auto& c : cases) {
        const auto node = parse_record_node(c.text);
        ASSERT_TRUE(node) << c.text << ": " << node.error();
        // This mode differs from Strict in skipping `notes`, and from Lenient in still refusing
        // the string given for `arena_ids`. An overlong array stays an error, since its extra
        // element has no name to be skipped by.
        const auto entry = Entry::read_with(*node, Strictness::IgnoreUnknown);
        EXPECT_EQ(entry ? std::string("ok") : entry.error(), c.outcome) << c.text;
    }
}

TEST(JsonRead, LenientRecordTreatsOtherTypesAsAbsent) {
    const auto node = parse_node(R"({"card_key":"x","arena_ids":"many","extra":{"deep":[1]},"n":null})");
    ASSERT_TRUE(node);
    // The string under `arena_ids` is not a sequence, so `get_or` falls back to the empty vector
    // instead of failing.
    const auto entry = Entry::read_with(*node, Strictness::Lenient);
    ASSERT_TRUE(entry) << entry.error();
    EXPECT_EQ(entry->card_key, "x");
    EXPECT_TRUE(entry->arena_ids.empty());

    const auto in = ObjectReader::open(*node, "Loose", {"card_key", "arena_ids", "n"},
                                       Strictness::Lenient);
    ASSERT_TRUE(in);
    // `card_key` is present but is no number, so the lenient reader calls it missing and gives the
    // end of the record, column 65, instead of the string's own position.
    EXPECT_EQ(in->get<std::uint32_t>("card_key").error(), "missing field `card_key` at line 1 column 65");
    EXPECT_EQ(*in->get_optional<std::uint32_t>("arena_ids"), std::nullopt);
    // Null is just another wrong type for u32, so the fallback applies.
    EXPECT_EQ(*in->get_or<std::uint32_t>("n", 9), 9u);
    EXPECT_TRUE(in->finish());

    // A strict reader has to declare `extra` as well, or `open` would fail on it.
    const auto strict = ObjectReader::open(*node, "Loose", {"card_key", "arena_ids", "n", "extra"});
    ASSERT_TRUE(strict);
    EXPECT_EQ(*strict->get_optional<std::uint32_t>("n"), std::nullopt);
    // The same null that `get_optional` took for absence one line above is a type error here,
    // reported at the last letter of null, column 64.
    EXPECT_EQ(strict->get_or<std::uint32_t>("n", 9).error(),
              "invalid type: null, expected u32 at line 1 column 64");
    EXPECT_FALSE(strict->get<std::uint32_t>("undeclared"));
}

// ---- Writing ----

TEST(JsonWrite, ShortestNumbers) {
    // Prints the fewest digits that still identify the float, not the longer decimal expansion of
    // its binary value.
    EXPECT_EQ(format_f32(67.5641f), "67.5641");
    // Whole numbers keep their ".0" so that they are read back as floating point and not as
    // integers.
    EXPECT_EQ(format_f32(3.0f), "3.0");
    EXPECT_EQ(format_f64(3.0), "3.0");
    EXPECT_EQ(format_f64(-0.0), "-0.0");
    EXPECT_EQ(format_f64(0.1), "0.1");
    EXPECT_EQ(format_f64(1e300), "1e+300");
    // A plain cast would carry the float's rounding error into the double. The widened value
    // equals the double literal 67.5641, so it also prints briefly in the record below.
    EXPECT_EQ(widen_f32(67.5641f), 67.5641);

    nlohmann::json value = {{"rate", widen_f32(67.5641f)}, {"whole", 3.0}, {"n", -4}};
    EXPECT_EQ(*dump(value), R"({"n":-4,"rate":67.5641,"whole":3.0})");
}

TEST(JsonWrite, DeclaredOrderAndEscapes) {
    // `ordered_json` keeps the order of insertion, so `zeta` stays ahead of `alpha` in the output.
    nlohmann::ordered_json record;
    record["zeta"] = 1;
    record["alpha"] = {true, nullptr, 18446744073709551615ull};
    record["mid"] = "q\"b\\s\n\t\x01 \xc3\xa9\xe2\x80\xa8";
    record["empty"] = nlohmann::ordered_json::object();
    const std::string expected =
        "{\"zeta\":1,\"alpha\":[true,null,18446744073709551615],"
        "\"mid\":\"q\\\"b\\\\s\\n\\t\\u0001 \xc3\xa9\xe2\x80\xa8\",\"empty\":{}}";
    const auto text = dump(record);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, expected);
    const auto back = parse(*text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ((*back)["mid"], record["mid"]);

    // The sink's limit is inclusive: a text of exactly that length is written, and one byte less
    // makes the whole write fail.
    CountingSink exact(expected.size());
    EXPECT_TRUE(write(record, exact));
    EXPECT_EQ(exact.count(), expected.size());
    CountingSink short_by_one(expected.size() - 1);
    EXPECT_EQ(write(record, short_by_one).error(), "JSON output refused by the sink");
}

TEST(JsonWrite, IndentedLayout) {
    nlohmann::ordered_json record;
    record["id"] = "a\nb";
    record["rate"] = 3.0;
    record["n"] = -4;
    // Nested braces holding only pairs that start with a string become an object, so the third
    // element is {"k":null}, while the outer list stays an array.
    record["list"] = {1, nlohmann::ordered_json::array(), {{"k", nullptr}}};
    record["empty"] = nlohmann::ordered_json::object();
    record["none"] = nlohmann::ordered_json::array();
    const std::string expected =
        "{\n"
        "  \"id\": \"a\\nb\",\n"
        "  \"rate\": 3.0,\n"
        "  \"n\": -4,\n"
        "  \"list\": [\n"
        "    1,\n"
        "    [],\n"
        "    {\n"
        "      \"k\": null\n"
        "    }\n"
        "  ],\n"
        "  \"empty\": {},\n"
        "  \"none\": []\n"
        "}";
    EXPECT_EQ(*dump_indented(record), expected);
    EXPECT_EQ(*dump(record, Layout::Indented), expected);
    EXPECT_EQ(*dump_indented(nlohmann::json::array()), "[]");
    EXPECT_EQ(*dump_indented(nlohmann::json(7)), "7");
    // Parsing into nlohmann::json sorts the keys, so the compact text is in alphabetical order
    // although the indented one was not.
    EXPECT_EQ(*dump(*parse(expected)), R"({"empty":{},"id":"a\nb","list":[1,[],{"k":null}],"n":-4,"none":[],"rate":3.0})");

    // The depth limit and the refusals are the compact writer's.
    nlohmann::json deep = nlohmann::json::array();
    // Starts from one array and wraps it 127 times, giving 128 levels, the most that the parser
    // accepts by default. One more wrap below must fail.
    for (int i = 1; i < 128; ++i) deep = nlohmann::json::array({deep});
    const auto deep_text = dump_indented(deep);
    ASSERT_TRUE(deep_text);
    EXPECT_TRUE(parse(*deep_text));
    EXPECT_FALSE(dump_indented(nlohmann::json::array({deep})));
    EXPECT_FALSE(dump_indented(nlohmann::json{{"x", std::numeric_limits<double>::quiet_NaN()}}));
}

TEST(JsonWrite, RefusesWhatWouldNotReadBack) {
    // JSON has no form for NaN, infinity or binary data, and the parser refuses malformed UTF-8 in
    // keys as well as in values. The library's own `dump` would write null for NaN, silently
    // changing the value; this writer fails instead.
    const std::vector<nlohmann::json> refused = {
        std::numeric_limits<double>::quiet_NaN(),
        {{"x", std::numeric_limits<double>::infinity()}},
        "bad \xff byte",
        {{"k\xc3", 1}},
        nlohmann::json::binary({1, 2}),
    };
    for (const auto& value : refused) {
        StringSink sink;
        // The failure label is the type name, because the library's `dump` throws on a string with
        // malformed UTF-8.
        EXPECT_FALSE(write(value, sink)) << value.type_name();
    }
    nlohmann::json deep = nlohmann::json::array();
    for (int i = 1; i < 128; ++i) deep = nlohmann::json::array({deep});
    EXPECT_TRUE(dump(deep));
    // The 129th level goes past the limit, so the writer cannot produce a text that the default
    // parser would refuse for depth.
    deep = nlohmann::json::array({deep});
    EXPECT_FALSE(dump(deep));
}

}  // namespace
}  // namespace tavo_base::json
