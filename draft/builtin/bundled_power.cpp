/*
 * Turns the built-in documents into a power catalog for one list of card ids.
 * bundled_power_catalog hands three process-wide documents to build_catalog, which picks a path by
 * set code: FRA and HOB take their values from a power bundle, while other sets keep only the
 * caller's observations as raw evidence. A document's text is parsed at its first get(), by
 * read_json functions that accept objects and arrays, and a reading error is passed on to each
 * caller that needs that document. Power values come from the bundles alone.
 */
#include "draft/builtin/bundled_power.hpp"

#include <fmt/format.h>

#include <unordered_map>
#include <utility>

#include "base/text.hpp"
#include "draft/builtin/builtin_data.hpp"
#include "draft/read_fields.hpp"

namespace tavo_draft::sim::bundled {
namespace json = tavo_base::json;
using detail::field_or;
using detail::present;
using detail::required;
using tavo_base::fail;
using tavo_base::Result;

namespace {

// An object with the listed members in any order (others skipped), or an array of all of their
// values in declaration order.
Result<json::ObjectReader> open_record(const json::Node& node, std::string_view type_name,
                                       std::vector<std::string_view> fields) {
    TAVO_TRY(detail::expect_record(node, type_name, true));
    // The array form has no optional tail, as minimum and maximum length are both the full field
    // count. A V2Card array needs all nine values, whereas an object may leave out "observed",
    // "evidence_weight" and "raw_evidence".
    if (node.kind == json::Kind::Array) {
        TAVO_TRY(detail::check_positional_length(node, type_name, fields.size(), fields.size()));
    }
    // fields is moved from here, so its size has to be read before this call.
    return json::ObjectReader::open(node, type_name, std::move(fields), json::Strictness::Lenient,
                                    json::AllowArrayForm::Yes);
}

// T must provide a static read_json taking a node. A syntax error returns at the first line,
// before any field is looked at.
template <class T>
Result<T> parse_document(std::string_view text) {
    const json::Node root = TAVO_TRY(json::parse_node(text));
    return T::read_json(root);
}

// Three characters equal to `code` ignoring ASCII case.
bool names_set(std::string_view set, std::string_view code) {
    return set.size() == 3 &&
           tavo_base::text::ascii_lower(set) == tavo_base::text::ascii_lower(code);
}

// Has no length rule, unlike names_set; it compares the set a document claims with the one
// requested, so "FRA" in the document answers a request for "fra".
bool same_ignoring_case(std::string_view a, std::string_view b) {
    return tavo_base::text::ascii_lower(a) == tavo_base::text::ascii_lower(b);
}

// Every id of every card; a later card listing the same id wins.
template <class Card>
std::unordered_map<std::uint32_t, const Card*> card_map(const std::vector<Card>& cards) {
    // The map points into cards, so that vector must outlive it and must not be resized meanwhile.
    std::unordered_map<std::uint32_t, const Card*> out;
    for (const Card& card : cards) {
        // insert_or_assign replaces an earlier entry. With cards listing {12, 13} and then {13},
        // id 12 leads to the first card and id 13 to the second.
        for (const std::uint32_t id : card.arena_ids) out.insert_or_assign(id, &card);
    }
    return out;
}

// Stands in for raw evidence when the card has none. The card's power appears as "base_score", and
// "proxy" is fixed to false, as in the rating evidence made beside it.
nlohmann::json built_raw_evidence(const V2Bundle& bundle, const V2Card& card,
                                  const std::string& label) {
    nlohmann::json out = nlohmann::json::object();
    out["source"] = label;
    out["methodology_version"] = bundle.methodology_version;
    out["base_score"] = card.intrinsic_power;
    out["grade"] = card.grade;
    out["confidence"] = card.confidence;
    out["floor"] = card.floor;
    out["ceiling"] = card.ceiling;
    out["evidence_weight"] = card.evidence_weight;
    out["proxy"] = false;
    out["observed"] = card.observed;
    return out;
}

// Ids without a card are skipped without an error, so the catalog may be empty. The result keeps
// the caller's spelling of the set, but its format is "Limited" whatever format was requested.
Result<PowerCatalog> from_power_bundle(const Result<V2Bundle>& document, std::string_view set,
                                       const std::vector<std::uint32_t>& ids) {
    if (!document) return fail(document.error());
    const V2Bundle& bundle = *document;
    // The set is compared without regard to case, the format exactly: a bundle marked "limited" is
    // refused.
    if (!same_ignoring_case(bundle.set, set) || bundle.format != "Limited") {
        return fail("bundled Tavo v2 catalog identity mismatch");
    }
    const auto cards = card_map(bundle.cards);
    const std::string default_label = fmt::format("Tavo Power v2 Limited ({})", bundle.revision);
    EvidenceMap evidence;
    std::unordered_map<std::uint32_t, nlohmann::json> raw;
    for (const std::uint32_t id : ids) {
        const auto found = cards.find(id);
        if (found == cards.end()) continue;
        const V2Card& card = *found->second;
        std::string label = default_label;
        // The card's own source becomes the label only if it is a string. For {"grade": "C",
        // "source": 7} the default label is used, while the raw evidence itself is still passed on
        // unchanged.
        if (card.raw_evidence.is_object()) {
            const auto source = card.raw_evidence.find("source");
            if (source != card.raw_evidence.end() && source->is_string()) {
                label = source->get<std::string>();
            }
        }
        // Has to run before the label is moved away in the next statement.
        raw[id] = card.raw_evidence.is_null() ? built_raw_evidence(bundle, card, label)
                                              : card.raw_evidence;
        evidence[id] = RatingEvidence{std::move(label), card.grade, card.intrinsic_power, false,
                                      card.observed};
    }
    PowerCatalog catalog = PowerCatalog::from_evidence(set, "Limited", evidence);
    // Replaces the revision set by from_evidence, so the catalog carries the bundle's revision
    // even when no requested id was found.
    catalog.catalog_revision = bundle.revision;
    catalog.raw_evidence = std::move(raw);
    return catalog;
}

// No power values: the requested cards' facts are checked, and every observation stands in the
// raw evidence.
Result<PowerCatalog> from_observations(const FactsBundle* facts, std::string_view set,
                                       std::string_view format,
                                       const std::vector<std::uint32_t>& ids,
                                       const EvidenceMap& observations) {
    // A null pointer means the set has no facts document, and the check is skipped.
    if (facts != nullptr) {
        const auto cards = card_map(facts->cards);
        // Only requested cards are checked: a bad card fails the build when its id is asked for
        // and is harmless otherwise. Ids unknown to the facts are passed over.
        for (const std::uint32_t id : ids) {
            const auto found = cards.find(id);
            if (found != cards.end()) TAVO_TRY(facts::CardFacts::validate(*found->second));
        }
    }
    std::unordered_map<std::uint32_t, nlohmann::json> raw;
    // Runs over the observations and not over ids, so an observed card outside the requested list
    // is kept too.
    for (const auto& [id, seen] : observations) {
        // The observed grade and power are left out on purpose of the copy: a card seen with grade
        // "B" and power 30 is recorded with grade "?" and no number.
        nlohmann::json observation = {
            {"source", seen.source}, {"proxy", seen.proxy}, {"observed", seen.observed}};
        raw[id] = {{"source", seen.source},
                   {"grade", "?"},
                   {"proxy", seen.proxy},
                   {"observed", seen.observed},
                   {"observation", std::move(observation)}};
    }
    // Empty evidence gives an empty power map, and the revision stays the one from_evidence
    // assigns.
    PowerCatalog catalog = PowerCatalog::from_evidence(set, format, {});
    catalog.raw_evidence = std::move(raw);
    return catalog;
}

}  // namespace

// Works in two passes: present values are converted first, then absent ones are reported. A card
// with text in "floor" and no "grade" thus fails on "floor". New fields should keep to this order
// so that error messages stay stable.
Result<V2Card> V2Card::read_json(const json::Node& node) {
    const auto in =
        TAVO_TRY(open_record(node, "V2Card",
                             {"arena_ids", "intrinsic_power", "grade", "confidence", "floor",
                              "ceiling", "observed", "evidence_weight", "raw_evidence"}));
    V2Card card;
    auto ids = TAVO_TRY(present<std::vector<std::uint32_t>>(in, "arena_ids"));
    auto power = TAVO_TRY(present<double>(in, "intrinsic_power"));
    auto grade = TAVO_TRY(present<std::string>(in, "grade"));
    auto confidence = TAVO_TRY(present<double>(in, "confidence"));
    auto floor = TAVO_TRY(present<double>(in, "floor"));
    auto ceiling = TAVO_TRY(present<double>(in, "ceiling"));
    card.observed = TAVO_TRY(field_or<bool>(in, "observed", false));
    card.evidence_weight = TAVO_TRY(field_or<double>(in, "evidence_weight", 0.0));
    // An absent field and an explicit null both leave the member null, which is what makes
    // from_power_bundle build the evidence itself.
    if (const json::Node* raw = in.raw("raw_evidence")) card.raw_evidence = json::to_value(*raw);
    card.arena_ids = TAVO_TRY(required(in, "arena_ids", ids));
    card.intrinsic_power = TAVO_TRY(required(in, "intrinsic_power", power));
    card.grade = TAVO_TRY(required(in, "grade", grade));
    card.confidence = TAVO_TRY(required(in, "confidence", confidence));
    card.floor = TAVO_TRY(required(in, "floor", floor));
    card.ceiling = TAVO_TRY(required(in, "ceiling", ceiling));
    return card;
}

// Uses the same two passes as V2Card. The cards are read as part of the "cards" field, so one
// unreadable card fails the whole bundle.
Result<V2Bundle> V2Bundle::read_json(const json::Node& node) {
    const auto in = TAVO_TRY(open_record(
        node, "V2Bundle", {"set", "format", "methodology_version", "revision", "cards"}));
    V2Bundle bundle;
    auto set = TAVO_TRY(present<std::string>(in, "set"));
    auto format = TAVO_TRY(present<std::string>(in, "format"));
    auto methodology = TAVO_TRY(present<std::string>(in, "methodology_version"));
    auto revision = TAVO_TRY(present<std::string>(in, "revision"));
    auto cards = TAVO_TRY(present<std::vector<V2Card>>(in, "cards"));
    bundle.set = TAVO_TRY(required(in, "set", set));
    bundle.format = TAVO_TRY(required(in, "format", format));
    bundle.methodology_version = TAVO_TRY(required(in, "methodology_version", methodology));
    bundle.revision = TAVO_TRY(required(in, "revision", revision));
    bundle.cards = TAVO_TRY(required(in, "cards", cards));
    return bundle;
}

Result<V2Bundle> V2Bundle::parse(std::string_view text) {
    return parse_document<V2Bundle>(text);
}

// Reading does not check the form of "facts_hash"; from_observations does that later, for the
// requested cards only.
Result<FactsBundle> FactsBundle::read_json(const json::Node& node) {
    const auto in = TAVO_TRY(open_record(node, "FactsBundle", {"set", "cards"}));
    FactsBundle bundle;
    auto set = TAVO_TRY(present<std::string>(in, "set"));
    auto cards = TAVO_TRY(present<std::vector<facts::CardFacts>>(in, "cards"));
    bundle.set = TAVO_TRY(required(in, "set", set));
    bundle.cards = TAVO_TRY(required(in, "cards", cards));
    return bundle;
}

Result<FactsBundle> FactsBundle::parse(std::string_view text) {
    return parse_document<FactsBundle>(text);
}

// The parsed documents are never destroyed: the watcher and network threads are detached and may
// still rank a pack while the process runs its exit handlers.
const LazyDocument<V2Bundle>& FRA_V2() {
    // Creating the object does not parse anything. The language makes this initialisation
    // thread-safe, and the heap object behind the reference has no destructor call registered for
    // exit.
    static const auto& k_document = *new LazyDocument<V2Bundle>(builtin::fra_v2_document());
    return k_document;
}

const LazyDocument<V2Bundle>& HOB_V2() {
    static const auto& k_document = *new LazyDocument<V2Bundle>(builtin::hob_v2_document());
    return k_document;
}

const LazyDocument<FactsBundle>& LCI_FACTS() {
    // Each document has its own object, so a reading error in one leaves the others usable.
    static const auto& k_document = *new LazyDocument<FactsBundle>(builtin::lci_facts_document());
    return k_document;
}

// Reads at most one document per call, the one belonging to the requested set. For FRA and HOB the
// format and the observations have no effect.
Result<PowerCatalog> build_catalog(const Documents& documents, std::string_view set,
                                   std::string_view format, const std::vector<std::uint32_t>& ids,
                                   const EvidenceMap& observations) {
    if (names_set(set, "FRA")) return from_power_bundle(documents.fra.get(), set, ids);
    if (names_set(set, "HOB")) return from_power_bundle(documents.hob.get(), set, ids);
    // Decided before the facts are fetched, so a set such as ZNR does not depend on that document
    // being readable.
    if (!names_set(set, "LCI")) return from_observations(nullptr, set, format, ids, observations);
    const Result<FactsBundle>& facts = documents.lci.get();
    if (!facts) return fail(facts.error());
    // Catches a document that belongs to another set: one naming "WOE" is refused even if its
    // cards are valid.
    if (!same_ignoring_case(facts->set, "LCI")) {
        return fail("bundled facts set does not match requested catalog");
    }
    return from_observations(&*facts, set, format, ids, observations);
}

}  // namespace tavo_draft::sim::bundled

namespace tavo_draft::sim {

Result<PowerCatalog> bundled_power_catalog(std::string_view set, std::string_view format,
                                           const std::vector<std::uint32_t>& ids,
                                           const EvidenceMap& observations) {
    // Holds only references to objects that are not destroyed, so the struct needs no destruction
    // at exit either.
    static const bundled::Documents k_documents{bundled::FRA_V2(), bundled::HOB_V2(),
                                                bundled::LCI_FACTS()};
    return bundled::build_catalog(k_documents, set, format, ids, observations);
}

}  // namespace tavo_draft::sim
