/*
 * Scores one pack card for the drafted pool and writes the texts that explain the score.
 * score_card fills a Suggestion step by step: the rating gives name and statistics, the consensus
 * of review sources gives the base score and grade, and the pool terms and the LCI mechanics are
 * added on top. The later text steps read fields set by the earlier ones, so the order of the
 * calls matters. Win rate, ALSA and IWD from the rating go into reasons, review and confidence,
 * but not into the base score or the pool terms.
 */
#include "draft/ranking/pick_score.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "base/text.hpp"
#include "draft/ratings/consensus.hpp"
#include "draft/ranking/lci_mechanics.hpp"
#include "draft/ranking/number_format.hpp"
#include "draft/ranking/pool_context.hpp"

namespace tavo_draft {
namespace {

// An on-colour bonus smaller than this is dropped together with its reason. At 5 cards the bonus
// is 1.75 times the weight, so a weight of 0.05 (0.0875) gives nothing.
constexpr double k_min_fit_term = 0.1;
// At or below this weight a colour penalty still counts in the score but is not explained.
constexpr double k_min_weight_for_reason = 0.05;
constexpr double k_min_signal = 0.3;

bool has(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// Drops characters that are not colours and keeps the order, since the first letter later picks
// the colour signal. An empty result, also for a missing rating, is treated as colourless.
std::string color_letters(const Rating* rating) {
    std::string out;
    if (rating == nullptr) return out;
    for (const char c : rating->color) {
        if (color_index(c) >= 0) out += c;
    }
    return out;
}

// 0: two or less, 1: three, 2: four, 3: five or more.
std::size_t curve_bucket(double mana_value) {
    if (mana_value >= 5) return 3;
    if (std::isnan(mana_value)) return 0;  // nothing to round: with the cheapest
    // Halves round away from zero, so 2.5 becomes 3 and lands in bucket 1. The clamp puts 0 and 1
    // with the twos and keeps 4.6, which rounds to 5, in bucket 2.
    const double rounded = std::clamp(std::round(mana_value), 2.0, 4.0);
    return static_cast<std::size_t>(rounded) - 2;
}

std::string grade_for(double mean) {
    struct Step {
        double at_least;
        const char* grade;
    };
    static constexpr std::array<Step, 12> k_ladder{{{4.85, "A+"},
                                                    {4.55, "A"},
                                                    {4.25, "A-"},
                                                    {3.95, "B+"},
                                                    {3.65, "B"},
                                                    {3.35, "B-"},
                                                    {3.1, "C+"},
                                                    {2.85, "C"},
                                                    {2.55, "C-"},
                                                    {2.25, "D+"},
                                                    {1.95, "D"},
                                                    {1.4, "D-"}}};
    // The steps run from high to low, so the first one reached is the best grade: 3.95 is B+, 3.9
    // is B, and anything under 1.4 falls through to F.
    for (const auto& step : k_ladder) {
        if (mean >= step.at_least) return step.grade;
    }
    return "F";
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += separator;
        out += items[i];
    }
    return out;
}

// Pool creatures by the attribute map: their count and their curve buckets.
struct PoolCreatures {
    std::size_t count = 0;
    std::array<std::size_t, 4> buckets{};
};

// Counts repeated ids each time and skips cards the attribute map does not know.
PoolCreatures pool_creatures(const ScoreContext& ctx) {
    PoolCreatures out;
    for (const std::uint32_t id : ctx.pool) {
        const auto it = ctx.options.attributes.find(id);
        if (it == ctx.options.attributes.end() || !it->second.creature) continue;
        ++out.count;
        // A creature without a positive mana value is in the count but in no bucket, so the
        // buckets may sum to less than the count.
        if (it->second.mana_value > 0) ++out.buckets[curve_bucket(it->second.mana_value)];
    }
    return out;
}

// Without a rating the card is named by its id, as in "#95001", and the statistics stay unset. The
// name set here is also the key for the consensus lookup, so this must run before apply_consensus.
void fill_from_rating(Suggestion& s, const Rating* rating) {
    if (rating == nullptr) {
        s.name = fmt::format("#{}", s.arena_id);
        s.role = "card";
        return;
    }
    s.name = rating->name;
    s.color = rating->color;
    s.rarity = rating->rarity;
    if (!rating->url.empty()) s.image = rating->url;
    s.gih_wr = rating->ever_drawn_win_rate;
    s.gih_sample_size = rating->ever_drawn_game_count;
    s.alsa = rating->avg_seen;
    // A NaN or infinite value is left out so that it cannot reach the IWD texts.
    if (rating->drawn_improvement_win_rate && std::isfinite(*rating->drawn_improvement_win_rate)) {
        s.iwd = rating->drawn_improvement_win_rate;
    }
    s.role = card_role(rating->types);
}

// The catalog's record of a consensus source of the card: the one whose id (the label the
// catalog's supplemental rows carry) or label is the source's label, letter case ignored.
const SourceScore* catalog_source(const ScoreContext& ctx, std::uint32_t arena_id,
                                  const std::string& label) {
    if (ctx.options.source_details == nullptr) return nullptr;
    const auto card = ctx.options.source_details->find(arena_id);
    if (card == ctx.options.source_details->end()) return nullptr;
    const std::string key = tavo_base::text::ascii_lower(label);
    for (const SourceScore& detail : card->second) {
        if (tavo_base::text::ascii_lower(detail.source_id) == key ||
            tavo_base::text::ascii_lower(detail.source) == key) {
            // Points into the catalog's own map, so it is valid only while that map is unchanged.
            // The first match wins.
            return &detail;
        }
    }
    return nullptr;
}

// The consensus source named as the catalog names it: its label, id, page and own grade.
void name_source(SourceScore& score, const SourceScore* detail) {
    // Without a catalog record the consensus label stays. With one, an empty label is not taken
    // over, but id, page and grade are, even when empty.
    if (detail == nullptr) return;
    if (!detail->source.empty()) score.source = detail->source;
    score.source_id = detail->source_id;
    score.url = detail->url;
    score.native_grade = detail->native_grade;
}

// A consensus made of measured statistics only: one number, not independent reviews.
bool statistics_only(const std::vector<SourceScore>& scores) {
    // The emptiness check is needed because all_of is true for an empty list.
    return !scores.empty() && std::all_of(scores.begin(), scores.end(), [](const SourceScore& s) {
        return s.source_id == k_statistics_source_id;
    });
}

void apply_consensus(Suggestion& s, const ScoreContext& ctx) {
    static const SupplementalRows k_none;
    const auto rows = ctx.supplemental.find(normalize_card_name(s.name));
    auto [scores, notes] =
        consensus_for_card(rows == ctx.supplemental.end() ? k_none : rows->second);
    // Must come before the source names are copied below and before statistics_only, which relies
    // on the source id set here.
    for (SourceScore& score : scores) name_source(score, catalog_source(ctx, s.arena_id, score.source));
    // Stays "?" when no source has a score; base_score and the consensus numbers are then not
    // touched.
    std::string grade = "?";
    if (!scores.empty()) {
        double sum = 0;
        double low = scores.front().score;
        double high = low;
        for (const auto& score : scores) {
            sum += score.score;
            low = std::min(low, score.score);
            high = std::max(high, score.score);
        }
        const double mean = sum / static_cast<double>(scores.size());
        // Maps a mean of 0 to 5 linearly onto 1 to 55: 3.5 gives 1 + 37.8 = 38.8, shown as power
        // 39. The range also keeps the rounded value within eight bits.
        const double p = std::clamp(1.0 + 10.8 * std::clamp(mean, 0.0, 5.0), 1.0, 55.0);
        s.consensus_score = mean;
        s.consensus_disagreement = std::clamp(high - low, 0.0, 5.0);
        s.consensus_power = p;
        s.intrinsic_power = p;
        s.base_score = p;
        s.power = static_cast<std::uint8_t>(std::round(p));
        grade = grade_for(mean);
        s.reasons.push_back(fmt::format("{} consensus {}/5", scores.size(), one_decimal(mean)));
    }
    // Built apart and moved in: assigning the literal to the member trips a false GCC 12
    // string-overflow warning in optimised builds.
    s.grade = std::move(grade);
    // The labels are copied before the scores are moved away on the next line.
    for (const auto& score : scores) s.consensus_sources.push_back(score.source);
    s.source_scores = std::move(scores);
    s.consensus_notes = std::move(notes);
}

// Steps that depend on the pool; returns the sum of their terms.
double pool_terms(Suggestion& s, const ScoreContext& ctx, const std::string& letters) {
    // Weight 1 scales colour fit, 2 creature need, 3 the curve and 4 the colour signal; weight 0
    // is not read here.
    const auto& w = ctx.options.weights;
    const std::size_t pool_len = ctx.pool.size();
    const std::string& lean = ctx.lean;
    double terms = 0;

    // Colour fit.
    if (pool_len < 5 || letters.empty()) {
        // Under five cards, or for a colourless card, colour adds no term at all.
        s.color_fit = "flexible early pick";
    } else {
        const auto matched =
            static_cast<std::size_t>(std::count_if(letters.begin(), letters.end(), [&](char c) {
                return has(lean, {&c, 1});
            }));
        if (matched >= letters.size()) {
            // The bonus grows with the pool up to 8 cards: 6 cards give 0.75 × 2.8 = 2.1 times the
            // weight, and 10 cards give 3.2 times.
            const double f = std::clamp(static_cast<double>(pool_len) * 0.125, 0.5, 1.0);
            const double term = w[1] * f * (pool_len < 10 ? 2.8 : 3.2);
            if (std::fabs(term) >= k_min_fit_term) {
                terms += term;
                s.reasons.push_back(fmt::format("fits your {} pool", lean));
            }
            s.color_fit = fmt::format("on-color for {}", lean);
        } else if (matched > 0) {
            // Unlike the bonus, both penalties are flat whatever the pool size. A UR card against
            // a UB lean matches one letter and lands here.
            terms += w[1] * -1.2;
            if (w[1] > k_min_weight_for_reason) {
                s.reasons.push_back(fmt::format("needs an additional color beyond {}", lean));
            }
            s.color_fit = fmt::format("partial fit for {}", lean);
        } else {
            // An empty lean matches no letter, so a coloured card also ends up here.
            terms += w[1] * -3.5;
            if (w[1] > k_min_weight_for_reason) {
                s.reasons.push_back(fmt::format("off-color against your {} lean", lean));
            }
            s.color_fit = fmt::format("off-color from {}", lean);
        }
    }

    const auto attr = ctx.options.attributes.find(s.arena_id);
    const bool creature = attr != ctx.options.attributes.end() && attr->second.creature;
    const PoolCreatures pool = creature ? pool_creatures(ctx) : PoolCreatures{};

    // Creature need.
    const bool on_colour = std::all_of(letters.begin(), letters.end(), [&](char c) {
        return has(lean, {&c, 1});
    });
    if (creature && on_colour && pool_len >= 15 && pool.count < 14) {
        s.reasons.push_back(
            fmt::format("on-color body — pool needs creatures ({} so far)", pool.count));
        // Up to 11 creatures give the full 1.2, 12 or 13 give 0.8, and from 14 on the step is
        // skipped.
        terms += w[2] * (pool.count < 12 ? 1.2 : 0.8);
    }

    // Curve.
    if (creature && pool_len >= 10) {
        const std::size_t bucket = curve_bucket(attr->second.mana_value);
        // Buckets 0 and 1 together are the creatures of up to three mana. The step does not look
        // at colour, so an off-colour cheap creature gains too.
        if (bucket <= 1 && pool.buckets[0] + pool.buckets[1] < 5) {
            terms += w[3] * 0.9;
            s.reasons.emplace_back("cheap creature — smooths a light early curve");
        } else if (bucket == 3 && pool.buckets[3] >= 5) {
            terms += w[3] * -0.8;
            s.reasons.emplace_back("pool is already top-heavy at 5+ mana");
        }
    }

    // Colour signal.
    if (!letters.empty()) {
        // Only the first letter counts: a UR card reads the signal for U, although the reason
        // names the card's whole colour.
        const auto signal = ctx.signals.find(letters.front());
        if (signal != ctx.signals.end() && std::fabs(signal->second) >= k_min_signal) {
            terms += w[4] * signal->second;
            s.reasons.push_back(
                signal->second > 0
                    ? fmt::format("{} looks open — unusually available lately", s.color)
                    : fmt::format("{} looks contested — drying up around the table", s.color));
        }
    }
    return terms;
}

void statistics_reasons(Suggestion& s, const Rating* rating) {
    if (s.alsa) {
        if (*s.alsa >= 6.0) {
            s.reasons.push_back(fmt::format("ALSA {} — often wheels", one_decimal(*s.alsa)));
        } else if (*s.alsa <= 2.5) {
            s.reasons.push_back(
                fmt::format("ALSA {} — premium, taken early", one_decimal(*s.alsa)));
        }
    }
    if (rating != nullptr && rating->avg_pick) {
        s.reasons.push_back(
            fmt::format("usually taken around pick {}", one_decimal(*rating->avg_pick)));
    }
    // IWD is held as a fraction, so 0.031 is written as +3.1pp.
    if (s.iwd) s.reasons.push_back(fmt::format("IWD {}pp", signed_one_decimal(*s.iwd * 100)));
}

// Reads the grade, role, colour fit and sources, so it must follow apply_consensus and pool_terms.
// It also adds to the reasons, not just to the review.
void write_review(Suggestion& s, const RatingEvidence* evidence) {
    const bool consensus = !s.source_scores.empty();
    // A measured statistic is named for what it is, never called an independent consensus.
    const std::string rated_by = statistics_only(s.source_scores)
                                     ? join(s.consensus_sources, ", ")
                                     : std::string("independent consensus");
    // The win rate is quoted only when it lies above 0 and up to 1 and rests on at least 100
    // games.
    const bool valid_sample = s.gih_wr && *s.gih_wr > 0 && *s.gih_wr <= 1 && s.gih_sample_size &&
                              *s.gih_sample_size >= 100;
    if (valid_sample) {
        const std::string rate = one_decimal(*s.gih_wr * 100);
        s.review = consensus ? fmt::format(
                                   "{} {} rating from {}; GIH win rate {}% "
                                   "across {} games is context only; {}.",
                                   s.grade, s.role, rated_by, rate, *s.gih_sample_size,
                                   s.color_fit)
                             : fmt::format(
                                   "{} unrated {}; GIH win rate {}% across {} games is context "
                                   "only; {}.",
                                   s.grade, s.role, rate, *s.gih_sample_size, s.color_fit);
    } else {
        s.review = consensus ? fmt::format("{} {} rating from {}; {}.", s.grade, s.role, rated_by,
                                           s.color_fit)
                             : fmt::format("{} unrated {}; {}.", s.grade, s.role, s.color_fit);
    }
    if (evidence != nullptr) {
        std::string line =
            evidence->proxy
                ? fmt::format(
                      "Source: {} — cross-format/set proxy metadata; not a ranking "
                      "authority.",
                      evidence->source)
                : fmt::format("Source: {} metadata; not a ranking authority.", evidence->source);
        s.review += ' ';
        s.review += line;
        // Put at the front so that the origin of the data is read first. The line is moved only
        // after the review has its copy.
        s.reasons.insert(s.reasons.begin(), std::move(line));
    }
    if (s.iwd) {
        s.review += fmt::format(
            " Observed IWD is {} percentage points when drawn (context, not "
            "causation).",
            signed_one_decimal(*s.iwd * 100));
    }
    if (consensus) {
        // The mean is set whenever there are source scores, so it can be read here without a
        // check.
        const std::string mean = one_decimal(*s.consensus_score);
        const std::string sources = join(s.consensus_sources, ", ");
        s.review += statistics_only(s.source_scores)
                        ? fmt::format(" Rating: {}/5 from {}.", mean, sources)
                        : fmt::format(" Independent consensus: {}/5 from {}.", mean, sources);
    }
    if (!s.consensus_notes.empty()) {
        s.review += fmt::format(" Curator note: {}.", join(s.consensus_notes, "; "));
    }
}

std::string confidence_for(const Suggestion& s, const RatingEvidence* evidence) {
    // A measured statistic's confidence is its sample's, as for a card without a consensus.
    if (!s.source_scores.empty() && !statistics_only(s.source_scores)) {
        return "independent consensus";
    }
    // Evidence marked as not observed outranks the sample: even 5000 games do not raise the
    // confidence then.
    if (evidence != nullptr && !evidence->observed) return "unrated (no verified Power)";
    if (s.gih_wr && s.gih_sample_size) {
        // The bounds are inclusive from below: 1000 games are high, 300 solid, 100 limited and 99
        // early.
        const std::uint32_t g = *s.gih_sample_size;
        if (g > 999) return "high confidence";
        if (g > 299) return "solid sample";
        if (g >= 100) return "limited sample";
        return "early data";
    }
    return "unrated (no verified Power)";
}

}  // namespace

std::string card_role(const std::vector<std::string>& types) {
    std::string joined;
    for (std::size_t i = 0; i < types.size(); ++i) {
        if (i > 0) joined += ' ';
        joined += types[i];
    }
    const std::string text = tavo_base::text::ascii_lower(joined);
    // The order of the tests decides cards with several types: a land creature is a land and an
    // artifact creature a creature. No types at all give "card".
    if (has(text, "land")) return "land";
    if (has(text, "creature")) return "creature";
    if (has(text, "instant") || has(text, "sorcery")) return "spell";
    if (has(text, "artifact")) return "artifact";
    if (has(text, "enchantment")) return "enchantment";
    if (has(text, "planeswalker")) return "planeswalker";
    return "card";
}

// An id without a rating or evidence still gets a full Suggestion, with fallback name and texts.
Suggestion score_card(const ScoreContext& ctx, std::uint32_t arena_id, std::size_t pack_index) {
    Suggestion s;
    s.arena_id = arena_id;
    s.pack_index = pack_index;
    s.display_index = pack_index;
    s.gih_source = "unknown";
    s.gih_format = "unknown";

    const auto rating_it = ctx.ratings.find(arena_id);
    const Rating* rating = rating_it == ctx.ratings.end() ? nullptr : &rating_it->second;
    fill_from_rating(s, rating);
    const auto evidence_it = ctx.options.evidence.find(arena_id);
    const RatingEvidence* evidence =
        evidence_it == ctx.options.evidence.end() ? nullptr : &evidence_it->second;

    apply_consensus(s, ctx);
    const std::string letters = color_letters(rating);
    const double terms = pool_terms(s, ctx, letters);

    double mechanics = 0;
    if (rating != nullptr) {
        auto [adjustment, notes] =
            lci::apply(*rating, ctx.pool, ctx.ratings, ctx.options, ctx.lean);
        mechanics = adjustment;
        // The notes are copied into the reasons first, because the next line moves them into the
        // mechanics field.
        s.reasons.insert(s.reasons.end(), notes.begin(), notes.end());
        s.mechanics = std::move(notes);
    }
    statistics_reasons(s, rating);
    write_review(s, evidence);
    s.confidence = confidence_for(s, evidence);

    // The sum is not clamped. A base of 38.8 with a colour bonus of 3.2 and mechanics of 0.7 gives
    // 42.7 and a fit_delta of 3.9.
    s.score = s.base_score + terms + mechanics;
    s.fit_delta = s.score - s.base_score;
    if (evidence != nullptr) {
        s.evidence_source = evidence->source;
        s.evidence_observed = evidence->observed;
        s.evidence_proxy = evidence->proxy;
    }
    return s;
}

}  // namespace tavo_draft
