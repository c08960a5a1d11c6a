/*
 * Tests the catalog builder on small documents written as JSON, then on the program's own. The
 * helpers make card and document texts, standard_texts combines them into one set of three, and
 * TestDocuments wraps these as lazy documents for build_catalog. Each test makes its own
 * TestDocuments, so the read counts start at zero and show which documents a call needed and
 * whether an error was kept.
 */
#include "draft/builtin/bundled_power.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "base/testing.hpp"

namespace tavo_draft::sim::bundled {
namespace {

// Shared by the bundle texts and the expected labels; 64 characters, the same length the last test
// expects of the built-in revisions.
const std::string k_revision(64, 'e');

// The bounds follow from the power: 20 gives floor 18 and ceiling 22. "name" is not a V2Card field
// and shows that unknown members are skipped. Raw evidence is left out for the caller to add.
nlohmann::json v2_card(std::vector<std::uint32_t> ids, double power, std::string grade) {
    return {{"arena_ids", ids}, {"intrinsic_power", power}, {"grade", grade},
            {"confidence", 1},  {"floor", power - 2},       {"ceiling", power + 2},
            {"observed", true}, {"evidence_weight", 0.5},   {"name", "ignored"}};
}

// "schema_version" and "source_panel_sha256" are not read by V2Bundle, so each parse also shows
// that extra members do no harm.
std::string v2_text(std::string set, nlohmann::json cards, std::string format = "Limited") {
    return nlohmann::json{{"schema_version", 1},    {"set", set},
                          {"format", format},       {"methodology_version", "test-method"},
                          {"revision", k_revision}, {"source_panel_sha256", k_revision},
                          {"cards", cards}}
        .dump();
}

// The default hash is 64 lower-case hex digits and passes validation; a test gives another text to
// make just this card invalid. The explicit array() keeps "faces" a list holding one object,
// whatever the nested braces would otherwise be taken for.
nlohmann::json facts_card(std::uint32_t id, std::string hash = std::string(64, 'f')) {
    return {{"card_key", "key-" + std::to_string(id)},
            {"arena_ids", {id}},
            {"name", "Card"},
            {"set", "LCI"},
            {"layout", "normal"},
            {"colors", {"G"}},
            {"rarity", "common"},
            {"mana_value", 2.0},
            {"faces", nlohmann::json::array({{{"name", "Card"}, {"type_line", "Creature — Elf"}}})},
            {"source_snapshot_id", "test"},
            {"facts_hash", hash}};
}

std::string facts_text(std::string set, nlohmann::json cards) {
    return nlohmann::json{{"set", set}, {"cards", cards}, {"missing_data", nlohmann::json::array()}}
        .dump();
}

struct Texts {
    std::string fra, hob, lci;
};

// Test documents standing where the program's three are.
struct TestDocuments {
    // The lazy documents keep views into texts, so texts must be declared first: members are
    // initialised in declaration order, not in the order written here. LazyDocument cannot be
    // copied, which also stops this struct from being copied away from its strings.
    explicit TestDocuments(Texts given)
        : texts(std::move(given)), fra(texts.fra), hob(texts.hob), lci(texts.lci) {}
    // The result refers to this object's members and must not outlive it.
    Documents documents() const { return {fra, hob, lci}; }

    Texts texts;
    LazyDocument<V2Bundle> fra;
    LazyDocument<V2Bundle> hob;
    LazyDocument<FactsBundle> lci;
};

// The FRA cards cover three kinds of raw evidence: with a usable source, null, and with a source
// that is not text. HOB has no cards, and LCI has one valid card, 501, and one with a bad hash,
// 502.
Texts standard_texts() {
    nlohmann::json raw_with_source = {{"source", "panel review"}, {"grade", "B"}};
    nlohmann::json raw_without_source = {{"grade", "C"}, {"source", 7}};
    nlohmann::json cards = nlohmann::json::array();
    cards.push_back(v2_card({11}, 40, "A-"));
    cards.back()["raw_evidence"] = raw_with_source;
    cards.push_back(v2_card({12, 13}, 20, "C"));
    cards.back()["raw_evidence"] = nullptr;
    cards.push_back(v2_card({13}, 25, "C+"));  // a later card listing 13 wins
    cards.back()["raw_evidence"] = raw_without_source;
    return {
        v2_text("FRA", cards), v2_text("HOB", nlohmann::json::array()),
        facts_text("LCI", nlohmann::json::array({facts_card(501), facts_card(502, "not-hex")}))};
}

// The request differs from the document in case and format: the catalog keeps "fra" as asked but
// reports "Limited". Id 99 is in no card and must leave no trace.
TEST(BundledPowerCatalog, power_bundle_gives_power_evidence_and_raw_evidence) {
    const TestDocuments docs(standard_texts());
    TAVO_ASSERT_OK_AND_ASSIGN(
        const PowerCatalog catalog,
        build_catalog(docs.documents(), "fra", "PremierDraft", {11, 12, 13, 99}, {}));
    EXPECT_EQ(catalog.set, "fra");
    EXPECT_EQ(catalog.format, "Limited");
    EXPECT_EQ(catalog.catalog_revision, k_revision);
    // Id 13 is listed by two cards, with power 20 and 25; the later one gives 25, while 12 keeps
    // the 20 of the first.
    EXPECT_EQ(catalog.power,
              (std::unordered_map<std::uint32_t, double>{{11, 40}, {12, 20}, {13, 25}}));

    const std::string default_label = "Tavo Power v2 Limited (" + k_revision + ")";
    const EvidenceMap evidence = sim::evidence(catalog);
    EXPECT_EQ(evidence.at(11), (RatingEvidence{"panel review", "A-", 40, false, true}));
    EXPECT_EQ(evidence.at(12), (RatingEvidence{default_label, "C", 20, false, true}));
    EXPECT_EQ(evidence.at(13), (RatingEvidence{default_label, "C+", 25, false, true}));

    EXPECT_EQ(catalog.raw_evidence.at(11),
              (nlohmann::json{{"source", "panel review"}, {"grade", "B"}}));
    // The source 7 is no label, but the evidence is handed on as it stands.
    EXPECT_EQ(catalog.raw_evidence.at(13), (nlohmann::json{{"grade", "C"}, {"source", 7}}));
    // What the builder makes for a card whose raw evidence is null: power 20 becomes "base_score",
    // with the bounds 18 and 22 from v2_card.
    const nlohmann::json built = {{"source", default_label}, {"methodology_version", "test-method"},
                                  {"base_score", 20.0},      {"grade", "C"},
                                  {"confidence", 1.0},       {"floor", 18.0},
                                  {"ceiling", 22.0},         {"evidence_weight", 0.5},
                                  {"proxy", false},          {"observed", true}};
    EXPECT_EQ(catalog.raw_evidence.at(12), built);
    EXPECT_FALSE(catalog.raw_evidence.contains(99));
}

// Id 12 is both requested and observed, yet the catalog stays empty: for a set with a power bundle
// the observations are not used.
TEST(BundledPowerCatalog, ids_absent_from_the_bundle_give_an_empty_catalog_with_its_revision) {
    const TestDocuments docs(standard_texts());
    const EvidenceMap observed = {{12, RatingEvidence{"seen", "B", 30, false, true}}};
    TAVO_ASSERT_OK_AND_ASSIGN(const PowerCatalog catalog,
                              build_catalog(docs.documents(), "HOB", "Sealed", {11, 12}, observed));
    EXPECT_TRUE(catalog.power.empty());
    EXPECT_TRUE(catalog.raw_evidence.empty());
    EXPECT_EQ(catalog.catalog_revision, k_revision);
}

// "FRAX" and "FR" lie close to a known code but do not have exactly three characters, and "ZNR"
// has the right length but no document. Id 77 is observed without being requested and is still
// kept.
TEST(BundledPowerCatalog, other_codes_hold_only_the_observations) {
    const TestDocuments docs(standard_texts());
    const EvidenceMap observed = {{11, RatingEvidence{"17Lands", "B", 30, true, true}},
                                  {77, RatingEvidence{"not in the pack", "", 0, false, false}}};
    for (const std::string_view set : {"FRAX", "FR", "ZNR"}) {
        TAVO_ASSERT_OK_AND_ASSIGN(
            const PowerCatalog catalog,
            build_catalog(docs.documents(), set, "PremierDraft", {11}, observed));
        EXPECT_EQ(catalog.set, set);
        EXPECT_EQ(catalog.format, "PremierDraft");
        EXPECT_TRUE(catalog.power.empty());
        // No bundle supplies a revision here, so it must equal that of a catalog made from empty
        // evidence.
        EXPECT_EQ(catalog.catalog_revision,
                  PowerCatalog::from_evidence(set, "PremierDraft", {}).catalog_revision);
        ASSERT_EQ(catalog.raw_evidence.size(), 2u);
        // The observed grade "B" and power 30 do not reach the raw evidence; the grade is written
        // as "?".
        EXPECT_EQ(catalog.raw_evidence.at(11),
                  (nlohmann::json{{"source", "17Lands"},
                                  {"grade", "?"},
                                  {"proxy", true},
                                  {"observed", true},
                                  {"observation",
                                   {{"source", "17Lands"}, {"proxy", true}, {"observed", true}}}}));
        EXPECT_EQ(catalog.raw_evidence.at(77)["source"], "not in the pack");
    }
    EXPECT_EQ(docs.fra.reads(), 0u);  // never needed
}

// "Lci" is accepted in mixed case, and id 9, which no facts card lists, is passed over. Card 502
// fails the build only in the second call, where it is requested.
TEST(BundledPowerCatalog, lci_checks_the_facts_of_the_requested_cards) {
    const TestDocuments docs(standard_texts());
    TAVO_ASSERT_OK_AND_ASSIGN(const PowerCatalog catalog,
                              build_catalog(docs.documents(), "Lci", "PremierDraft", {501, 9}, {}));
    EXPECT_TRUE(catalog.power.empty());
    TAVO_EXPECT_ERROR_TEXT(build_catalog(docs.documents(), "LCI", "PremierDraft", {501, 502}, {}),
                           "facts_hash must be lowercase SHA-256 hex");

    Texts texts = standard_texts();
    // The card itself is valid, so the document's set name is the only reason for the refusal.
    texts.lci = facts_text("WOE", nlohmann::json::array({facts_card(501)}));
    const TestDocuments other_set(texts);
    TAVO_EXPECT_ERROR_TEXT(build_catalog(other_set.documents(), "LCI", "PremierDraft", {501}, {}),
                           "bundled facts set does not match requested catalog");
}

TEST(BundledPowerCatalog, identity_mismatch_is_refused) {
    // Each row breaks one half of the identity: the format's case in the first, the set in the
    // second. Both texts stand in the place of the FRA document.
    for (const auto& [set, format] : {std::pair{"FRA", "limited"}, std::pair{"HOB", "Limited"}}) {
        Texts texts = standard_texts();
        texts.fra = v2_text(set, nlohmann::json::array(), format);
        const TestDocuments docs(texts);
        TAVO_EXPECT_ERROR_TEXT(build_catalog(docs.documents(), "FRA", "PremierDraft", {11}, {}),
                               "bundled Tavo v2 catalog identity mismatch");
    }
}

// The second request uses another spelling, another format and no ids, and still fails alike,
// because the document's error is returned before the ids are looked at.
TEST(BundledPowerCatalog, a_failed_document_stays_failed_with_the_same_text) {
    nlohmann::json card = v2_card({11}, 40, "A");
    card.erase("grade");
    Texts texts = standard_texts();
    texts.fra = v2_text("FRA", nlohmann::json::array({card}));
    const TestDocuments docs(texts);
    const auto first = build_catalog(docs.documents(), "FRA", "PremierDraft", {11}, {});
    ASSERT_FALSE(first.has_value());
    // Compares only the beginning, as the reader may add more after the field name.
    EXPECT_EQ(first.error().rfind("missing field `grade`", 0), 0u) << first.error();
    TAVO_EXPECT_ERROR_TEXT(build_catalog(docs.documents(), "fra", "Limited", {}, {}),
                           first.error());
    // One read for two calls: the error is stored like a value and the text is not parsed again.
    EXPECT_EQ(docs.fra.reads(), 1u);
}

// The threads race for the first get(); the one that wins parses while the others wait, so the
// counter must stand at 1 and each thread must see the complete bundle.
TEST(BundledPowerCatalog, concurrent_first_use_reads_the_document_once) {
    const TestDocuments docs(standard_texts());
    std::vector<std::size_t> sizes(8);
    {
        // std::jthread joins in its destructor, so the end of this block waits for all threads
        // before the results are read.
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            // i is captured by value because the loop goes on changing it. Each thread writes only
            // its own element of a vector that is not resized, so no lock is needed.
            threads.emplace_back([&, i] {
                const auto catalog =
                    build_catalog(docs.documents(), "FRA", "PremierDraft", {11, 12}, {});
                // A failed build is recorded as 0 and shows up in the comparison after the join.
                sizes[i] = catalog ? catalog->power.size() : 0;
            });
        }
    }
    EXPECT_EQ(docs.fra.reads(), 1u);
    // Eight elements of value 2, one for each of the requested ids 11 and 12.
    EXPECT_EQ(sizes, std::vector<std::size_t>(8, 2));
}

// The first card is an array with all nine values in field order, the second an object without its
// three optional fields. Both forms may stand side by side in one list.
TEST(V2Bundle, reads_object_and_positional_forms_and_refuses_bad_values) {
    const std::string positional =
        R"({"set":"FRA","format":"Limited","methodology_version":"m","revision":"r",)"
        R"("cards":[[[5,6],30,"B",0.5,28,32,false,0,null],{"arena_ids":[7],"intrinsic_power":31,)"
        R"("grade":"B","confidence":1,"floor":30,"ceiling":33}]})";
    TAVO_ASSERT_OK_AND_ASSIGN(const V2Bundle bundle, V2Bundle::parse(positional));
    ASSERT_EQ(bundle.cards.size(), 2u);
    EXPECT_EQ(bundle.cards[0].arena_ids, (std::vector<std::uint32_t>{5, 6}));
    EXPECT_TRUE(bundle.cards[0].raw_evidence.is_null());
    EXPECT_EQ(bundle.cards[1].evidence_weight, 0);  // absent: 0
    EXPECT_FALSE(bundle.cards[1].observed);

    // In order: an array with three of nine values, a negative id, a number given as text, no
    // revision, and the field "set" given twice.
    const std::string bad_cases[] = {
        R"({"set":"FRA","format":"Limited","methodology_version":"m","revision":"r","cards":[[[5],30,"B"]]})",
        R"({"set":"FRA","format":"Limited","methodology_version":"m","revision":"r","cards":[{"arena_ids":[-1],"intrinsic_power":1,"grade":"B","confidence":1,"floor":1,"ceiling":1}]})",
        R"({"set":"FRA","format":"Limited","methodology_version":"m","revision":"r","cards":[{"arena_ids":[1],"intrinsic_power":"1","grade":"B","confidence":1,"floor":1,"ceiling":1}]})",
        R"({"set":"FRA","format":"Limited","methodology_version":"m","cards":[]})",
        R"({"set":"FRA","set":"HOB","format":"Limited","methodology_version":"m","revision":"r","cards":[]})",
    };
    for (const auto& text : bad_cases) EXPECT_FALSE(V2Bundle::parse(text).has_value()) << text;
}

TEST(BuiltinPowerDocuments, build_catalogs_without_invented_values) {
    // FRA and HOB have no public statistics: their bundles hold no cards, so no card gets power.
    for (const std::string_view set : {"fra", "HOB"}) {
        TAVO_ASSERT_OK_AND_ASSIGN(const PowerCatalog catalog,
                                  bundled_power_catalog(set, "PremierDraft", {87131, 91537}, {}));
        EXPECT_TRUE(catalog.power.empty());
        // Checks only the length, so the built-in data can change its revision without changing
        // this test.
        EXPECT_EQ(catalog.catalog_revision.size(), 64u);
    }
    const auto& facts = LCI_FACTS().get();
    // Must be fatal, as the loop below dereferences the result.
    ASSERT_TRUE(facts.has_value()) << facts.error();
    std::vector<std::uint32_t> ids;
    for (const auto& card : facts->cards)
        ids.insert(ids.end(), card.arena_ids.begin(), card.arena_ids.end());
    // Requests every id in the facts, so the build succeeds only if the cards found through those
    // ids pass validation.
    TAVO_ASSERT_OK_AND_ASSIGN(const PowerCatalog lci,
                              bundled_power_catalog("LCI", "PremierDraft", ids, {}));
    // Facts are only checked; they add no power.
    EXPECT_TRUE(lci.power.empty());
}

}  // namespace
}  // namespace tavo_draft::sim::bundled
