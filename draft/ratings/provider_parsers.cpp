/*
 * Turns provider documents into rating rows by searching for fixed markers, without a real script
 * or HTML parser. Each scan keeps a position that moves past what it has consumed, and stops when
 * a marker it needs is missing. Heading, paragraph and cell contents go through html_text before
 * they are used. Rows without a usable name and rating are skipped, so a damaged document gives a
 * shorter list instead of an error.
 */
#include "draft/ratings/provider_parsers.hpp"

#include <optional>

#include "base/text.hpp"
#include "draft/ratings/consensus.hpp"
#include "draft/ranking/number_format.hpp"

namespace tavo_draft {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// The result is built in a new string, so inserted text is not searched again by the same call.
// `from` must not be empty, or the loop would never advance.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(s.size());
    std::size_t start = 0;
    for (std::size_t at = s.find(from); at != npos; at = s.find(from, start)) {
        out.append(s, start, at - start);
        out += to;
        start = at + from.size();
    }
    out.append(s, start);
    s = std::move(out);
}

// A whole text as a decimal floating-point number: optional sign, optional exponent, nothing
// around it ("inf" and "nan" read too and are then out of range).
std::optional<double> parse_number(std::string_view text) {
    std::string_view body = text;
    // The plus is removed here, and a second sign is refused so that "+-1" does not go on as "-1".
    if (!body.empty() && body.front() == '+') {
        body.remove_prefix(1);
        if (!body.empty() && (body.front() == '-' || body.front() == '+')) return std::nullopt;
    }
    return read_decimal(body);
}

// The text between `open` (whose end is searched from `from`) and `close`: the three markers
// found in turn; absent when one is missing. `after` is set past `close`.
std::optional<std::string_view> between_markers(std::string_view text, std::size_t from,
                                                std::string_view open, std::string_view close,
                                                std::size_t& after) {
    // `open` is only the start of a tag, such as "<h3", so attributes are passed over up to the
    // next ">".
    const std::size_t start = text.find(open, from);
    if (start == npos) return std::nullopt;
    const std::size_t gt = text.find('>', start);
    if (gt == npos) return std::nullopt;
    const std::size_t end = text.find(close, gt);
    if (end == npos) return std::nullopt;
    after = end + close.size();
    return text.substr(gt + 1, end - gt - 1);
}

}  // namespace

// Tags go first, then entities are decoded, then white space is joined. A ">" outside a tag is
// dropped too, so "a > b" becomes "a b", and a "<" that is never closed drops the rest.
std::string html_text(std::string_view fragment) {
    std::string plain;
    plain.reserve(fragment.size());
    bool in_tag = false;
    for (const char c : fragment) {
        if (c == '<') {
            in_tag = true;
        } else if (c == '>') {
            in_tag = false;
        } else if (!in_tag) {
            plain += c;
        }
    }
    // Decoding "&amp;" first lets doubly encoded text resolve: "&amp;#039;" becomes "&#039;" and
    // then an apostrophe.
    replace_all(plain, "&amp;", "&");
    replace_all(plain, "&#039;", "'");
    replace_all(plain, "&#8217;", "'");
    replace_all(plain, "&apos;", "'");
    replace_all(plain, "&quot;", "\"");
    std::string out;
    for (const std::string_view piece : tavo_base::text::split_whitespace(plain)) {
        if (!out.empty()) out += ' ';
        out += piece;
    }
    return out;
}

std::vector<DraftsimJsEntry> scan_draftsim_entries(std::string_view script) {
    constexpr std::string_view k_name = "{name:\"";
    constexpr std::string_view k_rating = "myrating:\"";
    std::vector<DraftsimJsEntry> out;
    std::size_t pos = 0;
    while (true) {
        const std::size_t name_at = script.find(k_name, pos);
        if (name_at == npos) break;
        const std::size_t name_start = name_at + k_name.size();
        const std::size_t name_end = script.find('"', name_start);
        if (name_end == npos) break;
        pos = name_end + 1;
        // The rating is searched for in all the remaining text, not just in this entry. A name
        // without one therefore takes the next entry's rating, and the scan resumes after it, so
        // that next entry gives no pair.
        const std::size_t rating_at = script.find(k_rating, pos);
        if (rating_at == npos) continue;  // no pair can be completed from here on
        const std::size_t rating_start = rating_at + k_rating.size();
        const std::size_t rating_end = script.find('"', rating_start);
        if (rating_end == npos) break;
        out.push_back({std::string(script.substr(name_start, name_end - name_start)),
                       std::string(script.substr(rating_start, rating_end - rating_start))});
        pos = rating_end + 1;
    }
    return out;
}

std::vector<SupplementalRating> parse_draftsim_ratings(std::string_view script) {
    std::vector<SupplementalRating> out;
    for (DraftsimJsEntry& entry : scan_draftsim_entries(script)) {
        for (char& c : entry.name) {
            if (c == '_') c = ' ';
        }
        const auto score = parse_number(entry.myrating);
        // Writing the range as a negated "inside" test also refuses NaN, which fails both
        // comparisons.
        if (!score || entry.name.empty() || !(*score >= 0 && *score <= 5)) continue;
        out.push_back({std::move(entry.name), *score, std::nullopt, std::nullopt});
    }
    return out;
}

AetherhubRatings parse_aetherhub_ratings(std::string_view page) {
    AetherhubRatings out;
    std::size_t pos = 0;
    while (true) {
        std::size_t after = 0;
        const auto heading = between_markers(page, pos, "<h3", "</h3>", after);
        if (!heading) break;
        pos = after;
        // The block ends at the next heading, so a card without a rating cannot pick up that of
        // the card below. The last block runs to the end of the page.
        const std::size_t next = page.find("<h3", pos);
        const std::string_view block = page.substr(pos, next == npos ? npos : next - pos);
        std::string name = html_text(*heading);
        if (name.empty()) continue;
        const auto ai = rating_after_label(block, "AI Rating:");
        const auto pro = rating_after_label(block, "Pro Rating:");
        // The name is copied here because the pro list may still need it; the last use below moves
        // it.
        if (ai) out.ai.push_back({name, *ai, std::nullopt, std::nullopt});
        if (pro) {
            std::optional<std::string> note;
            std::size_t unused = 0;
            // Only the first paragraph of the block becomes the note, and one that is blank as
            // plain text gives none.
            if (const auto paragraph = between_markers(block, 0, "<p", "</p>", unused)) {
                if (std::string text = html_text(*paragraph); !text.empty()) note = std::move(text);
            }
            out.pro.push_back({std::move(name), *pro, std::nullopt, std::move(note)});
        }
    }
    return out;
}

std::vector<SupplementalRating> parse_cardgamebase_tier_list(std::string_view page) {
    std::vector<SupplementalRating> out;
    std::size_t pos = 0;
    while (true) {
        const std::size_t table_at = page.find("<table", pos);
        if (table_at == npos) break;
        const std::size_t table_end = page.find("</table>", table_at);
        if (table_end == npos) break;
        const std::string_view table = page.substr(table_at, table_end - table_at);
        // 8 is the length of "</table>", as 5 below is that of "</tr>".
        pos = table_end + 8;
        // The word may stand anywhere in the table's text, not only in its class.
        if (table.find("tierlist") == npos) continue;
        for (std::size_t row_pos = 0;;) {
            const std::size_t row_at = table.find("<tr", row_pos);
            if (row_at == npos) break;
            const std::size_t row_end = table.find("</tr>", row_at);
            if (row_end == npos) break;
            const std::string_view row = table.substr(row_at, row_end - row_at);
            row_pos = row_end + 5;
            std::vector<std::string> cells;
            // Only the first two "<td" cells are read, as name and grade. Header rows made of
            // "<th" cells yield none and fall out at the check below.
            for (std::size_t cell_pos = 0; cells.size() < 2;) {
                std::size_t after = 0;
                const auto cell = between_markers(row, cell_pos, "<td", "</td>", after);
                if (!cell) break;
                cells.push_back(html_text(*cell));
                cell_pos = after;
            }
            // The grade only has to be readable here; the row keeps its text, not the number.
            if (cells.size() < 2 || cells[0].empty() || !grade_score(cells[1])) continue;
            out.push_back({std::move(cells[0]), std::nullopt, std::move(cells[1]), std::nullopt});
        }
    }
    return out;
}

}  // namespace tavo_draft
