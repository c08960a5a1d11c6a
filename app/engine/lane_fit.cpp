// Live lane fit, pool curve and rating sources of a pack.

#include "app/engine/lane_fit.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <optional>
#include <string_view>

#include "app/deck/pool_cards.hpp"
#include "app/engine/mechanic_labels.hpp"
#include "base/text.hpp"
#include "draft/unicode_lower.hpp"

namespace tavo_overlay_lib {

namespace {

// The review fact of a card name's front face (the text before the first "//").
const CardReviewFact* front_face_fact(const ReviewFacts& facts, std::string_view name) {
    // For "Fire // Ice" the key is made from "Fire ", so both faces share the fact filed for the
    // front. The result points into `facts`, which must stay unchanged while it is used; a card
    // without a fact gives null.
    const std::size_t split = name.find("//");
    const auto found =
        facts.find(review_fact_key(split == std::string_view::npos ? name : name.substr(0, split)));
    return found == facts.end() ? nullptr : &found->second;
}

// A stored value of zero is treated as unset, so the cost text decides; a card that really costs
// nothing also takes that way.
double fact_mana_value(const CardReviewFact& fact) {
    if (fact.mana_value > 0) return fact.mana_value;
    return mana_value_from_cost(fact.mana_cost);
}

// Every colour letter of the card must occur in the build: "WU" fits "WUB" but not "WB". A card
// without colours fits every build, since all_of holds for an empty range.
bool fits_build(std::string_view card_colors, std::string_view build_colors) {
    return std::all_of(card_colors.begin(), card_colors.end(), [build_colors](char c) {
        return build_colors.find(c) != std::string_view::npos;
    });
}

bool contains(const std::vector<std::string>& list, std::string_view text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

// A playable of the build carries the label and its rules text rewards a synergy.
bool build_has_synergy_partner(const LivePotentialBuild& build, const CardReviewFact& fact,
                               const ReviewFacts& facts) {
    // Both sides compare raw synergy labels, not the mechanic labels used for the removal and
    // card-advantage gaps. One playable that shares a label and has a reward word is enough;
    // playables without a fact are passed over.
    for (const std::string& label : raw_synergy_labels(fact)) {
        for (const DraftDeckCard& playable : build.current_playables) {
            const CardReviewFact* other = front_face_fact(facts, playable.name);
            if (other == nullptr || !contains(raw_synergy_labels(*other), label)) continue;
            // Lower case lets "Whenever" at the start of a sentence match the words below.
            const std::string text = tavo_base::text::ascii_lower(other->oracle_text);
            for (const std::string_view word : {"whenever", "for each", "you control"}) {
                if (text.find(word) != std::string::npos) return true;
            }
        }
    }
    return false;
}

// What a card brings to any build: its fact, mechanic labels and mana value, read on the first
// pass that reaches the card and reused by the second.
struct CardLane {
    // Null when the card has no review fact; the labels then stay empty and the mana value 0.
    const CardReviewFact* fact = nullptr;
    std::vector<std::string> labels;
    double mana_value = 0;
};

CardLane card_lane(const tavo_draft::Suggestion& card, const ReviewFacts& facts) {
    CardLane lane;
    lane.fact = front_face_fact(facts, card.name);
    if (lane.fact != nullptr) {
        lane.labels = mechanic_labels(*lane.fact, card.role == "spell");
        lane.mana_value = fact_mana_value(*lane.fact);
    }
    return lane;
}

// What one suggestion has gathered over both passes. `total` stays at or below 1.0, and `gaps` may
// hold the same text twice until apply_live_lane_fit sorts it.
struct LaneState {
    double total = 0;
    std::vector<std::string> gaps;
    std::optional<CardLane> card;
};

// Adds the bonuses for one build's gaps, scales them by the multiplier and raises the score by
// what the cap still allows. `lanes` runs parallel to `suggestions`, so index i must mean the same
// card in both.
void lane_pass(std::vector<tavo_draft::Suggestion>& suggestions, std::vector<LaneState>& lanes,
               const LivePotentialBuild& build, double multiplier, const ReviewFacts& facts) {
    for (std::size_t i = 0; i < suggestions.size(); ++i) {
        tavo_draft::Suggestion& card = suggestions[i];
        // Tested before the fact lookup, so a card outside the build's colours costs no further
        // work in this pass.
        if (!fits_build(card.color, build.colors)) continue;
        LaneState& lane = lanes[i];
        if (!lane.card) lane.card = card_lane(card, facts);
        const CardReviewFact* fact = lane.card->fact;
        const std::vector<std::string>& labels = lane.card->labels;
        const double mana_value = lane.card->mana_value;
        double bonus = 0;
        std::vector<std::string> gaps;
        const auto add = [&](double amount, const char* text) {
            bonus += amount;
            gaps.emplace_back(text);
        };
        // A card cannot earn both this and the early-body bonus, as one needs a mana value of 5 or
        // more and the other 2 or less.
        if (mana_value >= 5.0 && build.missing_finishers > 0) add(0.45, "fills a finisher gap");
        if (build.missing_removal > 0 && contains(labels, "removal")) {
            add(0.45, "fills a removal gap");
        }
        if (build.missing_card_advantage > 0 && contains(labels, "card advantage")) {
            add(0.35, "fills a card-advantage gap");
        }
        if (build.missing_early_bodies > 0 && card.role == "creature" && mana_value <= 2.0) {
            add(0.35, "fills an early-body gap");
        }
        // The null test must come first because the fact is dereferenced after it, and the cheap
        // count test spares the scan over the playables. Synergy payoffs get nothing here: the
        // bonus is for cards that support them.
        if (fact != nullptr && build.missing_synergy_support > 0 &&
            build_has_synergy_partner(build, *fact, facts) && !is_synergy_payoff(*fact)) {
            add(0.4, "supports a developing synergy lane");
        }
        // Cuts the raise to what is left of 1.0. With removal and finisher gaps in both builds,
        // the first pass gives 0.9; the second offers 0.9 * 0.5 = 0.45 but only 0.1 remains.
        const double effective = std::min(bonus * multiplier, 1.0 - lane.total);
        // A pass that adds nothing, because no gap matched or the cap is reached, leaves its gaps
        // out of the explanation too.
        if (effective > 0) {
            card.score += effective;
            lane.total += effective;
            lane.gaps.insert(lane.gaps.end(), gaps.begin(), gaps.end());
        }
    }
}

}  // namespace

// Changes the suggestions in place and keeps their order, even where the new scores would rank
// them differently. Builds after the second are ignored.
void apply_live_lane_fit(std::vector<tavo_draft::Suggestion>& suggestions,
                         const std::vector<LivePotentialBuild>& builds, const ReviewFacts& facts) {
    if (builds.empty()) return;
    std::vector<LaneState> lanes(suggestions.size());
    lane_pass(suggestions, lanes, builds[0], 1.0, facts);
    // Runs after the full-weight pass, so the first build has the first claim on the 1.0 cap.
    if (builds.size() > 1) lane_pass(suggestions, lanes, builds[1], 0.5, facts);
    for (std::size_t i = 0; i < suggestions.size(); ++i) {
        LaneState& lane = lanes[i];
        if (!(lane.total > 0)) continue;
        // std::unique removes only neighbouring repeats, so the sort must come first. A gap that
        // both builds share is then named once.
        std::sort(lane.gaps.begin(), lane.gaps.end());
        lane.gaps.erase(std::unique(lane.gaps.begin(), lane.gaps.end()), lane.gaps.end());
        // For a card raised by 0.45 and 0.35 this reads "Live lane fit +0.80: fills a
        // card-advantage gap, fills a removal gap."
        const std::string reason =
            fmt::format("Live lane fit +{:.2f}: {}.", lane.total, fmt::join(lane.gaps, ", "));
        suggestions[i].review += " " + reason;
        suggestions[i].reasons.push_back(reason);
    }
}

// The tests run in order and the first match wins: a pool of one early and six top cards is told
// it is light on early plays, not that it is top-heavy.
std::string curve_note(const std::array<std::uint32_t, 6>& counts) {
    // Summed in 64 bits, so six 32-bit counts cannot wrap.
    std::uint64_t n = 0;
    for (const std::uint32_t count : counts) n += count;
    // Cards in bucket 0 count towards n but are neither early nor top.
    const std::uint64_t early = std::uint64_t{counts[1]} + counts[2] + counts[3];
    const std::uint64_t top = std::uint64_t{counts[4]} + counts[5];
    if (n < 6) return "Curve feedback unlocks once your deck core is clearer.";
    // True when early cards are less than a third, without integer division: of 9 cards, 2 early
    // give 6 < 9, while 3 give 9 < 9 and pass.
    if (3 * early < n) return "Light on early plays — close 2–3 mana cards get a small tiebreaker.";
    if (top >= 4 && top > early) {
        return "Top-heavy pool — avoid more expensive cards unless they are clearly stronger.";
    }
    return "Developing curve is balanced; keep prioritizing card quality.";
}

PoolCurve pool_curve(std::span<const std::uint32_t> pool, const tavo_cards::CardDb& db,
                     const tavo_draft::RatingsMap& ratings, const ReviewFacts& facts) {
    PoolCurve curve;
    // With an empty batch after a failed read, each card falls back to its rating and review fact
    // below.
    const tavo_cards::CardBatch rows = db.get_many(pool).value_or(tavo_cards::CardBatch{});
    // Walks the pool rather than the rows, so a card drafted twice is counted twice.
    for (const std::uint32_t id : pool) {
        const tavo_cards::Card* card = rows.find(id);
        const auto rating = ratings.find(id);
        const tavo_draft::Rating* rated = rating == ratings.end() ? nullptr : &rating->second;
        std::string type_text;
        if (card) {
            type_text = card->type_line;
        } else if (rated != nullptr) {
            type_text = fmt::format("{}", fmt::join(rated->types, " "));
        }
        // A card found in neither the store nor the ratings has no type text, so it is not taken
        // for a land and is still counted.
        if (tavo_draft::unicode_lower(type_text).find("land") != std::string::npos) continue;
        double mana_value = 0;
        // A stored cost of 0 may mean free or unknown, so the review fact gets a say before the
        // card lands in bucket 0.
        if (card && card->cmc > 0) {
            mana_value = card->cmc;
        } else {
            const std::string name = card ? card->name : rated != nullptr ? rated->name : "";
            const auto fact = facts.find(review_fact_key(name));
            if (fact != facts.end()) mana_value = fact_mana_value(fact->second);
        }
        std::size_t bucket = 5;
        if (!(mana_value >= 5.0)) {
            // 2.5 goes to bucket 3. A value such as 4.6 rounds to 5 but is held at 4, because
            // bucket 5 is only for values that reach 5 before rounding.
            const double rounded = std::round(mana_value);  // halves away from zero
            bucket = rounded <= 0 ? 0 : static_cast<std::size_t>(std::min(rounded, 4.0));
        }
        curve.counts[bucket] += 1;
    }
    curve.note = curve_note(curve.counts);
    return curve;
}

std::vector<std::string> rating_sources(std::span<const std::uint32_t> pack,
                                        const tavo_draft::EvidenceMap& ranking_evidence,
                                        const std::vector<ObservationPair>& observations,
                                        const std::vector<tavo_draft::Suggestion>& suggestions) {
    std::vector<std::string> sources;
    bool unobserved_card = false;
    for (const std::uint32_t id : pack) {
        const auto found = ranking_evidence.find(id);
        // A card without an evidence record adds no source and does not trigger the unrated
        // notice.
        if (found == ranking_evidence.end()) continue;
        const tavo_draft::RatingEvidence& record = found->second;
        if (!record.observed) unobserved_card = true;
        // The proxy mark is given only to observed records; an unobserved one is listed by its
        // plain source text.
        sources.push_back(record.observed && record.proxy
                              ? fmt::format("{} (proxy)", record.source)
                              : record.source);
    }
    // Only the pack's own notes are sorted. This has to happen before append_new is used, since
    // the later texts keep their order of arrival.
    std::sort(sources.begin(), sources.end());
    sources.erase(std::unique(sources.begin(), sources.end()), sources.end());
    const auto append_new = [&sources](std::string text) {
        if (!contains(sources, text)) sources.push_back(std::move(text));
    };
    for (const auto& [note, proxy] : observations) {
        append_new(proxy ? fmt::format("Observation: {} (proxy)", note)
                         : fmt::format("Observation: {}", note));
    }
    // One notice stands for the whole pack, however many of its records are unobserved.
    if (!pack.empty() && !ranking_evidence.empty() && unobserved_card) {
        append_new("Some cards are unrated; verified Power is unavailable");
    }
    for (const tavo_draft::Suggestion& suggestion : suggestions) {
        for (const std::string& source : suggestion.consensus_sources) append_new(source);
    }
    return sources;
}

}  // namespace tavo_overlay_lib
