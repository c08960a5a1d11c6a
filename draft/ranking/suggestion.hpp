#pragma once
// The records the pick ranking exchanges with the rest of the system, and their JSON writers.

#include <array>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "draft/ranking/card_attr.hpp"

namespace tavo_draft {

using tavo_base::Result;

// One supplemental source's score of a card, on the 0 to 5 scale.
struct SourceScore {
    std::string source;
    double score = 0;
    // What a power catalog's evidence tells of the source, when it names it: its id, the
    // address of its page and the grade in its own scale (written only when known).
    std::string source_id = {};
    std::string url = {};
    std::optional<std::string> native_grade = {};

    bool operator==(const SourceScore&) const = default;
};

// One colour's share of the pool's power.
struct ColorPower {
    std::string color;
    double total_power = 0;
    double average_power = 0;
    double card_count = 0;  // a card of k colours counts 1/k toward each
    double share_pct = 0;

    bool operator==(const ColorPower&) const = default;
};

// One ranked card of a pack; the key order of the JSON form is the field order here.
struct Suggestion {
    std::uint32_t arena_id = 0;
    std::size_t pack_index = 0;
    std::size_t display_index = 0;
    std::string name;
    std::string card_key;  // its card facts' key, else its card-API id; empty when unknown
    std::string color;
    std::string rarity;
    std::optional<std::string> image;
    std::vector<std::string> image_faces;  // face images of a two-faced card, in face order
    std::optional<double> gih_wr;
    std::optional<std::uint32_t> gih_sample_size;
    std::string gih_source;
    std::string gih_format;
    bool gih_proxy = false;
    std::optional<double> iwd;
    std::optional<double> alsa;
    double score = 0;
    double base_score = 0;
    double fit_delta = 0;
    std::uint8_t power = 0;
    std::optional<double> intrinsic_power;
    std::string grade;
    std::string confidence;
    std::string evidence_source;
    bool evidence_observed = false;
    bool evidence_proxy = false;
    std::string review;
    std::string color_fit;
    std::string role;
    std::vector<std::string> mechanics;
    std::optional<double> consensus_score;
    std::optional<double> consensus_power;
    std::optional<double> consensus_disagreement;
    std::vector<SourceScore> source_scores;
    std::vector<std::string> consensus_sources;
    std::vector<std::string> consensus_notes;
    std::vector<std::string> reasons;
};

// The summary of a drafted pool.
struct PoolContext {
    std::string lean;  // 0 to 2 colour letters, main colour first
    std::string guidance;
    std::size_t pool_size = 0;
};

// What is known about a card's verified power.
struct RatingEvidence {
    std::string source;
    std::string grade;
    double power = 0;
    bool proxy = false;
    bool observed = false;

    bool operator==(const RatingEvidence&) const = default;
};

using EvidenceMap = std::unordered_map<std::uint32_t, RatingEvidence>;

// Per card id, the source score records of a power catalog's evidence (source label, id, page,
// own grade), which name the sources behind the card's consensus.
using SourceDetailMap = std::unordered_map<std::uint32_t, std::vector<SourceScore>>;

// The id of the source of measured draft statistics: its score is one statistic, not a review.
inline constexpr std::string_view k_statistics_source_id = "17lands";

// The per-call context of a pack ranking; held by reference for one call.
struct RankOptions {
    const EvidenceMap& evidence;
    std::string set;
    const strategy::CardAttrMap& attributes;
    std::vector<std::string> color_history;
    // Index 0 is carried unread; 1 colour fit, 2 creature need, 3 curve, 4 colour signals.
    std::array<double, 5> weights{1.0, 1.0, 1.0, 1.0, 1.0};
    // The catalog's source records; none when null.
    const SourceDetailMap* source_details = nullptr;
};

// The evidence of a card without verified power.
RatingEvidence provisional_rating_evidence();

nlohmann::ordered_json to_json(const SourceScore& score);
nlohmann::ordered_json to_json(const ColorPower& row);
nlohmann::ordered_json to_json(const Suggestion& suggestion);
nlohmann::ordered_json to_json(const std::vector<SourceScore>& scores);
nlohmann::ordered_json to_json(const std::vector<ColorPower>& rows);
nlohmann::ordered_json to_json(const std::vector<Suggestion>& suggestions);

// The same JSON straight into a text sink; fails only when the sink or writer fails.
Result<void> write_json(const SourceScore& score, tavo_base::json::Sink& sink);
Result<void> write_json(const ColorPower& row, tavo_base::json::Sink& sink);
Result<void> write_json(const Suggestion& suggestion, tavo_base::json::Sink& sink);
Result<void> write_json(const std::vector<SourceScore>& scores, tavo_base::json::Sink& sink);
Result<void> write_json(const std::vector<ColorPower>& rows, tavo_base::json::Sink& sink);
Result<void> write_json(const std::vector<Suggestion>& suggestions, tavo_base::json::Sink& sink);

}  // namespace tavo_draft
