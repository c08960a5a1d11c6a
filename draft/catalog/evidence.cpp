/*
 * Checks the raw evidence JSON of a catalog entry and reduces it to a small summary, and writes
 * such summaries back out as JSON. Parsing validates the whole object, including nested scores and
 * the observation, but keeps just the grade, source and two flags. Checks run in a fixed order and
 * the first failure is returned, so that order decides which message a caller sees for input with
 * several errors. Output comes in two forms: a JSON value with sorted keys, and text whose keys
 * keep a fixed order.
 */
#include "draft/catalog/evidence.hpp"

#include <array>
#include <cmath>

#include "base/hash.hpp"
#include "base/json.hpp"
#include "draft/catalog/text_rules.hpp"

namespace tavo_draft::sim {

// The default JSON object type sorts its keys, so a dump of this value starts with grade and ends
// with source. Use the text form where field order matters.
nlohmann::json CatalogEvidence::to_json() const {
    return nlohmann::json{{"source", source}, {"grade", grade}, {"proxy", proxy},
                          {"observed", observed}};
}

namespace {

// Insertion order is output order here, so moving these assignments changes the bytes of both text
// forms.
nlohmann::ordered_json ordered(const CatalogEvidence& e) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["source"] = e.source;
    out["grade"] = e.grade;
    out["proxy"] = e.proxy;
    out["observed"] = e.observed;
    return out;
}

}  // namespace

tavo_base::Result<std::string> CatalogEvidence::to_json_text() const { return tavo_base::json::dump(ordered(*this)); }

// JSON keys are strings, so ids are written in decimal and sorted as text: "10" comes before "9".
// Starting from object() makes an empty map give {} and not null.
nlohmann::json evidence_map_to_json(const CatalogEvidenceMap& map) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [id, evidence] : map) out[std::to_string(id)] = evidence.to_json();
    return out;
}

// Entries follow the map's own iteration order, unlike the sorted value form. A dump failure is
// passed on to the caller.
tavo_base::Result<std::string> evidence_map_to_json_text(const CatalogEvidenceMap& map) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const auto& [id, evidence] : map) out[std::to_string(id)] = ordered(evidence);
    return tavo_base::json::dump(out);
}

}  // namespace tavo_draft::sim

namespace tavo_draft::catalog {

using tavo_base::fail;
using tavo_base::Result;

namespace {

// Returns null for a missing key, but a valid pointer for a key whose value is JSON null, so
// callers must test the two separately. The pointer refers into the object and is usable only
// while that object lives unchanged.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Joins the parts with single spaces: "raw_evidence", "floor" and "out of range" give
// "raw_evidence floor out of range".
std::string message(std::string_view prefix, std::string_view key, std::string_view suffix) {
    return std::string(prefix) + " " + std::string(key) + " " + std::string(suffix);
}

// An optional number or null within [low, high].
Result<void> check_bound(const nlohmann::json& object, const char* key, double low, double high) {
    const auto* value = member(object, key);
    if (value == nullptr || value->is_null()) return {};
    if (!value->is_number()) return fail(message("raw_evidence", key, "must be a number or null"));
    const double number = value->get<double>();
    // Both ends are inclusive. NaN compares false with either bound, so without the finite test it
    // would pass as in range.
    if (!std::isfinite(number) || number < low || number > high) {
        return fail(message("raw_evidence", key, "out of range"));
    }
    return {};
}

// A present string member that passes the text rule; `what` names the record in messages.
Result<void> check_text(const nlohmann::json& object, const char* key, std::string_view what,
                        std::string_view label, std::size_t limit) {
    const auto* value = member(object, key);
    // A missing key and a value of the wrong type share one message, which makes the field
    // required.
    if (value == nullptr || !value->is_string()) return fail(message(what, key, "must be a string"));
    return validate_string(value->get_ref<const std::string&>(), label, limit);
}

// Only absence is excused. A JSON null reaches check_text and fails as a non-string, whereas
// check_bound accepts null.
Result<void> check_optional_text(const nlohmann::json& object, const char* key,
                                 std::string_view label, std::size_t limit) {
    if (member(object, key) == nullptr) return {};
    return check_text(object, key, "raw_evidence", label, limit);
}

Result<void> check_digest_text(const nlohmann::json& object, std::string_view what) {
    const auto* value = member(object, "sha256");
    if (value == nullptr || !value->is_string()) {
        return fail(std::string(what) + " sha256 must be a string");
    }
    if (!is_hex64(value->get_ref<const std::string&>())) {
        return fail(std::string(what) + " sha256 must be lowercase hex");
    }
    return {};
}

// A missing flag reads as false, but null or a number such as 1 is an error and is not converted.
Result<bool> optional_flag(const nlohmann::json& object, const char* key) {
    const auto* value = member(object, key);
    if (value == nullptr) return false;
    if (!value->is_boolean()) return fail(message("raw_evidence", key, "must be boolean"));
    return value->get<bool>();
}

// Missing and empty both come back as an empty string, so the caller cannot tell them apart and
// treats them alike.
Result<std::string> optional_string(const nlohmann::json& object, const char* key) {
    const auto* value = member(object, key);
    if (value == nullptr) return std::string();
    if (!value->is_string()) return fail(message("raw_evidence", key, "must be a string"));
    return value->get<std::string>();
}

Result<void> validate_source_score(const nlohmann::json& score) {
    if (!score.is_object()) return fail("source_score must be an object");
    // Unknown keys are refused before any field is read, so a new field must be added to this list
    // as well as checked below.
    TAVO_TRY(allowed(score,
                     {"source", "source_id", "native_grade", "url", "snapshot", "period", "score",
                      "native_value", "sha256"},
                     "source_score"));
    for (const char* key : {"source", "source_id", "native_grade", "url", "snapshot", "period"}) {
        TAVO_TRY(check_text(score, key, "source_score", "source_score string", 256));
    }
    const auto* value = member(score, "score");
    if (value == nullptr || !value->is_number()) return fail("source_score score must be a number");
    const double number = value->get<double>();
    // The score runs from 0 to 5 inclusive. The native value below has no range and just needs to
    // be finite.
    if (!std::isfinite(number) || number < 0 || number > 5) {
        return fail("source_score score out of range");
    }
    const auto* native = member(score, "native_value");
    if (native == nullptr || !native->is_number()) {
        return fail("source_score native_value must be a number");
    }
    if (!std::isfinite(native->get<double>())) return fail("source_score native_value must be finite");
    return check_digest_text(score, "source_score");
}

Result<void> validate_observation_numbers(const nlohmann::json& observation) {
    const auto* rate = member(observation, "rate");
    if (rate == nullptr || !rate->is_number()) return fail("observation rate must be a number");
    const double value = rate->get<double>();
    if (!std::isfinite(value) || value < 0 || value > 1) return fail("observation rate out of range");
    const auto* sample = member(observation, "sample_size");
    // A signed value is tested for its sign before it is read as unsigned. So 4294967295 passes,
    // while 4294967296 and -1 fail, and 100.0 fails too because it is stored as floating point.
    const bool is_u32 = sample != nullptr && sample->is_number_integer() &&
                        (sample->is_number_unsigned() || sample->get<std::int64_t>() >= 0) &&
                        sample->get<std::uint64_t>() <= 4'294'967'295ULL;
    if (!is_u32) {
        return fail("observation sample_size must be a u32");
    }
    // These two may be left out, but when present they must be finite numbers; null is refused,
    // and no range applies.
    for (const char* key : {"alsa", "iwd"}) {
        const auto* extra = member(observation, key);
        if (extra == nullptr) continue;
        if (!extra->is_number()) return fail(message("observation", key, "must be a number"));
        if (!std::isfinite(extra->get<double>())) {
            return fail(message("observation", key, "must be finite"));
        }
    }
    return {};
}

}  // namespace

// The match is exact and case-sensitive: "?" is a grade, while "a+" and an empty string are not.
bool valid_grade(std::string_view grade) {
    static constexpr std::array<std::string_view, 14> k_grades = {
        "A+", "A", "A-", "B+", "B", "B-", "C+", "C", "C-", "D+", "D", "D-", "F", "?"};
    for (const auto g : k_grades) {
        if (g == grade) return true;
    }
    return false;
}

// An empty array passes. The first bad entry ends the loop, and its error does not say which index
// failed.
Result<void> validate_source_scores(const nlohmann::json& value) {
    if (!value.is_array()) return fail("source_scores must be an array");
    for (const auto& score : value) TAVO_TRY(validate_source_score(score));
    return {};
}

Result<void> validate_observation(const nlohmann::json& value) {
    if (!value.is_object()) return fail("observation must be an object or null");
    TAVO_TRY(allowed(value,
                     {"source", "format", "period", "snapshot", "url", "proxy", "sha256", "rate",
                      "sample_size", "alsa", "iwd"},
                     "observation"));
    for (const char* key : {"source", "format", "period", "snapshot", "url"}) {
        TAVO_TRY(check_text(value, key, "observation", "observation string", 256));
    }
    // The loop above has proved that format is a present string, so at() cannot throw here. Keep
    // this comparison after the loop.
    if (value.at("format") != "PremierDraft") return fail("observation format must be PremierDraft");
    const auto* proxy = member(value, "proxy");
    if (proxy == nullptr || !proxy->is_boolean()) return fail("observation proxy must be boolean");
    TAVO_TRY(check_digest_text(value, "observation"));
    return validate_observation_numbers(value);
}

Result<sim::CatalogEvidence> parse_catalog_evidence(const nlohmann::json& value) {
    if (!value.is_object()) return fail("raw_evidence must be an object");
    TAVO_TRY(allowed(value,
                     {"floor", "ceiling", "consensus_power", "confidence", "evidence_weight",
                      "grade", "source", "source_scores", "observation", "confidence_basis",
                      "bounds_basis", "catalog_revision", "methodology_version", "proxy",
                      "observed"},
                     "raw_evidence"));
    TAVO_TRY(check_bound(value, "floor", 1, 55));
    TAVO_TRY(check_bound(value, "ceiling", 1, 55));
    const auto* floor = member(value, "floor");
    const auto* ceiling = member(value, "ceiling");
    // After the bound checks each value is missing, null or a number, and the pair is compared
    // only when both are numbers. Floor 20 with ceiling 20 passes, floor 20 with a null ceiling
    // passes, and floor 21 with ceiling 20 fails.
    if (floor != nullptr && ceiling != nullptr && floor->is_number() && ceiling->is_number() &&
        ceiling->get<double>() < floor->get<double>()) {
        return fail("raw_evidence floor exceeds ceiling");
    }
    TAVO_TRY(check_bound(value, "confidence", 0, 1));
    TAVO_TRY(check_bound(value, "evidence_weight", 0, 1));

    sim::CatalogEvidence summary;
    summary.grade = TAVO_TRY(optional_string(value, "grade"));
    // An empty grade means none was given. It has to be let through here because valid_grade
    // rejects it.
    if (!summary.grade.empty() && !valid_grade(summary.grade)) {
        return fail("raw_evidence grade is invalid");
    }
    summary.source = TAVO_TRY(optional_string(value, "source"));
    // Skipping the text rule for an empty source keeps the field optional, whatever that rule says
    // about empty strings.
    if (!summary.source.empty()) TAVO_TRY(validate_string(summary.source, "raw_evidence source", 256));
    if (const auto* scores = member(value, "source_scores")) TAVO_TRY(validate_source_scores(*scores));
    // A null observation counts as no observation and must be filtered out here, since
    // validate_observation refuses anything but an object. A null source_scores gets no such
    // allowance and fails as a non-array.
    if (const auto* observation = member(value, "observation"); observation && !observation->is_null()) {
        TAVO_TRY(validate_observation(*observation));
    }
    // These four texts are checked for validity but not carried into the summary. The two basis
    // fields have the tighter limit of 128, the other two 256.
    TAVO_TRY(check_optional_text(value, "confidence_basis", "raw_evidence basis", 128));
    TAVO_TRY(check_optional_text(value, "bounds_basis", "raw_evidence basis", 128));
    TAVO_TRY(check_optional_text(value, "catalog_revision", "raw_evidence string", 256));
    TAVO_TRY(check_optional_text(value, "methodology_version", "raw_evidence string", 256));
    // This flag is the top-level one. The observation has its own required proxy flag, which is
    // neither copied here nor compared with this one.
    summary.proxy = TAVO_TRY(optional_flag(value, "proxy"));
    summary.observed = TAVO_TRY(optional_flag(value, "observed"));
    return summary;
}

}  // namespace tavo_draft::catalog
