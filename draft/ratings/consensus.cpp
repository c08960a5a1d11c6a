/*
 * Reduces the supplemental rating rows of one card to one score per source plus a sorted list of
 * notes. Each row yields a usable number or the score of its letter grade, rows are grouped by
 * source label without regard to case or spacing, and a source whose scores differ is left out.
 * The results don't depend on the order of the rows. Separate helpers make lookup keys from card
 * names and read a rating that follows a label in free text.
 */
#include "draft/ratings/consensus.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>

#include "base/text.hpp"
#include "draft/ranking/number_format.hpp"

namespace tavo_draft {
namespace text = tavo_base::text;

namespace {

// Compares bytes directly, so the result doesn't depend on the locale and bytes of non-ASCII
// letters never match.
bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

char ascii_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// A decimal number as the run of digits, "-" and "." holds it: an optional leading minus,
// digits with at most one point, at least one digit.
std::optional<double> parse_decimal(std::string_view run) {
    std::string_view body = run;
    // The sign is dropped only for the check; the full run is converted at the end. A later minus
    // fails the loop, so "3-4" gives nothing, as do "-", "." and "4.5.".
    if (!body.empty() && body.front() == '-') body.remove_prefix(1);
    std::size_t digits = 0;
    std::size_t points = 0;
    for (const char c : body) {
        if (c == '.') {
            ++points;
        } else if (c >= '0' && c <= '9') {
            ++digits;
        } else {
            return std::nullopt;
        }
    }
    if (digits == 0 || points > 1) return std::nullopt;
    return read_decimal(run);
}

// A row's score when usable, else its recognised grade's score.
std::optional<double> effective_score(const SupplementalRating& row) {
    // A score outside 0 to 5 isn't clamped but ignored: 7 with grade "B" gives 3.8, and 7 without
    // a grade gives nothing.
    if (row.score && std::isfinite(*row.score) && *row.score >= 0 && *row.score <= 5) {
        return *row.score == 0 ? 0.0 : *row.score;  // -0 counts as 0
    }
    if (row.grade) return grade_score(*row.grade);
    return std::nullopt;
}

// Trims the label and shrinks each inner run of whitespace to one space: "  Site   A " becomes
// "Site A".
std::string display_label(std::string_view label) {
    std::string out;
    for (const auto piece : text::split_whitespace(label)) {
        if (!out.empty()) out += ' ';
        out += piece;
    }
    return out;
}

// Rows and scores run in parallel, and the rows point into the caller's data, so a group is valid
// only during the call. A group is created only for a row with a score, so neither list stays
// empty.
struct Group {
    std::string label;
    std::vector<const SupplementalRating*> rows;
    std::vector<double> scores;
};

// Needs at least one score. The tolerance is so small that it amounts to equality for scores of 2
// and above; a row scored 3.5 agrees with one graded "B-", which also gives 3.5.
bool agrees(const std::vector<double>& scores) {
    const double first = scores.front();
    return std::all_of(scores.begin(), scores.end(), [&](double s) {
        return std::fabs(s - first) <= std::numeric_limits<double>::epsilon();
    });
}

}  // namespace

// Keeps the part before the first "//", then only ASCII letters and digits in lower case: "Fire //
// Ice" becomes "fire" and "Card 1" becomes "card1". A name without such characters gives an empty
// key.
std::string normalize_card_name(std::string_view name) {
    const auto split = name.find("//");
    if (split != std::string_view::npos) name = name.substr(0, split);
    std::string out;
    out.reserve(name.size());
    for (const char c : name) {
        if (is_ascii_alnum(c)) out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return out;
}

std::optional<double> grade_score(std::string_view grade) {
    struct Step {
        std::string_view grade;
        double score;
    };
    static constexpr std::array<Step, 13> k_ladder{{{"A+", 5.0},
                                                    {"A", 4.7},
                                                    {"A-", 4.4},
                                                    {"B+", 4.1},
                                                    {"B", 3.8},
                                                    {"B-", 3.5},
                                                    {"C+", 3.2},
                                                    {"C", 3.0},
                                                    {"C-", 2.7},
                                                    {"D+", 2.4},
                                                    {"D", 2.1},
                                                    {"D-", 1.8},
                                                    {"F", 1.0}}};
    // Outer spaces and case are ignored, so " b+ " gives 4.1; an empty grade or one not on the
    // ladder, such as "E", gives nothing.
    const std::string_view trimmed = text::trim(grade);
    if (trimmed.size() > 2) return std::nullopt;
    std::string upper;
    for (const char c : trimmed) upper += ascii_upper(c);
    for (const auto& step : k_ladder) {
        if (step.grade == upper) return step.score;
    }
    return std::nullopt;
}

// Only the first, case-sensitive match of the label is tried. With the label "Rating:", the text
// "Rating: 3.5/5" gives 3.5, because the run stops at the slash; "Rating: 4.5." gives nothing,
// because the full stop joins the run as a second point.
std::optional<double> rating_after_label(std::string_view haystack, std::string_view label) {
    const auto at = haystack.find(label);
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view rest = text::trim_start(haystack.substr(at + label.size()));
    std::size_t len = 0;
    while (len < rest.size() &&
           ((rest[len] >= '0' && rest[len] <= '9') || rest[len] == '-' || rest[len] == '.')) {
        ++len;
    }
    const auto value = parse_decimal(rest.substr(0, len));
    if (!value || !(*value >= 0 && *value <= 5)) return std::nullopt;
    return value;
}

std::pair<std::vector<SourceScore>, std::vector<std::string>> consensus_for_card(
    const SupplementalRows& rows) {
    std::map<std::string, Group> groups;  // ascending byte-wise key order
    for (const auto& [source, row] : rows) {
        const auto score = effective_score(row);
        // A row without a usable score is skipped whole, its note included.
        if (!score) continue;
        std::string label = display_label(source);
        Group& group =
            groups.try_emplace(text::ascii_lower(label), Group{label, {}, {}}).first->second;
        // Of several spellings the byte-wise smallest is shown, "SITE A" before "Site A", so the
        // label doesn't depend on row order.
        if (label < group.label) group.label = std::move(label);
        // Only a fully equal row is a repeat; the same score with another note is kept, so that
        // the note isn't lost.
        const bool repeat =
            std::any_of(group.rows.begin(), group.rows.end(),
                        [&](const SupplementalRating* seen) { return *seen == row; });
        if (repeat) continue;
        group.rows.push_back(&row);
        group.scores.push_back(*score);
    }
    std::vector<SourceScore> scores;
    std::vector<std::string> notes;
    for (const auto& [key, group] : groups) {
        if (!agrees(group.scores)) continue;  // a source that contradicts itself is dropped whole
        scores.push_back(SourceScore{group.label, group.scores.front()});
        std::vector<std::string> own;
        for (const SupplementalRating* row : group.rows) {
            if (!row->note) continue;
            const std::string_view note = text::trim(*row->note);
            if (!note.empty()) own.emplace_back(note);
        }
        // Sorting comes first because std::unique removes only neighbouring duplicates.
        std::sort(own.begin(), own.end());
        own.erase(std::unique(own.begin(), own.end()), own.end());
        for (const auto& note : own) notes.push_back(fmt::format("{}: {}", group.label, note));
    }
    // Needed although each source's notes are sorted: groups are ordered by lower-case label, but
    // the notes by their bytes, which puts "Zed" before "alpha".
    std::sort(notes.begin(), notes.end());
    return {std::move(scores), std::move(notes)};
}

}  // namespace tavo_draft
