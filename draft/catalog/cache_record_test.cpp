/*
 * Checks the cache file and draft windows through their public functions, from JSON text to
 * records and from records to bytes on disk. The record tests compare exact output text, because
 * key order is part of the format. The file tests write into a temporary folder and look at what
 * remains after success and after failure. Window evaluation uses a fixed date, so results do not
 * depend on the day of the run.
 */
#include "draft/catalog/cache_record.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/testing.hpp"
#include "draft/catalog/test_support.hpp"

namespace tavo_draft::catalog_client {
namespace {

using nlohmann::json;

// The receipt is lower-case "m" and "s", while the enclosing record uses "M" and "S", so a mix-up
// of the two levels would show.
json cached_snapshot() {
    return {{"generation", 7},       {"entry", catalog::testing::set_json("FRA", 2)},
            {"platform", "browser"}, {"power_text", "{}"},
            {"metadata_text", "{}"}, {"manifest_text", "m"},
            {"signature", "s"}};
}

TEST(CacheRecord, reads_leniently_and_writes_in_declared_order) {
    json snapshot = cached_snapshot();
    // An unknown key beside the entry is skipped; the same kind of key inside the entry is refused
    // further down.
    snapshot["note"] = "ignored";
    json bare = cached_snapshot();
    bare.erase("manifest_text");
    bare.erase("signature");
    const json file = {{"zz_extra", 1},
                       {"manifest_text", "M"},
                       {"signature", "S"},
                       {"snapshots", {snapshot, bare}}};
    TAVO_ASSERT_OK_AND_ASSIGN(const CacheRecord record, CacheRecord::parse(file.dump()));
    ASSERT_EQ(record.snapshots.size(), 2u);
    EXPECT_EQ(record.snapshots[0].key(), "FRA-browser-" + catalog::testing::k_source_revision);
    EXPECT_EQ(record.snapshots[1].manifest_text, "");

    TAVO_ASSERT_OK_AND_ASSIGN(const std::string text, record.to_json_text());
    const std::string entry = record.snapshots[0].entry.to_json_text().value();
    // nlohmann::json sorts its keys, so the input arrived in alphabetical order and the order
    // expected here comes from the writer. The unknown "note" is also gone.
    EXPECT_TRUE(text.starts_with(
        R"({"manifest_text":"M","signature":"S","snapshots":[{"generation":7,"entry":)" + entry +
        R"(,"platform":"browser","power_text":"{}","metadata_text":"{}","manifest_text":"m","signature":"s"})"))
        << text;
    // The snapshot read without a receipt is written with two empty strings.
    EXPECT_TRUE(text.ends_with(R"("manifest_text":"","signature":""}]})")) << text;

    // The entry is read strictly; missing, repeated or mistyped keys fail.
    json strict_entry = file;
    strict_entry["snapshots"][0]["entry"]["notes"] = "x";
    json no_platform = file;
    no_platform["snapshots"][0].erase("platform");
    json typed = file;
    typed["snapshots"][0]["generation"] = "7";
    // The last two inputs are raw text: a json object cannot hold the repeated key of the first,
    // and the second lacks "snapshots".
    for (const auto& bad :
         {strict_entry.dump(), no_platform.dump(), typed.dump(),
          std::string(R"({"manifest_text":"a","manifest_text":"a","signature":"","snapshots":[]})"),
          std::string(R"({"manifest_text":"","signature":""})")}) {
        EXPECT_FALSE(CacheRecord::parse(bad).has_value()) << bad;
    }
}

TEST(CacheRecord, same_entry_compares_every_field_in_order) {
    const auto set = catalog::testing::read_set(catalog::testing::set_json("FRA")).value();
    auto reordered = set;
    // The swap needs a sample set with at least two differing formats; otherwise nothing would
    // change.
    std::swap(reordered.formats[0], reordered.formats[1]);
    auto other_status = set;
    other_status.status = "provisional";
    EXPECT_TRUE(same_entry(set, set));
    EXPECT_FALSE(same_entry(set, reordered));
    EXPECT_FALSE(same_entry(set, other_status));
}

TEST(CacheFile, write_limit_and_temporary_file) {
    tavo_base::testing::TempDir dir;
    const auto folder = dir.path() / "a" / "catalog";
    CacheRecord record;
    // The empty record takes 50 bytes, {"manifest_text":"","signature":"","snapshots":[]}, and
    // each 'm' adds one because it needs no escape. The padding of 67108814 therefore lands
    // exactly on the limit.
    const std::size_t base = record.to_json_text().value().size();
    record.manifest_text = std::string(k_max_cache_bytes - base, 'm');
    TAVO_ASSERT_OK(persist_record(folder, record));
    EXPECT_EQ(std::filesystem::file_size(folder / "catalog-cache.json"), k_max_cache_bytes);
    // One byte more is refused, and the file written before keeps its size.
    record.manifest_text.push_back('m');
    TAVO_EXPECT_ERROR_TEXT(persist_record(folder, record), "catalog cache exceeds size limit");
    EXPECT_EQ(std::filesystem::file_size(folder / "catalog-cache.json"), k_max_cache_bytes);

    EXPECT_EQ(temporary_path(folder / "catalog-cache.json", 9),
              folder / (".catalog-cache.json.tmp-" + std::to_string(::getpid()) + "-9"));

    // A rename over a folder fails: the temporary file goes, the folder stays.
    const auto blocked = dir.path() / "blocked";
    // With a folder at the target path, everything up to the rename succeeds, so the cleanup of a
    // complete temporary file is exercised.
    std::filesystem::create_directories(blocked / "catalog-cache.json" / "inside");
    EXPECT_FALSE(persist_record(blocked, CacheRecord{}).has_value());
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(blocked)) {
        names.push_back(item.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"catalog-cache.json"});
}

TEST(DraftWindows, evaluation_on_a_fixed_day) {
    const auto day = std::chrono::year{2026} / std::chrono::December / 15;
    const auto window = [](const char* set, const char* starts, const char* ends) {
        return json{{"set", set}, {"starts_on", starts}, {"ends_on", ends}};
    };
    // Goes through the parser as well, so an error from either parsing or evaluation comes back as
    // the result.
    const auto evaluate = [&](const json& windows) -> tavo_base::Result<std::vector<std::string>> {
        const auto document = TAVO_TRY(DraftWindows::parse(json{{"windows", windows}}.dump()));
        return active_sets(document, day);
    };
    // On the 15th the first HOB window is open and FRA has its only day. LCI ends on that day and
    // is already out, and the second HOB window is active but adds no second code.
    TAVO_ASSERT_OK_AND_ASSIGN(const auto codes,
                              evaluate({window("HOB", "2026-12-01", "2027-01-01"),
                                        window("FRA", "2026-12-15", "2026-12-16"),
                                        window("LCI", "2026-11-01", "2026-12-15"),
                                        window("HOB", "2026-12-10", "2026-12-20")}));
    EXPECT_EQ(codes, (std::vector<std::string>{"HOB", "FRA"}));

    // In the third case the first window is valid and active, and the bad one lies months earlier;
    // the document still fails. The date cases cover a day that does not exist and a month with
    // one digit.
    const struct {
        json windows;
        const char* error;
    } refusals[] = {
        {{window("FRA", "2026-12-15", "2026-12-15")}, "invalid draft window"},
        {{window("FRA", "2026-12-16", "2026-12-15")}, "invalid draft window"},
        {{window("FRA", "2026-12-01", "2027-01-01"), window("fra", "2026-01-01", "2026-02-01")},
         "invalid catalog code"},
        {{window("FRA", "2026-02-30", "2027-01-01")}, "invalid draft start date"},
        {{window("FRA", "2026-12-01", "2027-1-01")}, "invalid draft end date"},
    };
    for (const auto& c : refusals) TAVO_EXPECT_ERROR_TEXT(evaluate(c.windows), c.error);

    // The limit counts windows, not distinct codes: 64 copies of one inactive window pass and the
    // 65th is refused.
    json many = json::array();
    for (int i = 0; i < 64; ++i) many.push_back(window("FRA", "2026-01-01", "2026-02-01"));
    TAVO_ASSERT_OK(evaluate(many));
    many.push_back(many[0]);
    TAVO_EXPECT_ERROR_TEXT(evaluate(many), "too many draft windows");

    // Unlike the cache file, this document refuses unknown keys, both in a window and at the top
    // level.
    json extra = window("FRA", "2026-01-01", "2026-02-01");
    extra["note"] = 1;
    json no_end = window("FRA", "2026-01-01", "2026-02-01");
    no_end.erase("ends_on");
    for (const auto& bad : {json{{"windows", {extra}}}, json{{"windows", {no_end}}},
                            json{{"windows", json::array()}, {"more", 1}}}) {
        EXPECT_FALSE(DraftWindows::parse(bad.dump()).has_value()) << bad.dump();
    }
}

}  // namespace
}  // namespace tavo_draft::catalog_client
