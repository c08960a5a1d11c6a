/*
 * Turns rating evidence into a power catalog and reads catalogs back as evidence, supplemental
 * ratings and source details. Building takes one sorted list of card ids and feeds it both to the
 * hashed byte string and to the per-card maps, so revision and contents come from the same pass.
 * Reading back evidence starts from the power map, while the other two readers walk the
 * "source_scores" arrays in the raw evidence. Raw objects built here from rating evidence have no
 * such array, so those two readers return nothing for such a catalog.
 */
#include "draft/catalog/power_catalog.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "base/hash.hpp"
#include "base/text.hpp"
#include "draft/ratings/consensus.hpp"

namespace tavo_draft::sim {

namespace {

// Shifts the value instead of copying its memory, so the bytes, and with them the revision, do not
// depend on the machine's byte order: a 32-bit 7 gives 07 00 00 00.
template <class T>
void append_le(std::string& out, T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

// The length goes first so that neighbouring texts cannot run together: "ab" then "c" gives other
// bytes than "a" then "bc".
void append_text(std::string& out, std::string_view text) {
    append_le<std::uint64_t>(out, text.size());
    out.append(text);
}

// Fixed-width fields per card; the power by its bit pattern, so -0.0 and NaN forms differ.
void append_card(std::string& out, std::uint32_t id, const RatingEvidence& e) {
    append_le<std::uint32_t>(out, id);
    append_le<std::uint64_t>(out, std::bit_cast<std::uint64_t>(e.power));
    append_text(out, e.source);
    append_text(out, e.grade);
    out.push_back(e.proxy ? '\1' : '\0');
    out.push_back(e.observed ? '\1' : '\0');
}

nlohmann::json raw_object(const RatingEvidence& e) {
    nlohmann::json out = nlohmann::json::object();
    out["source"] = e.source;
    // JSON has no NaN or infinity, so such a power becomes null here, while the catalog's power
    // map keeps the value itself.
    out["base_score"] = std::isfinite(e.power) ? nlohmann::json(e.power) : nlohmann::json(nullptr);
    out["grade"] = e.grade;
    out["proxy"] = e.proxy;
    out["observed"] = e.observed;
    return out;
}

// One element of "source_scores" as a supplemental row; absent when it carries nothing usable.
std::optional<std::pair<std::string, SupplementalRating>> supplemental_row(
    const nlohmann::json& element, const std::string& name) {
    if (!element.is_object()) return std::nullopt;
    const auto id = element.find("source_id");
    // A "source_id" that is present wins even when it is not text: with source_id 7 and source
    // "Named" the element is dropped, not labelled "Named".
    const auto label = id != element.end() ? id : element.find("source");
    if (label == element.end() || !label->is_string()) return std::nullopt;
    SupplementalRating rating;
    rating.name = name;
    if (const auto score = element.find("score"); score != element.end() && score->is_number()) {
        rating.score = score->get<double>();
    }
    if (const auto grade = element.find("grade"); grade != element.end() && grade->is_string()) {
        rating.grade = grade->get<std::string>();
    }
    const auto& text = label->get_ref<const std::string&>();
    // Trimming only tests for a blank label; the label is returned with its spaces. A score of the
    // wrong JSON type was passed over above, so such an element survives only by its grade.
    if (tavo_base::text::trim(text).empty() || (!rating.score && !rating.grade))
        return std::nullopt;
    // A score out of range drops the whole row, even with a grade beside it. 0 and 5 are kept,
    // 5.0001 and -0.1 are not.
    if (rating.score &&
        !(std::isfinite(*rating.score) && *rating.score >= 0 && *rating.score <= 5.0)) {
        return std::nullopt;
    }
    if (const auto note = element.find("note"); note != element.end() && note->is_string()) {
        rating.note = note->get<std::string>();
    }
    return std::make_pair(text, std::move(rating));
}

std::string text_member(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::uint64_t CatalogStamp::next() {
    // Atomic, so catalogs made on different threads cannot draw the same number. The first one
    // handed out is 1.
    static std::atomic<std::uint64_t> counter{0};
    return ++counter;
}

PowerCatalog PowerCatalog::from_evidence(std::string_view set, std::string_view format,
                                         const EvidenceMap& evidence) {
    std::vector<std::uint32_t> ids;
    ids.reserve(evidence.size());
    for (const auto& entry : evidence) ids.push_back(entry.first);
    // Equal hash maps may iterate in different orders; without the sort, equal evidence could give
    // different revisions.
    std::sort(ids.begin(), ids.end());

    PowerCatalog catalog;
    catalog.set = std::string(set);
    catalog.format = std::string(format);
    std::string fields;
    fields.append(set).push_back('\0');
    fields.append(format);
    for (const std::uint32_t id : ids) {
        const RatingEvidence& e = evidence.at(id);
        append_card(fields, id, e);
        catalog.power[id] = e.power;
        catalog.raw_evidence[id] = raw_object(e);
        catalog.evidence[id] = CatalogEvidence{e.source, e.grade, e.proxy, e.observed};
    }
    catalog.catalog_revision = tavo_base::domain_hash_hex("tavo-native-power-catalog-v1", fields);
    return catalog;
}

SupplementalMap PowerCatalog::supplemental_for_ratings(const RatingsMap& ratings) const {
    SupplementalMap out;
    if (ratings.empty()) return out;
    for (const auto& [id, raw] : raw_evidence) {
        const auto rating = ratings.find(id);
        if (rating == ratings.end() || !raw.is_object()) continue;
        const auto scores = raw.find("source_scores");
        if (scores == raw.end() || !scores->is_array()) continue;
        for (const auto& element : *scores) {
            auto row = supplemental_row(element, rating->second.name);
            // Cards whose names normalize alike share one list. The key is made only for a usable
            // row, so a name without one is absent from the result.
            if (row) out[normalize_card_name(rating->second.name)].push_back(std::move(*row));
        }
    }
    return out;
}

EvidenceMap evidence(const PowerCatalog& catalog) {
    EvidenceMap out;
    out.reserve(catalog.power.size());
    // The power map decides which cards are returned: short evidence for a card without a power
    // value is left out.
    for (const auto& [id, power] : catalog.power) {
        RatingEvidence e;
        e.power = power;
        if (const auto it = catalog.evidence.find(id); it != catalog.evidence.end()) {
            e.source = it->second.source;
            e.grade = it->second.grade;
            e.proxy = it->second.proxy;
            e.observed = it->second.observed;
        } else {
            // Without short evidence the catalog itself is named as the source, for example "Tavo
            // Power catalog rev1"; the other fields keep their defaults.
            e.source = "Tavo Power catalog " + catalog.catalog_revision;
        }
        out.emplace(id, std::move(e));
    }
    return out;
}

// Looser than supplemental_row: a source_id that is not text is read as empty instead of dropping
// the record, the score has no range check, and the grade comes from "native_grade", not "grade".
SourceDetailMap source_details(const std::unordered_map<std::uint32_t, nlohmann::json>& raw_evidence) {
    SourceDetailMap out;
    for (const auto& [id, raw] : raw_evidence) {
        if (!raw.is_object()) continue;
        const auto scores = raw.find("source_scores");
        if (scores == raw.end() || !scores->is_array()) continue;
        for (const nlohmann::json& element : *scores) {
            if (!element.is_object()) continue;
            SourceScore detail{.source = text_member(element, "source"),
                               .source_id = text_member(element, "source_id"),
                               .url = text_member(element, "url")};
            if (detail.source.empty() && detail.source_id.empty()) continue;
            if (const auto score = element.find("score"); score != element.end() && score->is_number()) {
                detail.score = score->get<double>();
            }
            if (const auto grade = element.find("native_grade");
                grade != element.end() && grade->is_string()) {
                detail.native_grade = grade->get<std::string>();
            }
            out[id].push_back(std::move(detail));
        }
    }
    return out;
}

}  // namespace tavo_draft::sim
