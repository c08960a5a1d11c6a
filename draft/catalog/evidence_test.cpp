/*
 * Pins down what `parse_catalog_evidence` accepts and refuses, and what the evidence writers
 * print. The builders nest into one JSON object that parses; a test edits a copy of it and
 * compares either the exact error text or the resulting summary. Faults in a source score or in
 * the observation are therefore also reached through the one top-level parser. The last test
 * starts from a summary value instead and compares its text and object forms.
 */
#include "draft/catalog/evidence.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "base/json.hpp"
#include "base/testing.hpp"

namespace tavo_draft::catalog {
namespace {

using nlohmann::json;

const std::string k_digest(64, 'c');

json source_score() {
    return {{"source", "Site A"},      {"source_id", "site-a"}, {"native_grade", "B++"},
            {"url", "https://a.example/x"}, {"snapshot", "s1"}, {"period", "2026-11"},
            {"score", 3.5},            {"native_value", 3.5},   {"sha256", k_digest}};
}

json observation() {
    return {{"source", "17Lands"}, {"format", "PremierDraft"}, {"period", "p"}, {"snapshot", "s"},
            {"url", "u"},          {"proxy", false},           {"sha256", k_digest},
            {"rate", 0.55},        {"sample_size", 1200}};
}

json evidence() {
    // The braces around `source_score()` make a one-element array, which the rows below index as
    // `source_scores[0]`. There is no `observed` member, and the summary test relies on that.
    return {{"floor", 30},     {"ceiling", 40},         {"consensus_power", 35},
            {"grade", "B-"},   {"source", "Tavo Power"}, {"source_scores", {source_score()}},
            {"observation", observation()},             {"proxy", true}};
}

TEST(CatalogEvidence, refusals) {
    // With `zeta` and `alpha` both unknown, the error names `alpha`, because `nlohmann::json`
    // keeps members sorted by name whatever order they were added in. The u32 rows miss in three
    // ways: 4294967296 is 2^32, one past the largest value, -1 is negative, and 12.0 is whole but
    // stored as a floating-point number.
    const struct {
        std::function<void(json&)> mutate;
        const char* error;
    } cases[] = {
        {[](json& e) { e = json::array(); }, "raw_evidence must be an object"},
        {[](json& e) { e["zeta"] = 1; e["alpha"] = 1; }, "unknown raw_evidence field: alpha"},
        {[](json& e) { e["floor"] = 31; e["ceiling"] = 30; }, "raw_evidence floor exceeds ceiling"},
        {[](json& e) { e["floor"] = 0.5; }, "raw_evidence floor out of range"},
        {[](json& e) { e["ceiling"] = "40"; }, "raw_evidence ceiling must be a number or null"},
        {[](json& e) { e["confidence"] = 1.5; }, "raw_evidence confidence out of range"},
        {[](json& e) { e["evidence_weight"] = true; }, "raw_evidence evidence_weight must be a number or null"},
        {[](json& e) { e["grade"] = "E"; }, "raw_evidence grade is invalid"},
        {[](json& e) { e["grade"] = "F+"; }, "raw_evidence grade is invalid"},
        {[](json& e) { e["grade"] = "b"; }, "raw_evidence grade is invalid"},
        {[](json& e) { e["grade"] = 3; }, "raw_evidence grade must be a string"},
        {[](json& e) { e["source"] = std::string(257, 's'); }, "invalid raw_evidence source"},
        {[](json& e) { e["source_scores"] = json::object(); }, "source_scores must be an array"},
        {[](json& e) { e["source_scores"] = {1}; }, "source_score must be an object"},
        {[](json& e) { e["source_scores"][0]["note"] = "x"; }, "unknown source_score field: note"},
        {[](json& e) { e["source_scores"][0].erase("url"); }, "source_score url must be a string"},
        {[](json& e) { e["source_scores"][0]["period"] = " "; }, "invalid source_score string"},
        {[](json& e) { e["source_scores"][0]["score"] = 5.01; }, "source_score score out of range"},
        {[](json& e) { e["source_scores"][0]["score"] = "4"; }, "source_score score must be a number"},
        {[](json& e) { e["source_scores"][0].erase("native_value"); },
         "source_score native_value must be a number"},
        {[](json& e) { e["source_scores"][0]["sha256"] = std::string(64, 'C'); },
         "source_score sha256 must be lowercase hex"},
        {[](json& e) { e["observation"] = 1; }, "observation must be an object or null"},
        {[](json& e) { e["observation"] = json::object(); }, "observation source must be a string"},
        {[](json& e) { e["observation"]["format"] = "QuickDraft"; },
         "observation format must be PremierDraft"},
        {[](json& e) { e["observation"].erase("proxy"); }, "observation proxy must be boolean"},
        {[](json& e) { e["observation"]["sha256"] = 1; }, "observation sha256 must be a string"},
        {[](json& e) { e["observation"]["rate"] = 1.01; }, "observation rate out of range"},
        {[](json& e) { e["observation"]["sample_size"] = 4294967296ULL; },
         "observation sample_size must be a u32"},
        {[](json& e) { e["observation"]["sample_size"] = -1; }, "observation sample_size must be a u32"},
        {[](json& e) { e["observation"]["sample_size"] = 12.0; }, "observation sample_size must be a u32"},
        {[](json& e) { e["observation"]["alsa"] = nullptr; }, "observation alsa must be a number"},
        {[](json& e) { e["bounds_basis"] = 1; }, "raw_evidence bounds_basis must be a string"},
        {[](json& e) { e["confidence_basis"] = std::string(129, 'b'); }, "invalid raw_evidence basis"},
        {[](json& e) { e["methodology_version"] = "a\nb"; }, "invalid raw_evidence string"},
        {[](json& e) { e["proxy"] = "yes"; }, "raw_evidence proxy must be boolean"},
        {[](json& e) { e["observed"] = 1; }, "raw_evidence observed must be boolean"},
    };
    for (const auto& c : cases) {
        // A new object for each row keeps one mutation from reaching the next; many rows also need
        // the nested members to be there to edit.
        json e = evidence();
        c.mutate(e);
        TAVO_EXPECT_ERROR_TEXT(parse_catalog_evidence(e), c.error);
    }
}

TEST(CatalogEvidence, summary_and_accepted_edges) {
    const auto summary = TAVO_MUST(parse_catalog_evidence(evidence()));
    // `observed` is false although an observation object is present, so it follows its own member
    // and not the presence of data.
    EXPECT_EQ(summary, (sim::CatalogEvidence{"Tavo Power", "B-", true, false}));

    json e = evidence();
    // Equal bounds pass, where 31 over 30 is refused above. A null observation, an empty grade and
    // a missing `proxy` pass as well, the last read as false.
    e["floor"] = 30;
    e["ceiling"] = 30;
    e["observation"] = nullptr;
    e["grade"] = "";
    e.erase("proxy");
    EXPECT_EQ(TAVO_MUST(parse_catalog_evidence(e)), (sim::CatalogEvidence{"Tavo Power", "", false, false}));
    e["observation"] = observation();
    // `alsa` and `iwd` may be absent, as in the builder, and `iwd` may be negative. A null `alsa`
    // is refused above, so a missing figure has to be left out.
    e["observation"]["alsa"] = 4.5;
    e["observation"]["iwd"] = -0.02;
    e["source_scores"] = json::array();
    TAVO_ASSERT_OK(parse_catalog_evidence(e));
    // No top-level member is required: an empty object gives the default summary.
    EXPECT_EQ(TAVO_MUST(parse_catalog_evidence(json::object())), sim::CatalogEvidence{});
}

TEST(CatalogEvidence, writers) {
    // The quotes inside `source` check that both writers escape text.
    const sim::CatalogEvidence e{"src \"q\"", "A-", false, true};
    EXPECT_EQ(e.to_json_text().value(), R"({"source":"src \"q\"","grade":"A-","proxy":false,"observed":true})");
    EXPECT_EQ(tavo_base::json::dump(e.to_json()).value(),
              R"({"grade":"A-","observed":true,"proxy":false,"source":"src \"q\""})");
    EXPECT_EQ(sim::evidence_map_to_json_text({}).value(), "{}");
    // Ids 9 and 10 tell text order from number order: `1` sorts before `9`, so "10" comes first.
    // The text form of this map would follow the unordered map's unspecified order.
    const sim::CatalogEvidenceMap map = {{10, e}, {9, e}};
    EXPECT_EQ(sim::evidence_map_to_json(map).begin().key(), "10");  // member names sort as text
}

}  // namespace
}  // namespace tavo_draft::catalog
