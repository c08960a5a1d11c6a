/*
 * Turns two kinds of tier list, a comma-separated sheet and a JSON document, into ratings with a
 * name, a letter grade and an optional note. Both parsers trim the fields, use grade_score only to
 * test that a grade is known, and gather remarks that join_notes makes into one text. Unusable
 * rows are skipped without an error, so an unreadable document and one with no usable row both
 * give an empty list. The order of the remarks and the separator matter, because packs are
 * compared with what is derived here.
 */
#include "draft/ratings/tier_parsers.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>

#include "base/json.hpp"
#include "base/text.hpp"
#include "draft/ratings/consensus.hpp"

namespace tavo_draft {
namespace text = tavo_base::text;

namespace {

constexpr std::string_view k_note_separator = " \u00B7 ";

// No remarks give nullopt, not an empty text. The separator is placed by testing whether the
// output is still empty, which works because callers add only non-empty parts.
std::optional<std::string> join_notes(const std::vector<std::string>& parts) {
    if (parts.empty()) return std::nullopt;
    std::string out;
    for (const std::string& part : parts) {
        if (!out.empty()) out += k_note_separator;
        out += part;
    }
    return out;
}

// Only a single letter counts: "yes" or "x" is a no.
bool is_yes(std::string_view cell) {
    return cell == "y" || cell == "Y";
}

// The values index k_headers and the column arrays, so the two lists must keep the same order,
// with ColumnCount last.
enum Column { Name, Cs, BestIn, GoodIn, PoorIn, TrickRemoval, BuildAround, ColumnCount };
// In lower case, because header cells are lowered before they are compared.
constexpr std::array<std::string_view, ColumnCount> k_headers{
    "name", "cs", "best in", "good in", "poor in", "trick/removal", "build around"};

}  // namespace

// Goes through the text once, byte by byte, with one flag for being inside quotes. For example,
// a,"b,""c""" gives the two cells a and b,"c". An unclosed quote takes the rest of the input,
// commas and line ends included, into its cell.
std::vector<std::vector<std::string>> tokenize_sheet(std::string_view input) {
    std::vector<std::vector<std::string>> sheet;
    std::vector<std::string> row;
    std::string cell;
    bool in_quotes = false;
    for (std::size_t i = 0; i < input.size(); ++i) {
        const char c = input[i];
        if (in_quotes) {
            if (c != '"') {
                cell += c;
            } else if (i + 1 < input.size() && input[i + 1] == '"') {
                // A doubled quote stands for one quote character; skipping the second keeps it
                // from being read as the closing quote.
                cell += '"';
                ++i;
            } else {
                in_quotes = false;
            }
        } else if (c == '"') {
            // Quoting may also start in the middle of a cell: ab"c,d"e becomes the single cell
            // abc,de.
            in_quotes = true;
        } else if (c == ',') {
            row.push_back(std::move(cell));
            // A moved-from string has an unspecified value, so it is cleared before the next cell
            // is gathered.
            cell.clear();
        } else if (c == '\n') {
            // A line end closes a cell even when nothing was read, so a blank line becomes a row
            // with one empty cell.
            row.push_back(std::move(cell));
            cell.clear();
            sheet.push_back(std::move(row));
            row.clear();
        } else if (c != '\r') {
            cell += c;
        }
    }
    // Keeps a last row that has no line end. Text that does end in one leaves both empty here, so
    // no extra row appears.
    if (!cell.empty() || !row.empty()) {
        row.push_back(std::move(cell));
        sheet.push_back(std::move(row));
    }
    return sheet;
}

std::vector<SupplementalRating> parse_community_tier_sheet(std::string_view input) {
    const auto sheet = tokenize_sheet(input);
    // The row count serves as "no header found yet" and also ends the search loop once a header is
    // set.
    std::size_t header_row = sheet.size();
    std::array<std::optional<std::size_t>, ColumnCount> columns{};
    for (std::size_t r = 0; r < sheet.size() && header_row == sheet.size(); ++r) {
        // Started afresh for each row, so a "name" in one row and a "cs" in another never combine
        // into a header.
        std::array<std::optional<std::size_t>, ColumnCount> found{};
        for (std::size_t c = 0; c < sheet[r].size(); ++c) {
            const std::string cell = text::ascii_lower(text::trim(sheet[r][c]));
            for (std::size_t h = 0; h < ColumnCount; ++h) {
                // When a heading is repeated, its first column is used.
                if (!found[h] && cell == k_headers[h]) found[h] = c;
            }
        }
        if (found[Name] && found[Cs]) {
            header_row = r;
            columns = found;
        }
    }
    std::vector<SupplementalRating> out;
    if (header_row == sheet.size()) return out;
    for (std::size_t r = header_row + 1; r < sheet.size(); ++r) {
        const auto& row = sheet[r];
        // The trimmed cell of a column that exists and that this row is long enough to hold.
        const auto cell = [&](Column column) -> std::optional<std::string_view> {
            if (!columns[column] || *columns[column] >= row.size()) return std::nullopt;
            return text::trim(row[*columns[column]]);
        };
        const auto name = cell(Name);
        const auto grade = cell(Cs);
        // Also passes over title or section rows below the header, since their grade cell is
        // absent or not a known grade.
        if (!name || !grade || name->empty() || !grade_score(*grade)) continue;
        std::vector<std::string> notes;
        const std::pair<Column, std::string_view> placed[] = {
            {BestIn, "best in "}, {GoodIn, "good in "}, {PoorIn, "poor in "}};
        for (const auto& [column, prefix] : placed) {
            if (const auto value = cell(column); value && !value->empty()) {
                notes.push_back(std::string(prefix) + std::string(*value));
            }
        }
        if (const auto value = cell(TrickRemoval); value && is_yes(*value)) {
            notes.emplace_back("trick/removal");
        }
        if (const auto value = cell(BuildAround); value && is_yes(*value)) {
            notes.emplace_back("build-around");
        }
        // With the header name,cs,best in the row Glowcap Lantern,B,WG becomes grade B with the
        // note "best in WG". The grade text is kept and the score left unset.
        out.push_back({std::string(*name), std::nullopt, std::string(*grade), join_notes(notes)});
    }
    return out;
}

std::vector<SupplementalRating> parse_limitedlevelups_tier_list(std::string_view input) {
    std::vector<SupplementalRating> out;
    tavo_base::json::ParseOptions options;
    // A repeated key in the provider's document must not make the whole list unreadable.
    options.allow_duplicate_keys = true;
    const auto doc = tavo_base::json::parse(input, options);
    if (!doc || !doc->is_object()) return out;
    const auto ratings = doc->find("ratings");
    if (ratings == doc->end() || !ratings->is_array()) return out;
    const auto string_at = [](const nlohmann::json& object,
                              const char* key) -> std::optional<std::string_view> {
        const auto it = object.find(key);
        if (it == object.end() || !it->is_string()) return std::nullopt;
        // A view of the string held in the document, valid as long as the document is; a copy made
        // here would be gone once the lambda returned.
        return std::string_view(it->get_ref<const std::string&>());
    };
    const auto flag = [](const nlohmann::json& object, const char* key) {
        const auto flags = object.find("flags");
        if (flags == object.end() || !flags->is_object()) return false;
        const auto it = flags->find(key);
        // Only a JSON true sets a flag; 1 or "true" does not.
        return it != flags->end() && it->is_boolean() && it->get<bool>();
    };
    for (const nlohmann::json& element : *ratings) {
        if (!element.is_object()) continue;
        // An absent or non-text inclusion_type counts as the main set; only a different text
        // excludes the card.
        if (const auto inclusion = string_at(element, "inclusion_type");
            inclusion && *inclusion != "Main Set") {
            continue;
        }
        const auto name = string_at(element, "name");
        const auto tier = string_at(element, "tier");
        if (!name || !tier) continue;
        const std::string_view card = text::trim(*name);
        const std::string_view grade = text::trim(*tier);
        if (card.empty() || !grade_score(grade)) continue;
        std::vector<std::string> notes;
        if (const auto comment = string_at(element, "comment")) {
            if (const auto trimmed = text::trim(*comment); !trimmed.empty())
                notes.emplace_back(trimmed);
        }
        const auto trend = element.find("trend");
        const auto from = string_at(element, "trend_from");
        bool signed_trend = false;  // an integer that fits a signed 64-bit value
        // Non-negative integers are parsed as unsigned, so a value above the signed maximum, such
        // as 9223372036854775808, would turn negative when read as signed below and reverse the
        // direction. A fraction such as 1.0 is no trend either.
        if (trend != element.end() && trend->is_number_unsigned()) {
            signed_trend = trend->get<std::uint64_t>() <=
                           static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        } else if (trend != element.end()) {
            signed_trend = trend->is_number_integer();
        }
        // signed_trend is true only when the member exists, so the iterator may be used below.
        if (signed_trend && from && !text::trim(*from).empty()) {
            const std::int64_t value = trend->get<std::int64_t>();
            // Only the sign matters: -2 with trend_from "B" gives "down from B", and 0 gives
            // "unchanged from B".
            const char* direction = value > 0 ? "up" : value < 0 ? "down" : "unchanged";
            notes.push_back(std::string(direction) + " from " + std::string(text::trim(*from)));
        }
        if (flag(element, "buildaround")) notes.emplace_back("build-around");
        if (flag(element, "synergy")) notes.emplace_back("synergy");
        out.push_back({std::string(card), std::nullopt, std::string(grade), join_notes(notes)});
    }
    return out;
}

}  // namespace tavo_draft
