/*
 * Pins down the text form of stored drafts: which store files can be read, the exact bytes written
 * and how records compare. k_file_in and k_file_out are the base for much of it: the first test
 * reads one and has to produce the other, and the refusal test damages the second. Writing is
 * checked along several routes (one JSON value, records joined by offsets, the compact page form)
 * that have to agree. The last tests cover what is kept of an advice view and the limit on values
 * in a file.
 */
#include "app/draft_replay/draft_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testing.hpp"

namespace tavo_overlay_lib::draft_replay {
namespace {

// Every key, an unknown key at three levels, "linked_run_id": null, "version": 0, view keys out
// of order with a repeated one (the last counts).
constexpr const char* k_file_in = R"({"extra":{"x":1,"x":2},"version":0,"drafts":[{
 "id":"d1","event_name":"PremierDraft_LCI_20231212","set":"LCI","format":"PremierDraft",
 "started_at_ms":null,"status":"completed","source":"imported","pick_count":1,"complete":false,
 "notes":["n"],"decisions":[{"pack_number":1,"pick_number":1,"pack":[{"arena_id":7,"name":"A",
 "image":"https://i/7","art_crop":null,"mana_cost":"{W}","qty":1,"shiny":true}],"chosen":[],
 "pool_before":[],"pool_before_complete":true,"advice":{"kind":"captured","captured_at_ms":5,
 "view":{"z":1,"a":[100.0,{}],"z":{"k":-3}}},"warnings":["w"]},{"pack_number":1,"pick_number":2,
 "chosen":[],"pool_before":[],"pool_before_complete":false,"warnings":[]}],"final_pool":[],
 "final_pool_complete":false,"linked_run_id":null,"future":[1]}],"active_record_id":"d1"})";

// What writing k_file_in has to give. The version becomes 1, unknown keys are gone, and the absent
// pack, advice and build are written as null, while the null linked_run_id is left out altogether.
// View keys come out sorted with the last z, and 100.0 stays a fraction.
constexpr const char* k_file_out = R"({
  "version": 1,
  "drafts": [
    {
      "id": "d1",
      "event_name": "PremierDraft_LCI_20231212",
      "set": "LCI",
      "format": "PremierDraft",
      "started_at_ms": null,
      "status": "completed",
      "source": "imported",
      "pick_count": 1,
      "complete": false,
      "notes": [
        "n"
      ],
      "decisions": [
        {
          "pack_number": 1,
          "pick_number": 1,
          "pack": [
            {
              "arena_id": 7,
              "name": "A",
              "image": "https://i/7",
              "art_crop": null,
              "mana_cost": "{W}",
              "qty": 1
            }
          ],
          "chosen": [],
          "pool_before": [],
          "pool_before_complete": true,
          "advice": {
            "kind": "captured",
            "captured_at_ms": 5,
            "view": {
              "a": [
                100.0,
                {}
              ],
              "z": {
                "k": -3
              }
            }
          },
          "warnings": [
            "w"
          ]
        },
        {
          "pack_number": 1,
          "pick_number": 2,
          "pack": null,
          "chosen": [],
          "pool_before": [],
          "pool_before_complete": false,
          "advice": null,
          "warnings": []
        }
      ],
      "final_pool": [],
      "final_pool_complete": false,
      "build": null
    }
  ],
  "active_record_id": "d1"
})";

// Drops spaces and newlines between JSON tokens and copies strings untouched, so indented text can
// be compared with the compact page form. It expects well-formed JSON without tabs between tokens.
std::string without_white_space(std::string_view text) {
    std::string out;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            out += c;
            // The character after a backslash is copied at once and skipped, so an escaped quote
            // does not end the string and spaces after it are kept.
            if (c == '\\') out += text[++i];
            if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
            out += c;
        } else if (c != ' ' && c != '\n') {
            out += c;
        }
    }
    return out;
}

TEST(DraftRecords, FileFormReadsAndWritesBack) {
    TAVO_ASSERT_OK_AND_ASSIGN(const StoreFile file, read_store_file(k_file_in));
    // The reader reports the version it found; writing puts 1 in its place.
    EXPECT_EQ(file.version, 0u);
    ASSERT_EQ(file.drafts.size(), 1u);
    EXPECT_FALSE(file.drafts[0].linked_run_id);
    EXPECT_FALSE(file.drafts[0].build);
    TAVO_ASSERT_OK_AND_ASSIGN(const std::string out,
                              write_store_file(file.drafts, file.active_record_id));
    EXPECT_EQ(out, k_file_out);

    // The page form holds the same keys, values and order without white space.
    const std::string file_text = k_file_out;
    // Cuts the record out of the indented file. Its braces are the first opening and the last
    // closing one after four spaces, and 5 is the length of those spaces plus the brace.
    const std::string record_text =
        file_text.substr(file_text.find("    {"), file_text.rfind("    }") + 5 - file_text.find("    {"));
    TAVO_ASSERT_OK_AND_ASSIGN(const std::string page, write_page(file.drafts[0]));
    EXPECT_EQ(page, without_white_space(record_text));

    // A link and a build are written in their places; the written text reads back equal.
    DraftRecord linked = file.drafts[0];
    linked.linked_run_id = "run-1";
    linked.build = DraftBuild{"reanalysis", nlohmann::json{{"pool_size", 23}}};
    TAVO_ASSERT_OK_AND_ASSIGN(const std::string linked_page, write_page(linked));
    // The link appears now that it has a value. The three braces at the end close the view, the
    // build and the record.
    EXPECT_NE(linked_page.find(R"("final_pool_complete":false,"linked_run_id":"run-1","build":{"kind":"reanalysis","view":{"pool_size":23}}})"),
              std::string::npos);
    TAVO_ASSERT_OK_AND_ASSIGN(const std::string again, write_store_file({linked}, std::nullopt));
    TAVO_ASSERT_OK_AND_ASSIGN(const StoreFile back, read_store_file(again));
    ASSERT_EQ(back.drafts.size(), 1u);
    EXPECT_EQ(back.drafts[0], linked);
    EXPECT_FALSE(back.active_record_id);
}

// The file form put together from records written one by one is the whole file written as one
// JSON value: same bytes, same failures, and each record's bytes where the offsets say.
TEST(DraftRecords, FileFormIsItsRecordsPutTogether) {
    TAVO_ASSERT_OK_AND_ASSIGN(const StoreFile file, read_store_file(k_file_in));
    DraftRecord odd = file.drafts[0];
    // Quotes, a backslash, control characters and UTF-8 characters of two and four bytes make byte
    // offsets differ from character counts.
    odd.id = "quote \" back\\ tab\t line\n \u00e9 \U0001F600";
    odd.notes = {"", "\x01"};
    odd.linked_run_id = "run";
    odd.build = DraftBuild{"reanalysis", nlohmann::json{{"deck", {1.5, nullptr, "x\ny"}}}};
    DraftRecord bare;
    bare.decisions.emplace_back();
    // Builds a record with one pick whose view is the number 1 inside the given number of arrays:
    // 2 levels give [[1]].
    const auto view_nested = [](int levels) {
        nlohmann::json view = 1;
        // json::array is spelled out because a braced list around one JSON value can be taken as a
        // copy of that value instead of an array holding it.
        for (int i = 0; i < levels; ++i) view = nlohmann::json::array({view});
        DraftRecord record;
        DraftDecision& decision = record.decisions.emplace_back();
        decision.advice = DraftAdvice{"captured", std::nullopt, view};
        return record;
    };
    // The byte 0xff cannot occur in UTF-8, and 0xc3 in the last case starts a two-byte character
    // that is not finished.
    DraftRecord not_utf8 = bare;
    not_utf8.notes = {"\xff"};
    struct Case {
        const char* name;
        std::vector<DraftRecord> drafts;
        std::optional<std::string> active;
    };
    const std::vector<Case> cases = {
        {"no records", {}, std::nullopt},
        {"no records, an active id", {}, std::string("a\"b")},
        {"one record", {file.drafts[0]}, std::string("d1")},
        {"three records", {odd, bare, file.drafts[0]}, std::string("\u00e9")},
        // The view starts at depth 7: 122 levels of it reach the file's limit of 128.
        {"deepest view", {bare, view_nested(122)}, std::nullopt},
        {"too deep a view", {bare, view_nested(123)}, std::nullopt},
        {"not UTF-8", {bare, not_utf8}, std::nullopt},
        {"active id not UTF-8", {bare}, std::string("\xc3")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto whole = tavo_base::json::dump_indented(store_file_json(c.drafts, c.active));
        const auto put_together = write_store_file(c.drafts, c.active);
        // An ASSERT, because the code below reads error() or the value of both results and needs
        // them to have the same outcome.
        ASSERT_EQ(put_together.has_value(), whole.has_value());
        if (!whole) {
            EXPECT_EQ(put_together.error(), whole.error());
            continue;
        }
        EXPECT_EQ(*put_together, *whole);
        std::vector<std::string> records;
        for (const DraftRecord& record : c.drafts) records.push_back(*write_store_record(record));
        // These views point into the strings of records, so they are taken once that vector is
        // complete; a later push_back could move the strings.
        const std::vector<std::string_view> views(records.begin(), records.end());
        std::vector<std::size_t> offsets;
        TAVO_ASSERT_OK_AND_ASSIGN(const std::string assembled,
                                  assemble_store_file(views, c.active, &offsets));
        EXPECT_EQ(assembled, *whole);
        ASSERT_EQ(offsets.size(), records.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(assembled.substr(offsets[i], records[i].size()), records[i]);
        }
    }
    // Alone, this record is 127 levels deep: record, decisions, decision and advice, then 123
    // levels of view. It is refused all the same, since the limit includes the two levels the file
    // puts around a record, which makes 129.
    EXPECT_EQ(write_store_record(view_nested(123)).error(),
              "cannot write JSON nested deeper than 128 levels");
}

TEST(DraftRecords, HistoryResponsePageForm) {
    // An empty list and a missing error are written as [] and null; neither key is left out.
    DraftHistoryResponse empty;
    EXPECT_EQ(*write_page(empty), R"({"drafts":[],"error":null})");
    // Fields left unset show the defaults: empty texts, a null start time, source live and 0
    // picks. A list row carries no decisions or pools.
    DraftListItem item;
    item.id = "x";
    item.status = DraftStatus::Interrupted;
    DraftHistoryResponse one{{item}, "draft store load failed: unsupported newer version 2"};
    EXPECT_EQ(*write_page(one),
              R"({"drafts":[{"id":"x","event_name":"","set":"","format":"","started_at_ms":null,)"
              R"("status":"interrupted","source":"live","pick_count":0,"complete":false,"notes":[]}],)"
              R"("error":"draft store load failed: unsupported newer version 2"})");
}

// Changes the first occurrence, so a key that both picks have is altered in the first pick. A text
// that is not found is named in the failure, which points to a case that no longer fits
// k_file_out.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

TEST(DraftRecords, RefusesTheWholeFile) {
    const std::string base = k_file_out;
    std::string deep_view = "{\"v\":";
    std::string too_deep_view = deep_view;
    // The view sits at depth 7 (file, drafts, record, decisions, decision, advice, view).
    for (int i = 0; i < 121; ++i) deep_view += "[";
    deep_view += "1";
    for (int i = 0; i < 121; ++i) deep_view += "]";
    deep_view += "}";
    // The object itself takes level 7, so 121 arrays inside it end at level 128 and are read; with
    // 122 the innermost would be at 129.
    for (int i = 0; i < 122; ++i) too_deep_view += "[";
    too_deep_view += "1";
    for (int i = 0; i < 122; ++i) too_deep_view += "]";
    too_deep_view += "}";
    const std::string view_key = "\"view\": {";
    // Swaps the whole view for another text. The offset 8 lands on its opening brace. The end is
    // the first closing brace after exactly twelve spaces, 14 characters with the newline; inner
    // braces are indented deeper.
    const auto with_view = [&](const std::string& view) {
        std::string text = base;
        const auto at = text.find(view_key) + 8;
        const auto end = text.find("\n            }", at) + 14;
        return text.replace(at, end - at, view);
    };
    EXPECT_TRUE(read_store_file(with_view(deep_view))) << "128 levels read";

    struct Case {
        std::string text;
        std::string error_start;
    };
    // A known key given twice is refused, although unknown keys and view keys in k_file_in may
    // repeat. An empty warnings list has to be present, unlike pack and advice. 4294967296 is one
    // more than a u32 holds, and 1.0 is refused although its value is whole. Column 13 of the last
    // text is the closing brace, where the lack of drafts shows.
    const std::vector<Case> cases = {
        {replaced(base, "\"set\": \"LCI\",", "\"set\": \"LCI\", \"set\": \"X\","),
         "duplicate field `set` at line 7"},
        {replaced(base, ",\n          \"warnings\": []", ""), "missing field `warnings` at line"},
        {replaced(base, "\"completed\"", "\"done\""),
         "unknown variant `done`, expected one of `in_progress`, `completed`, `interrupted`"},
        {replaced(base, "\"pack_number\": 1", "\"pack_number\": -1"),
         "invalid value: integer `-1`, expected u32 at line"},
        {replaced(base, "\"pack_number\": 1", "\"pack_number\": 1.0"),
         "invalid type: floating point `1.0`, expected u32 at line"},
        {replaced(base, "\"pack_number\": 1", "\"pack_number\": 4294967296"),
         "invalid value: integer `4294967296`, expected u32 at line"},
        {replaced(base, "\"source\": \"imported\"", "\"source\": \"manual\""), "unknown variant `manual`"},
        {with_view(too_deep_view), "recursion limit exceeded at line"},
        {base + " x", "trailing characters at line"},
        {base + "{}", "trailing characters at line"},
        {"[]", "invalid type: sequence, expected struct StoreFile"},
        {R"({"version":1})", "missing field `drafts` at line 1 column 13"},
    };
    for (const Case& c : cases) {
        const auto read = read_store_file(c.text);
        ASSERT_FALSE(read) << c.error_start;
        // Compares the start, because several cases leave out the position at the end of the
        // message.
        EXPECT_TRUE(read.error().starts_with(c.error_start)) << read.error();
    }
    EXPECT_TRUE(read_store_file(" \t\r\n" + base + "\n \t"));
    EXPECT_TRUE(read_store_file(R"({"drafts":[],"version":7})"));  // newer versions are the store's call
}

TEST(DraftRecords, Equality) {
    const auto view = [](const char* text) { return *tavo_base::json::parse(text); };
    // Key order does not count, array order does, and a key holding null differs from a missing
    // one. Whole numbers and fractions stay apart even at equal value, with 1e2 read as a
    // fraction. The JSON library's own comparison calls 100 and 100.0 equal, so it cannot stand in
    // for json_equal.
    EXPECT_TRUE(json_equal(view(R"({"a":1,"b":[2,{"c":-1}]})"), view(R"({"b":[2,{"c":-1}],"a":1})")));
    EXPECT_FALSE(json_equal(view("100"), view("100.0")));
    EXPECT_FALSE(json_equal(view("100"), view("1e2")));
    EXPECT_TRUE(json_equal(view("1e2"), view("100.0")));
    EXPECT_TRUE(json_equal(nlohmann::json(5), nlohmann::json(5u)));
    EXPECT_FALSE(json_equal(view("[1,2]"), view("[2,1]")));
    EXPECT_FALSE(json_equal(view(R"({"a":null})"), view("{}")));

    const DraftAdvice integer{"captured", std::nullopt, view(R"({"pick":100})")};
    DraftAdvice fraction = integer;
    fraction.view = view(R"({"pick":100.0})");
    // The advice comparison has to be as strict about its view as json_equal is.
    EXPECT_NE(integer, fraction);

    const ReplayCard card{7, "A", std::nullopt, std::nullopt, "", 1};
    ReplayCard more = card;
    more.qty = 2;
    // An absent image and an empty text are two different states.
    ReplayCard empty_image = card;
    empty_image.image = "";
    EXPECT_NE(card, more);
    EXPECT_NE(card, empty_image);
    EXPECT_EQ(ReplayCard::unknown(42), (ReplayCard{42, "Card #42", std::nullopt, std::nullopt, "", 1}));

    // A copy shares nothing with its source.
    DraftRecord record;
    record.decisions.push_back(DraftDecision{1, 1, std::vector<ReplayCard>{card}, {}, {}, true,
                                             integer, {}, {}});
    DraftRecord copy = record;
    EXPECT_EQ(copy, record);
    copy.decisions[0].advice->view["pick"] = 101;
    EXPECT_NE(copy, record);
    EXPECT_EQ(record.decisions[0].advice->view["pick"], 100);
}


// A stored pick keeps of the shown view what the draft review reads (the top card whole, the
// verdict, the comparison and the pool notes) and what ties it to its pick; the other ranked
// cards and the rest of the view are left out.
TEST(StoredAdviceView, KeepsWhatTheReviewShows) {
    const nlohmann::json top = {{"arena_id", 7}, {"name", "Top"}, {"power", 61.5},
                                {"intrinsic_power", 60}, {"reasons", {"on colour"}},
                                {"review", "Strong"}, {"gih_wr", 0.58}};
    // Of the three cards the first has to survive with its fields intact; pool_stats and set have
    // to go.
    const nlohmann::json view = {
        {"pack_number", 1}, {"pickNumber", 2}, {"draft_id", "d-1"},
        {"cards", {top, {{"arena_id", 8}, {"name", "Second"}}, {{"arena_id", 9}}}},
        {"pick_verdict", "Take it"}, {"pick_comparison", "Ahead by 3"}, {"pool_colors", "GW"},
        {"pool_note", "Green is open"}, {"synergy_note", "Dinosaurs"},
        {"pool_stats", {{"creatures", 9}}}, {"set", "LCI"}};
    const nlohmann::json expected = {
        {"pack_number", 1}, {"pickNumber", 2}, {"draft_id", "d-1"}, {"cards", {top}},
        {"pick_verdict", "Take it"}, {"pick_comparison", "Ahead by 3"}, {"pool_colors", "GW"},
        {"pool_note", "Green is open"}, {"synergy_note", "Dinosaurs"}};
    EXPECT_EQ(stored_advice_view(view), expected);
    // Cutting a view that is already cut changes nothing, so the step can be repeated.
    EXPECT_EQ(stored_advice_view(expected), expected);
    // A view that is no object, or whose cards are no list or an empty one, comes back unchanged.
    const std::vector<nlohmann::json> kept_as_they_are = {
        nlohmann::json::array({1, 2}), nlohmann::json("text"), nlohmann::json(nullptr),
        nlohmann::json{{"cards", "not a list"}}, nlohmann::json{{"cards", nlohmann::json::array()}}};
    for (const nlohmann::json& other : kept_as_they_are) EXPECT_EQ(stored_advice_view(other), other);
}

// Files past the read limits are refused before any value is built.
TEST(ReadStoreFile, RefusesFilesPastItsLimits) {
    // The bracket with its first 0, then 99,999 times two bytes, then the closing bracket make
    // 200,001 bytes with 100,000 numbers, far past the 16,596 values allowed for that size.
    std::string wide = "[0";
    for (int i = 0; i < 99'999; ++i) wide += ",0";
    wide += "]";
    TAVO_EXPECT_ERROR_TEXT(read_store_file(wide), "more than 16596 JSON values for 200001 bytes");
    // Commas inside texts are no values: a long note of commas reads.
    const std::string notes = R"({"version":1,"drafts":[],"active_record_id":")" + std::string(100'000, ',') + "\"}";
    TAVO_ASSERT_OK_AND_ASSIGN(const StoreFile file, read_store_file(notes));
    // The commas form a single string value, so this text is read though it holds more commas than
    // the refused one.
    EXPECT_EQ(file.active_record_id->size(), 100'000u);
}

}  // namespace
}  // namespace tavo_overlay_lib::draft_replay
