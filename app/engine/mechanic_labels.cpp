/*
 * Derives labels for a card by searching its lower-cased text for fixed phrases, then uses them to
 * annotate and slightly re-score suggestions. apply_mechanic_reviews writes the labels into each
 * suggestion's mechanics; synergy_tiebreaker reads those mechanics, so they must be filled before
 * it runs. The tie-breaker counts synergy labels over the drafted cards and raises the score of
 * suggestions that carry a frequent one. Both change the suggestions in place and pass over cards
 * that have no review fact.
 */
#include "app/engine/mechanic_labels.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "base/text.hpp"
#include "draft/unicode_lower.hpp"

namespace tavo_overlay_lib {

namespace {

// Lower-case, because the text is lower-cased before the search. Their order here is the order of
// the synergy labels.
constexpr std::array<std::string_view, 4> k_synergy_words = {"landfall", "survival", "amass",
                                                              "storied"};
// Used both to build synergy labels and to tell them from role labels in synergy_tiebreaker, which
// relies on no role label ending this way.
constexpr std::string_view k_synergy_suffix = " synergy";
// Two drafted cards give 0.6 and three give 0.9; four would give 1.2 and are held at the cap of
// 1.0.
constexpr double k_nudge_per_card = 0.3;
constexpr double k_nudge_cap = 1.0;
constexpr std::uint32_t k_lane_threshold = 2;
constexpr std::size_t k_max_labels = 2;

// A plain substring test, not a word test: "amass" is also found in "amassed".
bool has(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

bool ends_with(std::string_view text, std::string_view suffix) {
    // The size test comes first; otherwise the subtraction would wrap around for a text shorter
    // than the suffix.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The rules text, a space and the keywords joined with spaces.
std::string fact_text(const CardReviewFact& fact) {
    std::string text = fact.oracle_text;
    text += ' ';
    for (std::size_t i = 0; i < fact.keywords.size(); ++i) {
        if (i > 0) text += ' ';
        text += fact.keywords[i];
    }
    return text;
}

void append_synergy_labels(std::string_view text, std::vector<std::string>& out) {
    for (const std::string_view word : k_synergy_words) {
        if (has(text, word)) out.push_back(std::string(word) + std::string(k_synergy_suffix));
    }
}

std::string joined_labels(const std::vector<std::string>& labels) {
    std::string out;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (i > 0) out += " \u00B7 ";
        out += labels[i];
    }
    return out;
}

}  // namespace

// The restriction is looked for only in the line that holds the marker. "{t}: add {c}.\n{t}: add
// one mana of any color. spend this mana only ..." is therefore true through its first line.
bool adds_free_mana(std::string_view text, std::string_view marker) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        if (has(line, marker) && !has(line, "spend this mana only")) return true;
        // Needed to end the loop: npos + 1 wraps to 0, so remove_prefix would take nothing off and
        // the last line would be examined forever.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return false;
}

// The order of the checks is a priority, since only the first two hits survive. A card that
// destroys, draws and flies ends as "removal" and "card advantage", without "evasion / pressure".
std::vector<std::string> mechanic_labels(const CardReviewFact& fact, bool allow_combat_trick) {
    const std::string text = tavo_draft::unicode_lower(fact_text(fact));
    std::vector<std::string> labels;
    // "deals " and "damage to target" are tested apart because the amount stands between them, as
    // in "deals 3 damage to target".
    if (has(text, "destroy target") || has(text, "exile target") ||
        (has(text, "deals ") && has(text, "damage to target")) || has(text, "-x/-x")) {
        labels.emplace_back("removal");
    }
    if (has(text, "draw a card") || has(text, "draw two") || has(text, "draw three")) {
        labels.emplace_back("card advantage");
    }
    if (has(text, "return target") && has(text, "graveyard")) labels.emplace_back("recursion");
    if (has(text, "search your library for a land") || adds_free_mana(text, "add {")) {
        labels.emplace_back("ramp / fixing");
    }
    if (has(text, "counter target spell")) labels.emplace_back("countermagic");
    if (allow_combat_trick && has(text, "target creature") && has(text, "gets +")) {
        labels.emplace_back("combat trick");
    }
    if (has(text, "flying") || has(text, "menace") || has(text, "trample") ||
        has(text, "unblockable")) {
        labels.emplace_back("evasion / pressure");
    }
    // Comes last, so two role labels push every synergy label out; raw_synergy_labels still
    // reports them.
    append_synergy_labels(text, labels);
    // The labels are distinct by construction; only the first two are kept.
    if (labels.size() > k_max_labels) labels.resize(k_max_labels);
    return labels;
}

std::vector<std::string> raw_synergy_labels(const CardReviewFact& fact) {
    std::vector<std::string> labels;
    // ASCII lower-casing is enough here because the synergy words are plain ASCII.
    append_synergy_labels(tavo_base::text::ascii_lower(fact_text(fact)), labels);
    return labels;
}

bool is_synergy_payoff(const CardReviewFact& fact) {
    // Looks at the rules text alone; keywords do not count towards a payoff.
    const std::string text = tavo_base::text::ascii_lower(fact.oracle_text);
    return has(text, "whenever") || has(text, "for each") || has(text, "you control");
}

void apply_mechanic_reviews(std::vector<tavo_draft::Suggestion>& suggestions,
                            const ReviewFacts& facts) {
    if (suggestions.empty() || facts.empty()) return;
    for (tavo_draft::Suggestion& suggestion : suggestions) {
        const auto fact = facts.find(review_fact_key(suggestion.name));
        if (fact == facts.end()) continue;
        const std::vector<std::string> labels =
            mechanic_labels(fact->second, suggestion.role == "spell");
        if (labels.empty()) continue;
        for (const std::string& label : labels) {
            // Labels already present are not repeated in the mechanics, yet the reason and the
            // review below name all of them. A second call would therefore leave the mechanics
            // alone but add the reason and the review sentence again.
            if (std::find(suggestion.mechanics.begin(), suggestion.mechanics.end(), label) ==
                suggestion.mechanics.end()) {
                suggestion.mechanics.push_back(label);
            }
        }
        const std::string joined = joined_labels(labels);
        suggestion.reasons.push_back("card function: " + joined);
        suggestion.review += " Function: " + joined + ".";
    }
}

SynergyNudge synergy_tiebreaker(std::vector<tavo_draft::Suggestion>& suggestions,
                                const std::vector<DraftedCardText>& drafted,
                                const ReviewFacts& facts) {
    // Counted by label; the map's order is the label order that breaks count ties below.
    std::map<std::string, std::uint32_t> counts;
    for (const DraftedCardText& card : drafted) {
        const auto fact = facts.find(review_fact_key(card.name));
        if (fact == facts.end()) continue;
        const std::string type_text = tavo_base::text::ascii_lower(card.type_text);
        // Drafted cards carry no role, so the type text decides whether "combat trick" is allowed.
        // That label can take one of the two places and keep a synergy label from being counted.
        const bool instant_or_sorcery = has(type_text, "instant") || has(type_text, "sorcery");
        for (const std::string& label : mechanic_labels(fact->second, instant_or_sorcery)) {
            if (ends_with(label, k_synergy_suffix)) ++counts[label];
        }
    }
    std::vector<std::pair<std::string, std::uint32_t>> lanes;
    for (const auto& [label, count] : counts) {
        if (count >= k_lane_threshold) lanes.emplace_back(label, count);
    }
    // Highest count first. The lanes arrive in label order and the sort is stable, so amass 2 and
    // landfall 2 leave amass in front, while landfall 5 goes before amass 2.
    std::stable_sort(lanes.begin(), lanes.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    SynergyNudge result;
    if (lanes.empty()) return result;

    for (tavo_draft::Suggestion& suggestion : suggestions) {
        if (suggestion.mechanics.empty()) continue;
        // The mechanics grow below only through reasons and review, never through `mechanics`.
        for (const std::string& mechanic : suggestion.mechanics) {
            if (!ends_with(mechanic, k_synergy_suffix)) continue;
            const auto lane = std::find_if(lanes.begin(), lanes.end(),
                                           [&](const auto& l) { return l.first == mechanic; });
            if (lane == lanes.end()) continue;
            // The cap holds per lane, not per suggestion: one that carries lanes of 5 and 2 cards
            // gains 1.0 + 0.6 = 1.6.
            suggestion.score += std::min(static_cast<double>(lane->second) * k_nudge_per_card,
                                         k_nudge_cap);
            suggestion.reasons.push_back(
                fmt::format("small {} tiebreaker \u2014 {} matching cards already drafted",
                            lane->first, lane->second));
            suggestion.review +=
                fmt::format(" Small {} tiebreaker from {} drafted matches.", lane->first, lane->second);
            result.nudged = true;
        }
    }
    // Written whenever a lane exists, even if no suggestion matched it and `nudged` stayed false.
    // The early return above guarantees that front() has an element.
    result.note = fmt::format("{}: {} drafted cards; close matching picks get a small boost.",
                              lanes.front().first, lanes.front().second);
    return result;
}

}  // namespace tavo_overlay_lib
