/*
 * Splits an event name at underscores and takes the format from the first non-empty piece and the
 * set from the second. A format outside the table is kept as written, and a second piece of
 * unfitting length leaves the set empty.
 */
#include "draft/ratings/event_name.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "draft/unicode_lower.hpp"

namespace tavo_draft {
namespace {

// A piece of the first table column → the format it names.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> k_formats{{
    {"Draft", "PremierDraft"},
    {"CompDraft", "PremierDraft"},
    {"PremierDraft", "PremierDraft"},
    {"QuickDraft", "QuickDraft"},
    {"TradDraft", "TradDraft"},
    {"TraditionalDraft", "TradDraft"},
    {"Sealed", "Sealed"},
    {"TradSealed", "Sealed"},
}};

}  // namespace

EventSetFormat parse_event_name(std::string_view event_name) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // A missing underscore makes the end the text's size, so the next start is one past it and the
    // loop stops.
    while (start <= event_name.size()) {
        const std::size_t end = std::min(event_name.find('_', start), event_name.size());
        if (end > start) pieces.push_back(event_name.substr(start, end - start));
        start = end + 1;
    }
    if (pieces.empty()) return {"", "Unknown"};
    EventSetFormat out;
    out.format = std::string(pieces[0]);
    for (const auto& [piece, format] : k_formats) {
        if (piece == pieces[0]) out.format = std::string(format);
    }
    // The length is counted in bytes before upper-casing: "mkm" passes, "Y24MKM" with 6 does not.
    if (pieces.size() >= 2 && pieces[1].size() >= 3 && pieces[1].size() <= 5) {
        out.set = unicode_upper(pieces[1]);
    }
    return out;
}

}  // namespace tavo_draft
